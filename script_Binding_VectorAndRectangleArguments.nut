local r = TestMoveRect(Vector())
