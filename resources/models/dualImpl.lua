-- dualImpl.lua: dual numbers for the derivative path of script models.
--
-- A dual number is a value a together with its partial derivatives by the
-- m parameters of a model: a + a1·e1 + ... + am·em, where the e's are
-- infinitesimals with ej·ek = 0. A formula evaluated on such numbers
-- carries the first-order term along, f(a + h) ≈ f(a) + f'(a)·h, so every
-- operation below is a value rule plus a derivative rule.
--
-- lib.lua seeds parameter j as variable(p[j], j, m) (value p[j], partial j
-- equal to 1) and calls the model's F with them; x and every constant stay
-- plain numbers. The rules and the order of their floating-point steps are
-- those of the program's own dual numbers, so a model written as a script
-- gets the same partials as the same model built in, and the value part of
-- a dual result equals the plain result bit for bit.
--
-- Representation: a table {v = value, n = m, [1] = a1, ..., [m] = am} with
-- the metatable below. Duals are never changed after they are made.

local D = {}
local mt = {}
D.mt = mt

local type, setmetatable, getmetatable = type, setmetatable, getmetatable
local exp, log, sqrt = math.exp, math.log, math.sqrt
local sin, cos, tan, atan = math.sin, math.cos, math.tan, math.atan
local pow = math.pow or function(a, b) return a ^ b end
local floor, ceil = math.floor, math.ceil
local select, unpack = select, unpack

local function isdual(a) return type(a) == "table" and getmetatable(a) == mt end
D.isdual = isdual

-- The value part of a dual, or the number itself.
function D.value(a)
  if type(a) == "number" then return a end
  return a.v
end

-- Parameter j (from 1) of m: value v, partial j equal to 1.
function D.variable(v, j, m)
  local r = {v = v, n = m}
  for k = 1, m do r[k] = 0 end
  r[j] = 1
  return setmetatable(r, mt)
end

-- A constant as a dual of m partials, all zero.
function D.constant(v, m)
  local r = {v = v, n = m}
  for k = 1, m do r[k] = 0 end
  return setmetatable(r, mt)
end

-- The chain-rule step: partials of a times df, value f.
local function chain(a, f, df)
  local n = a.n
  local r = {v = f, n = n}
  for k = 1, n do r[k] = a[k] * df end
  return setmetatable(r, mt)
end
D.chain = chain

-- The partials of a unchanged, value v.
local function with_value(a, v)
  local n = a.n
  local r = {v = v, n = n}
  for k = 1, n do r[k] = a[k] end
  return setmetatable(r, mt)
end

-- -(a + h) = -a - h
mt.__unm = function(a)
  local n = a.n
  local r = {v = -a.v, n = n}
  for k = 1, n do r[k] = -a[k] end
  return setmetatable(r, mt)
end

-- (a + h) + (b + g) = (a + b) + (h + g);  (a + h) + s = (a + s) + h
mt.__add = function(a, b)
  if type(a) == "number" then a, b = b, a end
  if type(b) == "number" then return with_value(a, a.v + b) end
  local n = a.n
  local r = {v = a.v + b.v, n = n}
  for k = 1, n do r[k] = a[k] + b[k] end
  return setmetatable(r, mt)
end

-- (a + h) - (b + g) = (a - b) + (h - g);  s - (a + h) = (s - a) - h
mt.__sub = function(a, b)
  if type(a) == "number" then
    local n = b.n
    local r = {v = a - b.v, n = n}
    for k = 1, n do r[k] = -b[k] end
    return setmetatable(r, mt)
  end
  if type(b) == "number" then return with_value(a, a.v - b) end
  local n = a.n
  local r = {v = a.v - b.v, n = n}
  for k = 1, n do r[k] = a[k] - b[k] end
  return setmetatable(r, mt)
end

-- (a + h)(b + g) ≈ a·b + (h·b + a·g);  (a + h)·s = a·s + h·s
mt.__mul = function(a, b)
  if type(a) == "number" then a, b = b, a end
  if type(b) == "number" then return chain(a, a.v * b, b) end
  local a0, b0, n = a.v, b.v, a.n
  local r = {v = a0 * b0, n = n}
  for k = 1, n do r[k] = a[k] * b0 + a0 * b[k] end
  return setmetatable(r, mt)
end

-- (a + h)/(b + g) ≈ a/b + (h·b - a·g)/b², the square of 1/b formed once;
-- (a + h)/s = a/s + h/s;  s/(b + g) as the dual s with zero partials over b.
mt.__div = function(a, b)
  if type(b) == "number" then
    local n = a.n
    local r = {v = a.v / b, n = n}
    for k = 1, n do r[k] = a[k] / b end
    return setmetatable(r, mt)
  end
  local n = b.n
  local b0 = b.v
  local inv = 1.0 / b0
  local r2 = inv * inv
  if type(a) == "number" then
    local r = {v = a / b0, n = n}
    for k = 1, n do r[k] = (0 * b0 - a * b[k]) * r2 end
    return setmetatable(r, mt)
  end
  local a0 = a.v
  local r = {v = a0 / b0, n = n}
  for k = 1, n do r[k] = (a[k] * b0 - a0 * b[k]) * r2 end
  return setmetatable(r, mt)
end

