-- benchmark: class instantiation, method calls and property access in a loop
-- (Lua 5.4 counterpart of classes.nut; a class is a local method table used as
-- metatable, an instance starts with the class defaults and the constructor
-- then assigns its members)
local Vec = {}
Vec.__index = Vec
function Vec.new(ax, ay)
  local self = setmetatable({x = 0, y = 0}, Vec)
  self.x = ax; self.y = ay
  return self
end
function Vec:add(o) return Vec.new(self.x + o.x, self.y + o.y) end
function Vec:dot(o) return self.x * o.x + self.y * o.y end
function Vec:scale(k) self.x = self.x * k; self.y = self.y * k; return self end

local Particle = {}
Particle.__index = Particle
function Particle.new(i)
  local self = setmetatable({pos = nil, vel = nil, hits = 0}, Particle)
  self.pos = Vec.new(i, -i); self.vel = Vec.new(1, 2)
  return self
end
function Particle:step()
  self.pos = self.pos:add(self.vel)
  if self.pos:dot(self.vel) % 7 == 0 then self.hits = self.hits + 1 end
end

local ps = {}
for i = 0, 100 - 1 do ps[#ps + 1] = Particle.new(i) end
for frame = 0, 12000 - 1 do for _, p in ipairs(ps) do p:step() end end
local total = 0
for _, p in ipairs(ps) do total = total + p.hits + p.pos.x - p.pos.y end
io.write("classes checksum=" .. total .. "\n")
