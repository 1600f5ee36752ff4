-- benchmark: table insert, lookup and delete churn with string and integer keys
-- (Lua 5.4 counterpart of tables.nut; Lua tables have no O(1) length for
-- hash keys, so the slot count of t is kept in a counter, as t.len() reads a
-- stored count there; clear() becomes a loop that empties the same table)
local t = {}
local tlen = 0
local sum = 0
for round = 0, 100 - 1 do
  for i = 0, 5000 - 1 do t["k" .. i] = i + round; tlen = tlen + 1 end
  for i = 0, 5000 - 1, 3 do sum = sum + t["k" .. i] end
  for i = 0, 5000 - 1, 2 do t["k" .. i] = nil; tlen = tlen - 1 end
  sum = sum + tlen
  for i = 0, 5000 - 1 do if t["k" .. i] ~= nil then sum = sum + 1 end end
  local n = {}
  for i = 0, 5000 - 1 do n[i] = i end
  for k, v in pairs(n) do sum = sum + (v & 7) end
  for k in pairs(t) do t[k] = nil end
  tlen = 0
end
io.write("tables checksum=" .. sum .. "\n")
