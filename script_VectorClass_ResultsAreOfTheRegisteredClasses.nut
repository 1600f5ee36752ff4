r <- (Vector.Randomize(1).getclass() == Vector).tostring()
