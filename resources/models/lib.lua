-- lib.lua: the support library between the program and its model scripts.
--
-- The program runs this file once at start-up, calls init(), and then
-- loadModel() for every script in the folder "models". Values are computed
-- by invoke() and values with partial derivatives by invokeDF(), both for a
-- whole chunk of points at a time.
--
-- A model script returns its model table:
--
--   return {
--     name = "Gauss line [script]",          -- the name in the menus
--     params = {                              -- in display order
--       { name = "I", kind = ost.kind.area, min = 0, value = 1, area = true },
--       { name = "δ", kind = ost.kind.shift, value = 0, distributable = true },
--       { name = "Γ", kind = ost.kind.width, min = 0.05, value = 0.3 },
--     },
--     F = function(x, p) ... return value end,
--   }
--
-- Parameter fields: name (at most 7 characters), format (printf style, at
-- most 7 characters, default "%.3f"), kind (a quantity of ost.kind: links,
-- distributions and the mouse wheel go by it; default ost.kind.any), min and
-- max (default bounds, default -math.huge and math.huge), free (fitted when
-- the sub-spectrum is added, default true), value (starting value, default
-- 0), area (the parameter scales the area; the first parameter should be
-- the area), distributable (offered as a distribution variable).
--
-- F(x, p) gives the curve at the velocity x for the parameters p[1..m]. It
-- is called with plain numbers for values and with dual numbers (see
-- dualImpl.lua) for derivatives, so write it once with + - * / ^ and the
-- functions of `math` (exp, log, sqrt, sin, cos, tan, atan, abs, pow, max,
-- min, floor, ceil), which take either; any other function of `math` raises
-- an error when a parameter reaches it. Compare a parameter with
-- ost.value(p[j]) rather than p[j].
-- Do not change p.
--
-- A model that needs the isotope gives initialize(isotope) instead of F: it
-- runs once per sub-spectrum and returns the F of that sub-spectrum (a
-- function, or a table with a field F). isotope holds the constants listed
-- under ost.isotope below. Only such a model can use built-in sub-spectra:
--   local line = ost.submodel("Lorentz singlet", isotope)
--   line:eval(x, {I, d, G})   -- numbers or duals, like F itself
--
-- Errors in F are written to the log ("ERROR: " and the message) and leave
-- zeros; they never stop a fit. A call that runs past the time limit
-- ("ScriptTimeLimit"), is stopped, or runs out of memory is no such error:
-- pcall cannot catch it, and it ends the evaluation (a fit too) with an
-- error box. ost.log(text) writes a line of your own.

local ffi = require("ffi")

ffi.cdef [[
typedef struct {
  void* model;
  void (*set_name)(void*, const char*);
  void (*add_param)(void*, const char*, const char*, int32_t, double, double, int32_t, double,
                    int32_t, int32_t);
} ost_registrar;

typedef struct {
  double natural_width, splitting, splitting_abs, omega_per_velocity, velocity_per_field,
         alpha, beta, e_gamma, g_gr, g_ex, q_ex, mu_gr, mu_ex;
} ost_isotope_info;

typedef struct {
  void* (*create_submodel)(const char*, const void*);
  void (*release_submodel)(void*);
  void (*log)(const char*);
  void (*calc_point)(void*, double*, double, const double*);
  void (*calc)(void*, uint64_t, double*, const double*, const double*);
  void (*calc_derivs_point)(void*, double*, double, const double*);
  void (*calc_derivs)(void*, uint64_t, double*, const double*, const double*);
  uint64_t (*param_count)(void*);
  ost_isotope_info (*isotope_info)(const void*);
} ost_host;
]]

local type, error, tostring, ipairs, pairs = type, error, tostring, ipairs, pairs
local setmetatable, getmetatable, setfenv = setmetatable, getmetatable, setfenv

local host -- ost_host*, set by init
local dual -- the module of dualImpl.lua

ost = {}

