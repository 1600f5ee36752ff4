r <- (V(Vector(1, 2, 3) * Matrix3())).tostring()
