r <- (typeof Vector(1, 2, 3)).tostring()
