-- Lorentz singlet written as a script: one Lorentzian line of area I,
-- position δ and full width Γ at half maximum,
--   L(x) = (I·2/Γ) / (π·(1 + u²)),  u = (x − δ)·2/Γ.
-- It computes exactly what the built-in "Lorentz singlet" does.
--
-- To write a model of your own, copy this file into the folder "models"
-- beside the program under a new file name, give it a new name, list its
-- parameters and write F; the program loads it at the next start (files in
-- name order) and lists it at the end of the "Add subspectrum" menu. See
-- lib.lua for every field; errors show in "View log...".
return {
  name = "Lorentz singlet [script]",
  params = {
    { name = "I", kind = ost.kind.area, min = 0, value = 1, area = true },
    { name = "δ", kind = ost.kind.shift, value = 0, distributable = true },
    { name = "Γ", kind = ost.kind.width, min = 0.19, value = 0.2425 },
  },
  -- p[1] = I, p[2] = δ, p[3] = Γ; numbers or dual numbers alike.
  F = function(x, p)
    local k = 2 / p[3]
    local a = p[1] * k
    local u = (x - p[2]) * k
    return a / (math.pi * (1 + u * u))
  end,
}
