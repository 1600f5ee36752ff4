r <- (V(Matrix3.FromOrthonormalBasis(Vector(1, 0, 0)).AsEuler(4))).tostring()
