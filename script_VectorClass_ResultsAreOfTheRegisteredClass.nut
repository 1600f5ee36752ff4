r <- (Matrix4().AsMatrix3().getclass() == Matrix3).tostring()
