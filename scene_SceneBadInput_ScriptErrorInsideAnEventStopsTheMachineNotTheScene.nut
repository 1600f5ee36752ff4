class Bad { function OnUpdate(self) { print("before"); local x = null; x.boom() } }
class Good { function OnUpdate(self) { print("good") } }
