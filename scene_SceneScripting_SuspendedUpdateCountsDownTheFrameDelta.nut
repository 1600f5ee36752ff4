frames <- 0
class S { function OnUpdate(self) { print("update " + ::frames) } }
