class I {
  function OnExitTrigger(self, t) { print("exit " + TestName(self) + " " + TestName(t)) }
  function OnDelete(self) { print("delete " + TestName(self)) }
}
class T { function OnItemExit(self, i) { print("left " + TestName(i)) } }
