class I {
  function OnTrigger(self, t) { print("in " + TestName(t)) }
  function OnEnterTrigger(self, t) { print("enter " + TestName(t)) }
  function OnExitTrigger(self, t) { print("exit " + TestName(t)) }
}
class T {
  function OnItemEnter(self, i) { print(TestName(self) + " got " + TestName(i)) }
  function OnItemExit(self, i) { print(TestName(self) + " lost " + TestName(i)) }
}
