#include "models/hamilton/hamilton.h"

#include <gtest/gtest.h>

#include "core/text/isotope.h"
#include "tests/core/subspec/model_harness.h"

namespace ost {
namespace {

using testing::ModelCase;

const Isotope& fe57() {
    static const std::vector<Isotope> table = [] {
        std::vector<Isotope> t;
        isotope_table_load(t, OST_RESOURCES_DIR "/isotope.txt");
        return t;
    }();
    for (const Isotope& iso : table)
        if (iso.name == u"Fe57") return iso;
    throw std::runtime_error("Fe57 missing from isotope.txt");
}

template <class T>
SubSpecPtr make() {
    SubSpecPtr s;
    SubSpecImpl<T>::create(s, nullptr, &fe57());
    return s;
}

// I γ δ Q Hn θ φ η Γ α
TEST(Hamilton, Harness) {
    const double m = magic_angle_deg;
    const std::vector<ModelCase> rows = {
        {"generic", make<Hamilton>, {1.2, 40, 0.3, 1.1, 200, 35, 20, 0.4, 0.3, 0.2}},
        {"start values", make<Hamilton>, {1, m, 0, 0, 335, 0, 0, 0, 0.2425, 0}},
        {"theta, phi=0, eta=0", make<Hamilton>, {1, m, 0, 1.1, 200, 35, 0, 0, 0.3, 0.2}},
        {"theta, phi=0, eta=0 gamma 20", make<Hamilton>, {1, 20, 0, 1.1, 200, 35, 0, 0, 0.3, 0.2}},
        {"Hn=0", make<Hamilton>, {1, 30, 0.1, 1.5, 0, 35, 20, 0.4, 0.3, 0.2}},
        {"Hn=0 eta 0", make<Hamilton>, {1, 30, 0.1, 1.5, 0, 35, 0, 0, 0.3, 0.2}},
        {"Q=0", make<Hamilton>, {1, 30, 0.1, 0, 250, 35, 20, 0.4, 0.3, 0.2}},
        {"Q=0 theta 0", make<Hamilton>, {1, 30, 0.1, 0, 250, 0, 0, 0.4, 0.3, 0.2}},
        {"Q=0 Hn=0", make<Hamilton>, {1, 30, 0.1, 0, 0, 35, 20, 0.4, 0.3, 0.2}},
        {"Q=0 Hn=0 th0", make<Hamilton>, {1, 30, 0.1, 0, 0, 0, 0, 0, 0.3, 0.2}},
    };
    for (const auto& row : rows) testing::check_model(row);
}

std::vector<double> h8(std::vector<double> p, bool distinct) {
    const double g = p[8];
    p.erase(p.begin() + 8);
    for (int k = 0; k < 8; ++k) p.insert(p.begin() + 8 + k, distinct ? g * (1 + 0.1 * k) : g);
    return p;
}

TEST(Hamilton8, Harness) {
    const double m = magic_angle_deg;
    const std::vector<std::pair<std::string, std::vector<double>>> pts = {
        {"generic", {1.2, 40, 0.3, 1.1, 200, 35, 20, 0.4, 0.3, 0.2}},
        {"start values", {1, m, 0, 0, 335, 0, 0, 0, 0.2425, 0}},
        {"theta, phi=0, eta=0", {1, m, 0, 1.1, 200, 35, 0, 0, 0.3, 0.2}},
        {"Hn=0", {1, 30, 0.1, 1.5, 0, 35, 20, 0.4, 0.3, 0.2}},
        {"Hn=0 eta 0", {1, 30, 0.1, 1.5, 0, 35, 0, 0, 0.3, 0.2}},
        {"Q=0", {1, 30, 0.1, 0, 250, 35, 20, 0.4, 0.3, 0.2}},
        {"Q=0 theta 0", {1, 30, 0.1, 0, 250, 0, 0, 0.4, 0.3, 0.2}},
        {"Q=0 Hn=0", {1, 30, 0.1, 0, 0, 35, 20, 0.4, 0.3, 0.2}},
        {"Q=0 Hn=0 th0", {1, 30, 0.1, 0, 0, 0, 0, 0, 0.3, 0.2}},
    };
    for (bool distinct : {false, true})
        for (const auto& [label, p] : pts)
            testing::check_model(
                {label + (distinct ? " distinct" : " equal"), make<Hamilton8>, h8(p, distinct)});
}

}  // namespace
}  // namespace ost
