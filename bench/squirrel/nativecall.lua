-- benchmark: a cheap C function called from a loop, 5M calls
-- (Lua 5.4 counterpart of nativecall.nut; the function held in a local)
local f = math.abs
local sum = 0
for i = 0, 5000000 - 1 do
  sum = sum + f((i & 255) - 128)
end
io.write("nativecall calls=5000000 sum=" .. sum .. "\n")
