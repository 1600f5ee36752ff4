r <- (function() { local v = TestScriptVector(); return (v instanceof Vector) + " " + v.x + v.y + v.z + v.w }()).tostring()
