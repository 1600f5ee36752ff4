-- benchmark: generators feeding a consumer loop
-- (Lua 5.4 counterpart of generator.nut; a generator is a coroutine wrapped as
-- an iterator function, and foreach over it is a generic for)
local yield, wrap = coroutine.yield, coroutine.wrap
local function range(n) return wrap(function() for i = 0, n - 1 do yield(i) end end) end
local function evens(src) return wrap(function() for v in src do if v % 2 == 0 then yield(v) end end end) end
local sum, count = 0, 0
for round = 0, 100 - 1 do
  for v in evens(range(60000)) do sum = sum + v % 100; count = count + 1 end
end
io.write("generator count=" .. count .. " sum=" .. sum .. "\n")
