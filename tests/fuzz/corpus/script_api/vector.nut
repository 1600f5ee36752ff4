local a = Vector(1, 2, 3, 4)
local b = Vector(a)
b.x = 5; b[3] = 2; b.r = -1
local c = a + b - 1 + 2.5
c = c * 2 * Vector(1, 0, 1) / Vector(2, 2, 0) / 0
c.Set(1, 2); c.Set()
local d = a.Cross(b).Normalize(3).Clamp(0, Vector(1, 1, 1)).ClampMagnitude(0.5)
local e = a.Min(1).Max(1, 2, 3).Min(b).Lerp(0.25, b).Reverse().AddReal(1).SubReal(1).MulReal(2).DivReal(0)
local f = a.Dot(b) + a.Len() + a.Len2() + a.Dist(b) + a.Dist2(b) + a.AngleWithVector(b)
local g = Vector.Randomize(1, 2).IsEqual(a, 0.5)
a.Print("a"); a.Print(); a.Print(1)
local h = clone a
try { a < b } catch (err) {}
try { Vector.instance().Len() } catch (err) {}
