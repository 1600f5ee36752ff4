class Template {
  function OnSetup(self) { print("template set up on " + TestName(self)) }
}
