r <- (function() { local m = Matrix4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); m.RotationFromMatrix3(Matrix3()); return M(m, 4) }()).tostring()
