r <- (Matrix4()._SCypeof() + Matrix3()._SCypeof()).tostring()
