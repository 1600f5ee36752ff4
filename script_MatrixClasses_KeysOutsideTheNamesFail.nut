r <- (function() { local m = Matrix4(); m.m33 = 2; return m.m33 }()).tostring()
