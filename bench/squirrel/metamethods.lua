-- benchmark: metamethods: a vector class with _add, _mul and _get in an AI movement loop
-- (Lua 5.4 counterpart of metamethods.nut; _add and _mul are __add and __mul, and
-- _get, called for a member the instance lacks, is an __index function)
local Vec = {}
function Vec.new(ax, ay)
  local self = setmetatable({x = 0, y = 0}, Vec)
  self.x = ax; self.y = ay
  return self
end
Vec.__add = function(a, o) return Vec.new(a.x + o.x, a.y + o.y) end
Vec.__mul = function(a, k) return Vec.new(a.x * k, a.y * k) end
Vec.__index = function(a, k)
  if k == "lensq" then return a.x * a.x + a.y * a.y end
  if k == "taxi" then return (a.x < 0 and -a.x or a.x) + (a.y < 0 and -a.y or a.y) end
  error(nil)
end

local Agent = {}
Agent.__index = Agent
function Agent.new(i)
  local self = setmetatable({pos = nil, vel = nil, target = nil, arrivals = 0}, Agent)
  self.pos = Vec.new(i % 17, i % 13); self.vel = Vec.new(0, 0)
  self.target = Vec.new(i % 7 * 10, 50 - i % 11 * 10)
  return self
end
function Agent:think()
  local d = self.target + self.pos * -1
  if d.lensq < 25 then self.arrivals = self.arrivals + 1; self.target = self.target * -1 end
  self.vel = Vec.new(d.x > 0 and 1 or (d.x < 0 and -1 or 0), d.y > 0 and 1 or (d.y < 0 and -1 or 0))
  self.pos = self.pos + self.vel * 2
end

local agents = {}
for i = 0, 50 - 1 do agents[#agents + 1] = Agent.new(i) end
for frame = 0, 6000 - 1 do for _, a in ipairs(agents) do a:think() end end
local total = 0
for _, a in ipairs(agents) do total = total + a.arrivals * 1000 + a.pos.taxi + a.pos.x * 3 - a.pos.y end
io.write("metamethods checksum=" .. total .. "\n")
