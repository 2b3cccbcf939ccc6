-- Magnetic sextet of Lorentz lines built from the program's own
-- "Lorentz singlet": area I split 3:2:1:1:2:3, centre shift δ, quadrupole
-- shift ε, hyperfine field H (kOe) and one width Γ. The line positions use
-- the isotope's splitting factor and its α and β, like the built-in
-- sextets.
--
-- A model that needs the isotope gives initialize(isotope) instead of F:
-- it runs once for every sub-spectrum made from the model and returns that
-- sub-spectrum's F. There it can also create built-in sub-spectra with
-- ost.submodel(name, isotope) and evaluate them with :eval(x, params);
-- with dual parameters :eval returns a dual, so derivatives come out
-- exact here too. See lib.lua.
return {
  name = "Lorentz sextet [script]",
  params = {
    { name = "I", kind = ost.kind.area, min = 0, value = 1, area = true },
    { name = "δ", kind = ost.kind.shift, value = 0, distributable = true },
    { name = "ε", kind = ost.kind.quadrupole, value = 0 },
    { name = "H", format = "%.2f", kind = ost.kind.field, min = 0, value = 330 },
    { name = "Γ", kind = ost.kind.width, min = 0.05, value = 0.2 },
  },
  initialize = function(isotope)
    local line = ost.submodel("Lorentz singlet", isotope)
    local c1 = 0.5 * isotope.splitting
    local c2 = c1 * isotope.alpha
    local c3 = c1 * isotope.beta
    local args = {}
    local function line_at(x, area, pos, G)
      args[1], args[2], args[3] = area, pos, G
      return line:eval(x, args)
    end
    return function(x, p)
      local I, d, e, H, G = p[1], p[2], p[3], p[4], p[5]
      local outer, inner = d + e, d - e
      local a1, a2, a3 = I * (3 / 12), I * (2 / 12), I * (1 / 12)
      return line_at(x, a1, outer + c1 * H, G) + line_at(x, a2, inner + c2 * H, G)
           + line_at(x, a3, inner + c3 * H, G) + line_at(x, a3, inner - c3 * H, G)
           + line_at(x, a2, inner - c2 * H, G) + line_at(x, a1, outer - c1 * H, G)
    end
  end,
}
