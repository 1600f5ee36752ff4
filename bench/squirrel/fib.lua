-- benchmark: naive recursive Fibonacci, fib(27) computed ten times
-- (Lua 5.4 counterpart of fib.nut)
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local total = 0
for i = 0, 9 do total = total + fib(27) end
io.write("fib(27) = " .. fib(27) .. " ten times sum=" .. total .. "\n")
