
class Level {
  frames = 0
  function OnPostSetup(self) { print("level ready") }
  function OnUpdate(self) {
    frames++
    if (frames == 150 || frames == 300) print("level frame " + frames)
  }
}
class Crate {
  landed = false
  function OnCollision(self, other) {
    if (landed || TestName(other) != "floor") return
    landed = true
    print(TestName(self) + " landed")
  }
  function OnEnterTrigger(self, t) { print(TestName(self) + " entered " + TestName(t)) }
  function OnExitTrigger(self, t) { print(TestName(self) + " left " + TestName(t)) }
}
class Zone {
  function OnItemEnter(self, other) { print(TestName(self) + " saw " + TestName(other)) }
}
class Mover {
  steps = 0
  function OnLogicUpdate(self, period) {
    if (steps == 40) return
    steps++
    TestMove(self, 0.25, 0.0, 0.0)
    if (steps == 40) print("mover arrived")
  }
}
class Timer {
  left = 100
  function OnUpdate(self) { if (--left == 0) { print("timer done"); TestDelete(self) } }
  function OnDelete(self) { print("timer deleted") }
}
