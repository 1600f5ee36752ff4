class L { function OnLogicUpdate(self, period) {} }
