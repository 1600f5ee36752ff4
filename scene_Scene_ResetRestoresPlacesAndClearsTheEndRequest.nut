class S { function OnReset(self) { print("scene reset") } }
class I { function OnReset(self) { print("reset " + TestName(self)) } }