-- Quantity codes of parameters.
ost.kind = {
  any = 0, shift = 1, quadrupole = 2, outer_asymmetry = 3, inner_asymmetry = 4, area = 5,
  intensity_ratio = 6, count_level = 7, gauss_fraction = 9, width = 10, width_ratio = 11,
  field = 12, log_rate = 13, jump_rate_ratio = 14, relaxation_param = 18, angle = 21,
  asymmetry = 22,
}

function ost.log(text) host.log(tostring(text)) end

-- The constants of an isotope (the light userdata the program passes), or
-- nil: natural_width (Γτ, mm/s), splitting (mm/s per kOe), splitting_abs,
-- omega_per_velocity (L, (radian/s)/(mm/s)), velocity_per_field (mm/s per
-- kOe per unit of g), alpha, beta, e_gamma (keV), g_gr, g_ex, q_ex (barn),
-- mu_gr, mu_ex; ptr is the isotope for ost.submodel.
function ost.isotope(ptr)
  local p = ffi.cast("const void*", ptr)
  if p == nil then return nil end
  local i = host.isotope_info(p)
  return {
    ptr = p, natural_width = i.natural_width, splitting = i.splitting,
    splitting_abs = i.splitting_abs, omega_per_velocity = i.omega_per_velocity,
    velocity_per_field = i.velocity_per_field, alpha = i.alpha, beta = i.beta,
    e_gamma = i.e_gamma, g_gr = i.g_gr, g_ex = i.g_ex, q_ex = i.q_ex, mu_gr = i.mu_gr,
    mu_ex = i.mu_ex,
  }
end

-- A built-in sub-spectrum, released when the object is collected.
local Submodel = {}
Submodel.__index = Submodel

function ost.submodel(name, isotope)
  local ptr = host.create_submodel(name, isotope and isotope.ptr or nil)
  if ptr == nil then error("can't create the submodel " .. tostring(name), 2) end
  ptr = ffi.gc(ptr, host.release_submodel)
  local m = tonumber(host.param_count(ptr))
  return setmetatable({
    ptr = ptr, m = m, params = ffi.new("double[?]", m + 1), out = ffi.new("double[?]", m + 1),
  }, Submodel)
end

function Submodel:paramCount() return self.m end

-- The curve at x for the parameters p[1..m]; a dual when any p is one.
function Submodel:eval(x, p)
  local m, buf = self.m, self.params
  local any_dual = false
  for j = 1, m do
    local a = p[j]
    if type(a) == "number" then
      buf[j - 1] = a
    elseif a == nil then
      error("the submodel takes " .. m .. " parameters", 2)
    else
      buf[j - 1] = a.v
      any_dual = true
    end
  end
  x = ost.value(x)
  if not any_dual then
    host.calc_point(self.ptr, self.out, x, buf)
    return self.out[0]
  end
  host.calc_derivs_point(self.ptr, self.out, x, buf)
  return dual.combine(self.out[0], self.out, 0, p, m)
end

-- `math` for model scripts: the same functions, taking duals too.
local model_math = setmetatable({}, {__index = math})

-- Length of a UTF-8 text in UTF-16 units.
local function utf16_length(s)
  local n = 0
  for i = 1, #s do
    local b = s:byte(i)
    if b < 0x80 or b >= 0xC0 then n = n + 1 end
    if b >= 0xF0 then n = n + 1 end
  end
  return n
end

local function field_text(value, what, default)
  if value == nil then value = default end
  if type(value) ~= "string" or value == "" then
    error(what .. " must be a text", 0)
  end
  if utf16_length(value) > 7 then
    error(what .. " \"" .. value .. "\" is longer than 7 characters", 0)
  end
  return value
end

local function number_field(value, what, default)
  if value == nil then return default end
  if type(value) ~= "number" then error(what .. " must be a number", 0) end
  return value
end

local function flag(value) if value then return 1 end return 0 end

local function resolve(fn)
  if type(fn) == "function" then return fn end
  if type(fn) == "table" and type(fn.F) == "function" then return fn.F end
  error("the model has no F to evaluate (initialize returned " .. type(fn) .. ")", 0)
