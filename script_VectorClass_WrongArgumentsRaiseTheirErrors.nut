class Other {}
local r = Matrix3().m00 + Matrix3().m33
