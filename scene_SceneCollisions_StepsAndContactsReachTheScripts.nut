steps <- 0
class S { function OnPhysicStep(self, pre) { ::steps++ } }
class Box {
  hits = 0
  function OnPhysicStep(self, pre) { if (!pre) print("not pre") }
  function OnCollision(self, other) { hits++; if (hits == 1) print(TestName(self) + " hit " + TestName(other)) }
  function OnCollisionEx(self, other, contact, flag) {
    if (hits > 0) return
    local p = contact.p[0]
    print("ex " + TestName(self) + " " + contact.count + " " + (contact.p.len() == contact.count) + " " + (p.y < 0.6 && p.y > -0.6) + " " + flag + " " + (contact.n[0].y * contact.n[0].y > 0.9))
  }
}
