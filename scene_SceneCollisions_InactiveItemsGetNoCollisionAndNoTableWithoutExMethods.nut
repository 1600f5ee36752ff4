made <- 0
class Vector { constructor(x, y, z) { ::made++ } }
class Box { function OnCollision(self, other) { print(TestName(self) + " hit " + TestName(other)) } }
