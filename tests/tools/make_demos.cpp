// Writes the demo collections (resources/demo_spectra.txt and
// resources/demo_models.txt): each demo is a model with known values whose
// spectrum is simulated with Poisson noise; the model document starts the
// fit a little off those values. Usage:
//   make_demos <resources folder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/document/change_records.h"
#include "app/document/model_state.h"
#include "core/fit/fit_model.h"
#include "core/model/spectrum_transforms.h"
#include "core/model/sub_spec_factory.h"
#include "core/numeric/smoothing.h"
#include "core/spectrum/isotope.h"
#include "core/subspec/sub_spec.h"
#include "core/text/keyword_document.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"
#include "models/register_models.h"

namespace fs = std::filesystem;
using namespace ost;

namespace {

// One sub-spectrum of a demo with its settings keyed by parameter name. make() goes through the
// sub-spectrum's own parameters and looks each one up here, so a key that matches none of them has
// no effect and raises no error.
struct Component {
    SubSpecPtr subspec;
    // Values by parameter name; the rest keep their starting values.
    std::map<std::u16string, double> values;
    // Names of the parameters that are fitted (the others are fixed).
    std::vector<std::u16string> fitted;
};

// The axis runs from -vmax to vmax. The level fills the flat spectrum that gives the first
// estimate and sets the unit of the areas; it has to agree with the N∞ given to the baseline
// component, 1e6 in both places.
struct Demo {
    std::u16string title;
    std::u16string sample;
    std::size_t points = 512;
    double vmax = 10;
    double level = 1e6;  // counts far from the lines
    std::vector<Component> components;
};

// Binary mode keeps the bytes as they were saved. A file that cannot be opened gives an empty
// string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The documents are joined into one text, where a byte order mark in front of a later one would
// end up in the middle.
std::string strip_bom(std::string s) {
    if (s.starts_with("\xEF\xBB\xBF")) s.erase(0, 3);
    return s;
}

// Builds the model and spectrum of a demo; returns the spectrum and model
// documents.
std::pair<std::string, std::string> make(const Demo& d, const fs::path& tmp, unsigned seed) {
    ModelState doc;
    set_uniform_axis(doc.spectrum, d.points, -d.vmax, d.vmax);
    // There is no model to simulate yet, so a flat spectrum at the level supplies the estimate
    // that the new components are started from.
    std::fill(doc.spectrum.counts.begin(), doc.spectrum.counts.end(), d.level);
    doc.spectrum.update_estimates();
    doc.reapply_estimate();
    const SpectrumEstimate& e = *doc.spectrum.estimate(false);
    for (std::size_t k = 0; k < d.components.size(); ++k) {
        const Component& c = d.components[k];
        doc.add_new_subspec(k, e, c.subspec, false);
        // Parameters of all components share one array; j counts from this component's first entry
        // in it.
        const std::size_t first = doc.model.subspecs[k]->first_param;
        for (std::size_t j = 0; j < c.subspec->paramCount(); ++j) {
            const std::u16string name(c.subspec->paramDesc(j).name_view());
            if (auto it = c.values.find(name); it != c.values.end())
                doc.values[first + j] = it->second;
            // Set for every parameter, so one that is not listed as fitted is fixed whatever flag
            // it had after being added.
            doc.flags[first + j] = std::ranges::find(c.fitted, name) != c.fitted.end() ? 1 : 0;
        }
    }
    // Areas in units of 5 % of the level: a line of area 1 and width
    // 0.25 mm/s is some 13 % deep.
    doc.model.scale = -0.05 * d.level;
    doc.model.dependency_graph();
    // The model takes the scale of the spectrum's estimate when the
    // spectrum is opened: the areas are brought to the scale of the
    // noiseless spectrum's estimate first, keeping the curve.
    for (int round = 0; round < 3; ++round) {
        simulate(doc.spectrum, d.points, -d.vmax, d.vmax, false, doc.model, doc.values);
        // The old scale has to be read before the estimate is reapplied, because the product of
        // area and scale is what must stay the same. If the scale went from -50000 to -40000, an
        // area of 3 would become 3.75, and both products are -150000. Baselines are skipped, as
        // their values are plain counts.
        const double scale = doc.model.scale;
        doc.reapply_estimate();
        for (std::size_t i : doc.model.aa_params())
            if (!dynamic_cast<IBaseLine*>(doc.model.submodel_of_param(i).subspec.get()))
                doc.values[i] *= scale / doc.model.scale;
    }
    // Seeding directly before the noisy simulation makes the counts repeatable, whatever drew from
    // the generator earlier.
    noise_generator().seed(seed);
    simulate(doc.spectrum, d.points, -d.vmax, d.vmax, true, doc.model, doc.values);
    // Taken after the areas were rescaled and before the start is shifted, so the areas printed as
    // truth can differ from the numbers written in main().
    const std::vector<double> truth = doc.values;
    kw_set_string(doc.spectrum.document, u"Title", d.title);
    kw_set_string(doc.spectrum.document, u"Sample", d.sample);
    doc.spectrum.update_document();
    // Each demo reuses the same two file names; they are read back at the end of this call, before
    // the next demo overwrites them.
    const fs::path sp = tmp / "demo.spc";
    kwfile_save(sp, doc.spectrum.document);

    // The start: every fitted value off by a few per cent, the baseline by
    // a few counts per thousand.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> off(0.98, 1.02);
    for (std::size_t i = 0; i < doc.values.size(); ++i)
        if (doc.flags[i] & 1) {
            const bool base_line =
                dynamic_cast<IBaseLine*>(doc.model.submodel_of_param(i).subspec.get()) != nullptr;
            // The shift is a factor: a draw of 1.01 takes a field of 330 to 333.3, but a baseline
            // of 1000000 only to 1001000. A value of 0 stays 0, so such a parameter starts at its
            // true value.
            doc.values[i] *= base_line ? 1 + (off(rng) - 1) / 10 : off(rng);
        }
    kw_set_string(doc.model.kept_entries, u"Title", d.title);
    const fs::path mp = tmp / "demo.mdl";
    doc.save_model(mp);

    // The check: the saved start fits the spectrum back to the truth.
    std::vector<bool> free(doc.values.size());
    for (std::size_t i = 0; i < free.size(); ++i) free[i] = doc.is_param_fitted(i);
    std::vector<double> fitted;
    DenseMatrix cov, vectors;
    double chi2 = 0, reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    // Both documents are already saved here, so the fit only feeds the printed report and does not
    // change what is returned.
    fit_model(doc.model, doc.spectrum, doc.values, free, doc.lower_bounds, doc.upper_bounds,
              FitSettings{}, fitted, cov, vectors, chi2, reduced, iterations, code, nullptr);
    std::printf("%s: exit %d after %d steps, chi2/n %.3f\n", to_utf8(d.title).c_str(),
                static_cast<int>(code), iterations, reduced);
    for (std::size_t i = 0; i < fitted.size(); ++i) {
        if (!free[i]) continue;
        const SubModel& m = doc.model.submodel_of_param(i);
        // The covariance is indexed by the position among all parameters, not among the free ones;
        // the root of its diagonal is the standard error.
        std::printf("  %-10s truth %12.5g fit %12.5g ± %.3g\n",
                    to_utf8(m.subspec->paramDesc(i - m.first_param).name_view()).c_str(), truth[i],
                    fitted[i], std::sqrt(cov(i, i)));
    }
    return {strip_bom(read_all(sp)), strip_bom(read_all(mp))};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_demos <resources folder>\n");
        return 2;
    }
    const fs::path res = argv[1];
    register_models();
    // The resources folder is input as well as output: the isotope table is read from it, and has
    // to be loaded before its first entry is taken below.
    isotope_table_load(isotope_table(), res / "isotope.txt");
    const Isotope* fe = &isotope_at(0);
    auto sub = [&](std::u16string_view name) { return create_subspec(name, fe); };
    auto dist = [&](std::u16string_view inner, std::size_t n, std::vector<std::int64_t> vars) {
        SubSpecPtr s = make_distribution(sub(inner));
        distribution_of(s.get())->setup(n, vars);
        return s;
    };

