r <- (Vector(1, 2, 3).xy).tostring()
