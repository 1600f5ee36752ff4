-- benchmark: sorting 100000 integers with the default order and with comparators
-- (Lua 5.4 counterpart of sort.nut; arrays are 1-based here, so element k of
-- the original is a[k + 1]; the three-way comparators become less-than tests)
local a = {}
local seed = 12345
for i = 1, 100000 do
  seed = (seed * 1103 + 12345) % 1000003
  a[i] = seed % 1000000
end
local b, c = table.move(a, 1, #a, 1, {}), table.move(a, 1, #a, 1, {})
table.sort(a)
table.sort(b, function(x, y) return y < x end)
table.sort(c, function(x, y)
  local p, q = x % 1000, y % 1000
  if p ~= q then return p < q end
  return x < y
end)
local check = 0
for i = 2, #a do
  if a[i - 1] > a[i] or b[i - 1] < b[i] or c[i - 1] % 1000 > c[i] % 1000 then check = check + 1 end
end
io.write("sort errors=" .. check .. " min=" .. a[1] .. " max=" .. a[#a] .. " median=" .. a[50001] .. " b0=" .. b[1] .. " c0=" .. c[1] .. "\n")
