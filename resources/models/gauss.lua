-- Gaussian line of area I, position δ and full width Γ at half maximum,
--   G(x) = I·c/Γ · exp(−4·ln2·((x − δ)/Γ)²),  c = 2·sqrt(ln2/π).
--
-- A model script returns a table with its name, its parameters and F(x, p),
-- the curve at velocity x. Write F with ordinary arithmetic and the math
-- functions: the program calls it with numbers for the curve and with dual
-- numbers for the exact derivatives. Put the file into the folder "models"
-- beside the program; lib.lua describes every field.
local ln2 = math.log(2)
local c = 2 * math.sqrt(ln2 / math.pi)

return {
  name = "Gauss line [script]",
  params = {
    { name = "I", kind = ost.kind.area, min = 0, value = 1, area = true },
    { name = "δ", kind = ost.kind.shift, value = 0, distributable = true },
    { name = "Γ", kind = ost.kind.width, min = 0.05, value = 0.3 },
  },
  F = function(x, p)
    local u = (x - p[2]) / p[3]
    return p[1] * c / p[3] * math.exp(-4 * ln2 * u * u)
  end,
}
