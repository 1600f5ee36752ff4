class S { function OnDelete(self) { print("scene delete") } }
class I { function OnDelete(self) { print("item delete " + TestName(self)) } }
