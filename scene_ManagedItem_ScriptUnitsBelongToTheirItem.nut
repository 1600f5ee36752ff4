class U { function OnSetup(self) { print("setup " + TestName(self) + " " + (typeof self)) } }
