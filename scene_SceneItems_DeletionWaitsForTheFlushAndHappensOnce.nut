class I { function OnDelete(self) { print("bye " + TestName(self)) } }
