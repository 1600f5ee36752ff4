class Wipe { function OnUpdate(self) { TestDeleteAll(); TestFlush() } }
class Clear { function OnUpdate(self) { print("clear"); TestDeleteContent(false) } }
class Step { function OnPhysicStep(self, pre) { TestDeleteAll(); TestFlush() } }
class Hit { function OnCollision(self, other) { TestDelete(other); TestFlush(); TestDeleteContent(true) } }
class Enter { function OnEnterTrigger(self, t) { TestDelete(t); TestDeleteAll(); TestFlush() } }
class Listen { function OnUpdate(self) { print("scene"); TestDeleteContent(false) } }
