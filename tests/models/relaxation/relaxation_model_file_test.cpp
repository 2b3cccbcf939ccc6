// Models of the relaxation types saved and read back: parameter names that
// old files spelled differently must not disturb the current ones.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/model_file.h"
#include "core/model/spectrum_model.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/text/text_utils.h"
#include "tests/models/relaxation/relaxation_fixtures.h"

namespace ost {
namespace {

namespace fs = std::filesystem;

// Builds, for each relaxation type, a model of three linked components, writes it to a temporary
// file, reads it into an empty model and compares expressions and links. The parameter numbers
// live outside the model: this struct carries four parallel arrays, one entry per parameter, which
// the builder fills and which save and load take beside the model. Components are added and
// numbered first, then linked, then the expressions are compiled, and only then is the model
// saved.
struct Vectors {
    std::vector<double> values, lower, upper;
    std::vector<std::uint8_t> flags;
};

// Three components of the type: an expression names each parameter of the
// first; every parameter of the second follows the same parameter of the
// first, every parameter of the third the expression that names it.
SpectrumModel three_linked(const std::u16string& type, Vectors& v) {
    SpectrumModel m;
    m.isotope = &test::fe57();
    for (int i = 0; i < 3; ++i) {
        const SubSpecPtr s = SubSpecFactory::instance().create_by_name(type, &test::fe57());
        if (!s) throw std::runtime_error("no type " + to_utf8(type));
        const ParamSet p = default_subspec_params(*s, SpectrumEstimate{});
        v.values.insert(v.values.end(), p.values.begin(), p.values.end());
        v.lower.insert(v.lower.end(), p.lower.begin(), p.lower.end());
        v.upper.insert(v.upper.end(), p.upper.begin(), p.upper.end());
        v.flags.insert(v.flags.end(), p.flags.begin(), p.flags.end());
        m.subspecs.push_back(std::make_shared<SubModel>(s, 0x0000ff));
    }
    m.renumber();
    const SubModel& first = *m.subspecs[0];
    const std::size_t n = first.subspec->shapeParamCount();
    for (std::size_t k = 0; k < n; ++k) {
        // The expression list starts empty and grows by one per pass, so index k below is the
        // expression just appended. For k = 2, component 1 follows parameter 2 of component 0 with
        // factor 0.5, and component 2 follows e2 with factor 3.
        m.subspecs[1]->links[k] = ParamLink{ParamRef{0, k}, 0.5};
        m.append_expression(u"e" + from_utf8(std::to_string(k)),
                            m.param_ref_text(first, k) + u"*2");
        m.subspecs[2]->links[k] = ParamLink{k, 3};
    }
    m.compile_all_expressions();
    m.invalidate_graph();
    return m;
}

TEST(RelaxationModelFile, ExpressionsAndLinksOnEveryParameterReopen) {
    if (isotope_count() == 0) isotope_table_load(isotope_table(), OST_RESOURCES_DIR "/isotope.txt");
    const fs::path path = fs::temp_directory_path() / "ost_relaxation_model_file.mdl";
    for (const std::u16string& type : test::kRelaxationTypes) {
        SCOPED_TRACE(to_utf8(type));
        Vectors v;
        SpectrumModel saved = three_linked(type, v);
        saved.save(path, v.values, v.flags, v.lower, v.upper);

        SpectrumModel read;
        Vectors r;
        ASSERT_NO_THROW(read.load(path, r.values, r.flags, r.lower, r.upper));
        // The loops below index the read model with the sizes of the saved one, so a wrong count
        // has to stop the test here.
        ASSERT_EQ(read.subspecs.size(), 3u);
        ASSERT_EQ(read.expressions.size(), saved.expressions.size());
        for (std::size_t i = 0; i < saved.expressions.size(); ++i) {
            EXPECT_EQ(read.expressions[i].text, saved.expressions[i].text);
            EXPECT_TRUE(read.expressions[i].compiled) << to_utf8(read.expressions[i].text);
        }
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t k = 0; k < saved.subspecs[c]->links.size(); ++k) {
                EXPECT_EQ(read.subspecs[c]->links[k].source, saved.subspecs[c]->links[k].source);
                // Exact comparison works because 0.5 and 3 have exact binary forms.
                EXPECT_EQ(read.subspecs[c]->links[k].factor, saved.subspecs[c]->links[k].factor);
            }
    }
    fs::remove(path);
}

}  // namespace
}  // namespace ost
