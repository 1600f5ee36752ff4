-- benchmark: numeric loop with float arithmetic and math library calls
-- (Lua 5.4 counterpart of floatloop.nut)
local sin, cos, sqrt = math.sin, math.cos, math.sqrt
local acc, x = 0.0, 0.0
local hits = 0
for i = 0, 3000000 - 1 do
  x = (i % 100000) * 0.001
  local y = sin(x) * cos(x) + sqrt(x + 1.0) * 0.5 - x / (1.0 + x * x)
  acc = acc + y
  if y > 0.75 then hits = hits + 1 end
end
io.write("floatloop hits=" .. hits .. " acc/1e6=" .. string.format("%.1f", acc / 1000000.0) .. "\n")
