class S { function OnUpdate(self) { print("tick") } }
