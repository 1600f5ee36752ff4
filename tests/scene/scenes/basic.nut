class BasicScene {
  function OnSetup(self) { print("basic scene set up") }
}
