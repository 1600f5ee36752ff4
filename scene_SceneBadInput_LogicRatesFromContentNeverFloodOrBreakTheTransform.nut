count <- 0
class L { function OnLogicUpdate(self, period) { ::count++ } }
