r <- (V(Vector(1, 2, 3).ApplyRotationMatrix(Matrix4(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1)))).tostring()
