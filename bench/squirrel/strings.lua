-- benchmark: string building, concatenation, slicing and searching
-- (Lua 5.4 counterpart of strings.nut; split() skips empty pieces, like the
-- original's)
local find, sub, upper, gmatch = string.find, string.sub, string.upper, string.gmatch
local function split(s, sep)
  local parts = {}
  for piece in gmatch(s, "[^" .. sep .. "]+") do parts[#parts + 1] = piece end
  return parts
end
local total = 0
for round = 0, 2500 - 1 do
  local s = ""
  for i = 0, 400 - 1 do s = s .. "item" .. i .. ";" end
  total = total + #s
  local pos, count = 1, 0
  while true do
    local found = find(s, "item1", pos, true)
    if not found then break end
    count = count + 1
    pos = found + 5
  end
  total = total + count
  total = total + #split(s, ";")
  total = total + #upper(sub(s, 101, 200))
end
io.write("strings checksum=" .. total .. "\n")
