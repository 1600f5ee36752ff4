r <- (Vector(1, 2, 3) < Vector(1, 2, 3)).tostring()
