class I { function OnDelete(self) {
  print("bye " + TestName(self) + " at " + TestPosition(self, 0))
  TestDelete(self)
  TestFlush()
  TestDeleteAll()
} }
