// Model file texts shared by the tests and the benchmarks.
#pragma once

#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace ost::testing {

// A Lorentz singlet distribution over δ with n points, and n expressions:
// the first reads point 0, each next one the expression before it and the
// next point ("e2=<e1>+[0:I1]").
inline std::u16string distribution_chain_text(int n) {
    std::u16string text = fmt::format(
        u"Direction:-1\nComponent = 01-[D] Lorentz singlet:"
        u"extradata={};1;1",
        n);
    for (int k = 0; k < n; ++k) text += u";1";
    text += u";0 δL=-1 δR=1 Γ=0.2";
    for (int k = 0; k < n; ++k) text += fmt::format(u" I{}={:.15e}", k, (1 + k % 7) * 1e-3);
    text += u"\nExpression = 01:e1=[0:I0]\n";
    for (int k = 2; k <= n; ++k)
        text += fmt::format(u"Expression = {:02d}:e{}=<e{}>+[0:I{}]\n", k, k, k - 1, k - 1);
    return text;
}

}  // namespace ost::testing
