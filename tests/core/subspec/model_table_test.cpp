// Every sub-spectrum type through the shared harness. A new model adds rows.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/subspec/baseline.h"
#include "core/subspec/lorentz.h"
#include "core/subspec/voigt.h"
#include "testing/model_fixtures.h"
#include "tests/core/subspec/model_harness.h"

namespace ost::model_table_tests {
namespace {

using testing::ModelCase;

// Sends the Lorentz, baseline and Voigt types through the shared harness. model_rows() stores
// functions that build an instance, not instances, so check_model can ask for a fresh one whenever
// it needs it; make() covers types that are ready once created, make_with_n0() those that need N0
// first. The second test checks the structure once per type, as that does not depend on the
// parameter values.
template <class T>
SubSpecPtr make() {
    SubSpecPtr s;
    SubSpecImpl<T>::create(s, nullptr, nullptr);
    return s;
}

// T has to implement IAutoBaseLine, since the result of the cast is used at once. n0 is captured
// by value because the function outlives this call.
template <class T>
std::function<SubSpecPtr()> make_with_n0(double n0) {
    return [n0] {
        SubSpecPtr s = make<T>();
        dynamic_cast<IAutoBaseLine*>(s.get())->setN0(n0);
        return s;
    };
}

using testing::make_fe57;

std::vector<ModelCase> model_rows() {
    std::vector<ModelCase> rows;
    rows.push_back({"Lorentz centred", make<LorenzLine>, {1, 0, 1}});
    rows.push_back({"Lorentz narrow, off centre", make<LorenzLine>, {2.5, -1.3, 0.19}});
    rows.push_back({"Lorentz wide", make<LorenzLine>, {0.3, 4, 3.5}});
    rows.push_back({"Lorentz negative area", make<LorenzLine>, {-1.5, 0.7, 0.4}});
    rows.push_back({"Baseline", make<BaseLine>, {1000, 1, 0}});
    rows.push_back({"Baseline curved, off centre", make<BaseLine>, {2.5e6, -3.2, 1.7}});
    rows.push_back({"Baseline [auto]", make_with_n0<AutoBaseLine>(1e6), {123.5, 0.8, -0.4}});
    // setN0 is never called here, so the row covers the state straight after creation.
    rows.push_back({"Baseline [auto] no N0", make<AutoBaseLine>, {50, 2, 3}});
    rows.push_back({"Baseline [auto,scaled]", make_with_n0<AutoBaseLine2>(1e6), {0.5, 0, 0}});
    rows.push_back(
        {"Baseline [auto,scaled] curved", make_with_n0<AutoBaseLine2>(2.5e5), {-0.25, 1.5, 0.3}});
    rows.push_back({"Voigt centred", make<VoigtLine>, {1, 0, 0.2, 0.3}});
    rows.push_back({"Voigt nearly Lorentzian", make<VoigtLine>, {2.5, -1.3, 0.5, 0.01}});
    rows.push_back({"Voigt nearly Gaussian", make<VoigtLine>, {0.7, 2, 0.1, 2.5}});
    rows.push_back({"Voigt doublet", make<VoigtDoublet>, {3, 0.8, 0.3, 1.2, 0.25, 0.2, 1.5}});
    // A negative ε exchanges the positions of the two lines while each keeps its own width and
    // share of the area.
    rows.push_back(
        {"Voigt doublet negative ε", make<VoigtDoublet>, {1, 1.3, -0.4, -2, 0.4, 0.05, 0.7}});
    rows.push_back({"Voigt sextet",
                    make_fe57<SimpleVoigtSextet>,
                    {4, 0.6, 0.3, 0.1, 0.05, 330, 0.25, 0.2, 1.2, 0.8}});
    rows.push_back({"Voigt sextet narrow field",
                    make_fe57<SimpleVoigtSextet>,
                    {1, 1.2, 0.5, -0.2, -0.3, 100, 0.3, 0.5, 0.6, 1.4}});
    return rows;
}

TEST(ModelTable, EveryRowPassesTheHarness) {
    for (const auto& row : model_rows()) testing::check_model(row);
}

// The braced list needs one common element type, so each entry must be a plain function returning
// SubSpecPtr; the std::function from make_with_n0 would not compile beside them.
TEST(ModelTable, EveryTypeHasASoundStructure) {
    for (const auto& make_one :
         {make<LorenzLine>, make<BaseLine>, make<AutoBaseLine>, make<AutoBaseLine2>,
          make<VoigtLine>, make<VoigtDoublet>, make_fe57<SimpleVoigtSextet>})
        testing::check_model_structure(make_one());
}

}  // namespace
}  // namespace ost::model_table_tests
