class S {
  function OnUpdate(self) { print("scene update " + TestSceneName(self)) }
  function OnRenderDone(self) { print("render done") }
  function OnRenderUI(self) { print("render ui") }
}
class I {
  function OnUpdate(self) { print("update " + TestName(self)) }
  function OnLogicUpdate(self, period) { print("logic " + TestName(self) + " " + period) }
  function OnReset(self) { print("reset " + TestName(self)) }
}