-- (a + h)^s ≈ a^s + s·a^(s-1)·h;  s^(b + g) ≈ s^b + s^b·ln(s)·g;
-- (a + h)^(b + g) ≈ a^b + a^b·(b·h/a + ln(a)·g)
mt.__pow = function(a, b)
  if type(b) == "number" then
    return chain(a, pow(a.v, b), b * pow(a.v, b - 1))
  end
  if type(a) == "number" then
    local f = pow(a, b.v)
    return chain(b, f, f * log(a))
  end
  local a0, b0, n = a.v, b.v, a.n
  local f = pow(a0, b0)
  local da, db = b0 * pow(a0, b0 - 1), f * log(a0)
  local r = {v = f, n = n}
  for k = 1, n do r[k] = a[k] * da + b[k] * db end
  return setmetatable(r, mt)
end

-- Comparisons look at the values (both sides must be duals in Lua 5.1:
-- compare D.value(a) with a number otherwise).
mt.__eq = function(a, b) return a.v == b.v end
mt.__lt = function(a, b) return D.value(a) < D.value(b) end
mt.__le = function(a, b) return D.value(a) <= D.value(b) end
mt.__tostring = function(a)
  local parts = {}
  for k = 1, a.n do parts[k] = tostring(a[k]) end
  return "dual(" .. tostring(a.v) .. "; " .. table.concat(parts, ", ") .. ")"
end

-- Elementary functions: f(a + h) ≈ f(a) + f'(a)·h. Plain numbers go to the
-- math library unchanged.

-- exp(a + h) ≈ exp(a) + exp(a)·h
function D.exp(a)
  if type(a) == "number" then return exp(a) end
  local e = exp(a.v)
  return chain(a, e, e)
end

-- log(a + h) ≈ log(a) + h/a
function D.log(a)
  if type(a) == "number" then return log(a) end
  return chain(a, log(a.v), 1.0 / a.v)
end

-- sqrt(a + h) ≈ sqrt(a) + h/(2·sqrt(a))
function D.sqrt(a)
  if type(a) == "number" then return sqrt(a) end
  local s = sqrt(a.v)
  return chain(a, s, 0.5 / s)
end

-- sin(a + h) ≈ sin(a) + cos(a)·h
function D.sin(a)
  if type(a) == "number" then return sin(a) end
  return chain(a, sin(a.v), cos(a.v))
end

-- cos(a + h) ≈ cos(a) - sin(a)·h
function D.cos(a)
  if type(a) == "number" then return cos(a) end
  return chain(a, cos(a.v), -sin(a.v))
end

-- tan(a + h) ≈ tan(a) + (1 + tan²(a))·h
function D.tan(a)
  if type(a) == "number" then return tan(a) end
  local t = tan(a.v)
  return chain(a, t, 1 + t * t)
end

-- atan(a + h) ≈ atan(a) + h/(1 + a²)
function D.atan(a)
  if type(a) == "number" then return atan(a) end
  return chain(a, atan(a.v), 1.0 / (1 + a.v * a.v))
end

-- |a + h| ≈ |a| + sign(a)·h, sign(0) = +1
function D.abs(a)
  if type(a) == "number" then return math.abs(a) end
  if a.v < 0 then return -a end
  return a
end

function D.pow(a, b)
  if type(a) == "number" and type(b) == "number" then return pow(a, b) end
  return mt.__pow(a, b)
end

-- max and min of numbers and duals: the value is that of math.max/min on the
-- values, and the result is the argument that gives it (the first one on a
-- tie), so it carries the partials of the chosen branch.
local function pick(f, ...)
  local n = select("#", ...)
  local any_dual = false
  for i = 1, n do
    local a = select(i, ...)
    if type(a) ~= "number" then
      if not isdual(a) then return f(...) end -- math's own error
      any_dual = true
    end
  end
  if not any_dual then return f(...) end
  local vals = {}
  for i = 1, n do vals[i] = D.value((select(i, ...))) end
  local best = f(unpack(vals, 1, n))
  for i = 1, n do
    if vals[i] == best then return (select(i, ...)) end
  end
  return best -- NaN: no argument equals it
end

function D.max(...) return pick(math.max, ...) end
function D.min(...) return pick(math.min, ...) end

-- floor and ceil are steps: flat on each side, so their partials are zero.
function D.floor(a)
  if type(a) == "number" then return floor(a) end
  return floor(a.v)
end

function D.ceil(a)
  if type(a) == "number" then return ceil(a) end
  return ceil(a.v)
end

-- f for plain numbers; an error naming math.<name> when a dual reaches it,
-- since f has no derivative rule here.
function D.numbers_only(name, f)
  return function(...)
    for i = 1, select("#", ...) do
      if isdual((select(i, ...))) then
        error("math." .. name .. " does not take parameter-dependent (dual) arguments", 2)
      end
    end
    return f(...)
  end
end

-- v + Σ grad[j]·args[j]: the result of an outside function whose value is
-- v and whose partial by its j-th argument is grad[j] (grad indexed from
-- `offset` + 1), at arguments args[1..count] that may be duals.
function D.combine(v, grad, offset, args, count)
  local n
  for j = 1, count do
    local a = args[j]
    if type(a) == "table" then n = a.n break end
  end
  if not n then return v end
  local r = {v = v, n = n}
  for k = 1, n do r[k] = 0 end
  for j = 1, count do
    local a = args[j]
    if type(a) == "table" then
      local g = grad[offset + j]
      for k = 1, n do r[k] = r[k] + g * a[k] end
    end
  end
  return setmetatable(r, mt)
end

return D