end

function init(dualImplPath, callbacks)
  dual = dofile(dualImplPath)
  host = ffi.cast("ost_host*", callbacks)
  local with_duals = {"exp", "log", "sqrt", "sin", "cos", "tan", "atan", "abs", "pow", "max", "min",
                      "floor", "ceil"}
  for name, f in pairs(math) do
    if type(f) == "function" then model_math[name] = dual.numbers_only(name, f) end
  end
  for _, name in ipairs(with_duals) do
    model_math[name] = dual[name]
  end
  ost.dual = dual
  ost.value = dual.value -- the value part of a dual, or the number itself
end

function loadModel(path, registrarPtr)
  local reg = ffi.cast("ost_registrar*", registrarPtr)
  local chunk, message = loadfile(path)
  if not chunk then error(message, 0) end
  local env = setmetatable({math = model_math, ost = ost}, {__index = _G})
  setfenv(chunk, env)
  local model = chunk()
  if type(model) ~= "table" then
    error(path .. ": the script must return its model table", 0)
  end
  if type(model.name) ~= "string" or model.name == "" then
    error(path .. ": the model table needs a name", 0)
  end
  if type(model.params) ~= "table" then
    error(path .. ": the model table needs a params list", 0)
  end
  if model.initialize ~= nil and type(model.initialize) ~= "function" then
    error(path .. ": initialize must be a function", 0)
  end
  if model.initialize == nil and model.F ~= nil and type(model.F) ~= "function" then
    error(path .. ": F must be a function", 0)
  end

  reg.set_name(reg.model, model.name)
  for i, p in ipairs(model.params) do
    local where = path .. ": parameter " .. i .. ": "
    if type(p) ~= "table" then error(where .. "must be a table", 0) end
    local ok, result = pcall(function()
      local name = field_text(p.name or p[1], "name")
      local format = field_text(p.format, "format", "%.3f")
      local kind = number_field(p.kind, "kind", ost.kind.any)
      local min = number_field(p.min, "min", -math.huge)
      local max = number_field(p.max, "max", math.huge)
      local value = number_field(p.value, "value", 0)
      if min > max then error("min is above max", 0) end
      reg.add_param(reg.model, name, format, kind, min, max, flag(p.free ~= false), value,
                    flag(p.distributable), flag(p.area))
    end)
    if not ok then error(where .. tostring(result), 0) end
  end

  -- What the program keeps: "initialize" when there is one, else "F".
  if model.initialize then
    local initialize = model.initialize
    return {initialize = function(isotope) return initialize(ost.isotope(isotope)) end}
  end
  return {F = model.F}
end

-- The arrays of a call, each based one element early so they index from 1.
local function arrays(out, x, p)
  return ffi.cast("double*", out), ffi.cast("const double*", x), ffi.cast("const double*", p)
end

-- The value F returned for one point: a number or a dual.
local function result(v, extra)
  if extra ~= nil then error("F must return one value, it returned more", 0) end
  if type(v) == "number" or dual.isdual(v) then return v end
  error("F must return one number, it returned " .. (v == nil and "nothing" or type(v)), 0)
end

function invoke(n, m, out, x, p, fn)
  local F = resolve(fn)
  out, x, p = arrays(out, x, p)
  local args = {}
  for j = 1, m do args[j] = p[j] end
  for i = 1, n do
    local v = result(F(x[i], args))
    out[i] = type(v) == "number" and v or v.v
  end
end

function invokeDF(n, m, out, x, p, fn)
  local F = resolve(fn)
  out, x, p = arrays(out, x, p)
  local args = {}
  for j = 1, m do args[j] = dual.variable(p[j], j, m) end
  local stride = m + 1
  for i = 1, n do
    local v = result(F(x[i], args))
    local row = i * stride
    if type(v) == "number" then
      out[row] = v -- a curve that does not depend on the parameters
    else
      out[row] = v.v
      for j = 1, m do out[row + j] = v[j] end
    end
  end
end
