class S {
  function OnRenderDone(self) { print("done") }
  function OnRenderUI(self) { print("ui") }
}
