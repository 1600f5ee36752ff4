r <- (TestAnyOrNull(scene)).tostring()
