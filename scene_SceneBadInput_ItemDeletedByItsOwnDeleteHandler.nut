class I { function OnDelete(self) {
  print("bye " + TestName(self))
  TestDelete(self)
  TestFlush()
  TestDeleteAll()
} }
