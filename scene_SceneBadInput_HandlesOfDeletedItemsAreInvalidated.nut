class Keep { function OnSetup(self) { ::kept <- self } }
class Use { function OnUpdate(self) { print(TestName(::kept)) } }
