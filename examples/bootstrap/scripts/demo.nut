// The example scene's own script.
class Demo {
  function OnSetup(self) { print("Demo scene set up") }
}
