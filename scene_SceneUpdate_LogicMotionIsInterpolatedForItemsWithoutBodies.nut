class L { function OnLogicUpdate(self, period) { TestMove(self, 1.0, 0.0, 0.0) } }
