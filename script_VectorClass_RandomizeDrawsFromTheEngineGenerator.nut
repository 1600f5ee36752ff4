r <- (a.x >= 2 && a.x < 3 && b.z >= 0 && b.z < 4).tostring()