    const double base = 1e6;
    std::vector<Demo> demos;
    {
        Demo d;
        d.title = u"α-Fe calibration";
        d.sample = u"α-Fe foil, 25 µm, room temperature";
        d.components.push_back({sub(u"Baseline"), {{u"N∞", base}}, {u"N∞"}});
        // The ratios 2/3 and 1/3 give line areas of 3:2:1. The width ratios stay fixed at 1, so
        // the one fitted Γ₁ sets the width of all lines.
        d.components.push_back({sub(u"PseudoVoigt sextet [simple]"),
                                {{u"I", 3},
                                 {u"I₂/I₁", 2.0 / 3},
                                 {u"I₃/I₁", 1.0 / 3},
                                 {u"δ", 0},
                                 {u"ε", 0},
                                 {u"Hn", 330},
                                 {u"Γ₁", 0.26},
                                 {u"Γ₂/Γ₁", 1},
                                 {u"Γ₃/Γ₁", 1},
                                 {u"α", 0}},
                                {u"I", u"I₂/I₁", u"I₃/I₁", u"δ", u"ε", u"Hn", u"Γ₁"}});
        demos.push_back(std::move(d));
    }
    {
        Demo d;
        d.title = u"Paramagnetic doublet";
        d.sample = u"Fe³⁺ in a silicate glass, room temperature";
        // The same 512 points over a narrower range give a finer step, about 0.016 instead of
        // 0.039.
        d.vmax = 4;
        d.components.push_back({sub(u"Baseline"), {{u"N∞", base}}, {u"N∞"}});
        d.components.push_back({sub(u"PseudoVoigt doublet"),
                                {{u"I", 1.5},
                                 {u"I₂/I₁", 1},
                                 {u"δ", 0.35},
                                 {u"ε", 0.42},
                                 {u"Γ₁", 0.38},
                                 {u"Γ₂/Γ₁", 1},
                                 {u"α", 0}},
                                {u"I", u"I₂/I₁", u"δ", u"ε", u"Γ₁"}});
        demos.push_back(std::move(d));
    }
    {
        Demo d;
        d.title = u"Hyperfine field distribution";
        d.sample = u"Fe-based amorphous ribbon, room temperature";
        d.components.push_back({sub(u"Baseline"), {{u"N∞", base}}, {u"N∞"}});
        const std::size_t n = 24;
        // The 5 selects the inner parameter that is distributed, here the field, whose range ends
        // are set below as HnL and HnR.
        SubSpecPtr s = dist(u"PseudoVoigt sextet [simple]", n, {5});
        Component c{s,
                    {{u"I₂/I₁", 2.0 / 3},
                     {u"I₃/I₁", 1.0 / 3},
                     {u"δ", 0.05},
                     {u"ε", 0},
                     {u"Γ₁", 0.3},
                     {u"Γ₂/Γ₁", 1},
                     {u"Γ₃/Γ₁", 1},
                     {u"α", 0}},
                    {u"δ"}};
        // Point k of n over 120 to 350 kOe; a broad peak near 260 kOe
        // with a shoulder at lower fields.
        const std::size_t first_point = s->paramCount() - n;
        for (std::size_t k = 0; k < n; ++k) {
            // Steps of 10: k = 0 gives 120, k = 14 gives 260 and k = 23 gives 350. The ends must
            // match HnL and HnR below, or the peak would sit at other fields than intended.
            const double h = 120 + 230.0 * k / (n - 1);
            const double w = std::exp(-0.5 * std::pow((h - 265) / 30, 2)) +
                             0.35 * std::exp(-0.5 * std::pow((h - 195) / 35, 2));
            const std::u16string name(s->paramDesc(first_point + k).name_view());
            // At h = 260 the two terms are about 0.986 and 0.062, so w is 1.049 and the point gets
            // about 0.35.
            c.values[name] = 3 * w / 9;
            c.fitted.push_back(name);
        }
        c.values[u"HnL"] = 120;
        c.values[u"HnR"] = 350;
        d.components.push_back(std::move(c));
        demos.push_back(std::move(d));
    }
    {
        Demo d;
        d.title = u"Magnetic relaxation";
        d.sample = u"Superparamagnetic ferrihydrite particles, 60 K";
        d.vmax = 11;
        d.components.push_back({sub(u"Baseline"), {{u"N∞", base}}, {u"N∞"}});
        // With ΩBA/ΩAB fixed at 1 both rates are equal and one logarithm is fitted. Its start is
        // off by up to 2 % of 17, or 0.34, which is a factor of about 1.4 in the rate itself.
        d.components.push_back({sub(u"Two state magnetic relaxation"),
                                {{u"I", 3},
                                 {u"I₂/I₁", 2.0 / 3},
                                 {u"I₃/I₁", 1.0 / 3},
                                 {u"δ", 0.45},
                                 {u"ε", -0.02},
                                 {u"Hn", 470},
                                 {u"ln(ΩAB)", 17},
                                 {u"ΩBA/ΩAB", 1},
                                 {u"Γ", 0.3}},
                                {u"I", u"δ", u"Hn", u"ln(ΩAB)", u"Γ"}});
        demos.push_back(std::move(d));
    }

    const fs::path tmp = fs::temp_directory_path() / "ost_make_demos";
    fs::create_directories(tmp);
    std::string spectra, models;
    unsigned seed = 1;
    for (const Demo& d : demos) {
        // The seed follows the position in the list, so inserting a demo changes the noise of
        // those after it.
        auto [spectrum, model] = make(d, tmp, seed++);
        // The separator goes between documents, not before the first. Both texts grow in step, so
        // the k-th spectrum belongs to the k-th model.
        if (!spectra.empty()) {
            spectra += "\n----\n";
            models += "\n----\n";
        }
        spectra += spectrum;
        models += model;
    }
    fs::remove_all(tmp);
    std::ofstream(res / "demo_spectra.txt", std::ios::binary) << spectra;
    std::ofstream(res / "demo_models.txt", std::ios::binary) << models;
    return 0;
}
