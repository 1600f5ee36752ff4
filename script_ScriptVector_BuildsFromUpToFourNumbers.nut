r <- (Vector(1, 2, 3)[3]).tostring()
