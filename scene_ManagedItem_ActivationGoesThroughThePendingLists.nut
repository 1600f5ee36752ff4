class A { function OnActivate(self, on) { print(TestName(self) + " " + on) } }
