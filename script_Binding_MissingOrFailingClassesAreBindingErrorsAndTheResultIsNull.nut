r <- (TestMoveRect(RectOnly()) == null).tostring()
