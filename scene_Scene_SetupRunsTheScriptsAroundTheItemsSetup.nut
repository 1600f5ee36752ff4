class S {
  function OnPreSetup(self) { print("pre " + TestSceneName(self)) }
  function OnSetup(self) { print("scene setup") }
  function OnPostSetup(self) { print("post") }
}
class I { function OnSetup(self) { print("item " + TestName(self)) } }
