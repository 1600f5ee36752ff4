local m = Matrix4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)
local n = Matrix4(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(1, 2, 3))
m.m03 = 5; m.m33 = m.m00 + m.m21
local p = m * n
local q = p.AsMatrix3().AsMatrix4()
q.SetRow(3, Vector(1, 2, 3)); q.SetColumn(0, q.GetRow(1)); q.RotationFromMatrix3(Matrix3())
local r = Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9) * Matrix3(Vector(), Vector(), Vector())
local s = Matrix3.FromOrthonormalBasis(Vector(0, 3, 0), Vector(1, 0, 0)).SlerpTo(0.5, Matrix3())
local t = s.AsEuler(2) + s.AsEuler()
local u = Vector(1, 2, 3) * m * r
q.Print("q")
try { m.GetRow(9) } catch (err) {}
try { m.M00 = 1 } catch (err) {}
try { Matrix3(1, 2) } catch (err) {}
