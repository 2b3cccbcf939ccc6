// What the report tests share: the document tests' example, fitted; a
// strict XML check for SVG; an HTML check; the svg elements of a report.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include "app/document/model_state.h"
#include "core/fit/fit_model.h"
#include "tests/app/document/document_fixtures.h"

namespace ost::test {

// The example document fitted: shown values, covariance and χ² of the fit.
struct FittedExample {
    ModelState doc;
    double chi2 = 0;
    double reduced_chi2 = 0;

    FittedExample() {
        build_example(doc);
        // The singlets start on the two dips of the spectrum.
        doc.values[first_param(doc, kL1) + 1] = -1.5;
        doc.values[first_param(doc, kL2) + 1] = 2.0;
        const std::size_t n = doc.model.param_count();
        std::vector<bool> mask(n);
        for (std::size_t i = 0; i < n; ++i) mask[i] = doc.is_param_fitted(i);
        FitSettings settings;
        settings.max_iterations = 50;
        std::vector<double> params;
        int iterations = 0;
        FitExitCode code{};
        fit_model(doc.model, doc.spectrum, doc.values, mask, doc.lower_bounds, doc.upper_bounds,
                  settings, params, doc.covariance, doc.null_space, chi2, reduced_chi2, iterations,
                  code, nullptr);
        doc.shown_values = params;
    }
};

// A test suite sharing one fitted example (the fit takes a moment).
class FittedExampleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fitted_ = new FittedExample; }
    static void TearDownTestSuite() {
        delete fitted_;
        fitted_ = nullptr;
    }
    static FittedExample& fitted() { return *fitted_; }
    static ModelState& doc() { return fitted_->doc; }
    static span2d covariance() { return to_span2d(&fitted_->doc.covariance); }

private:
    static inline FittedExample* fitted_ = nullptr;
};

// A model with nothing to compute; tests override what they use.
class StubModel : public IModel {
public:
    std::size_t param_count() const override { return 1; }
    void calc_component(std::size_t, std::size_t, std::span<const double>, std::span<const double>,
                        std::span<double>) const override {}
    void calc_subspec(std::size_t, std::span<const double>, std::span<const double>,
                      std::span<double>) const override {}
    void calc_derivs(std::span<const double>, std::span<const double>,
                     std::span<const std::vector<double>>, std::span<double>,
                     JacobianView) const override {}
    void calc(std::span<const double>, std::span<const double>, std::span<double>) const override {}
    bool has_subspectra() const override { return true; }
    bool is_emission() const override { return false; }
    std::size_t subspec_count() const override { return 1; }
    bool is_spectral(std::size_t) const override { return true; }
    bool select_dist_var(std::size_t, std::size_t) override { return false; }
};

// The parser's complaints, one a line.
inline void collect_error(void* ctx, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *static_cast<std::string*>(ctx) += buffer;
}

// Well-formed XML (with the SVG namespace on its root element).
inline ::testing::AssertionResult well_formed_svg(std::string_view text) {
    std::string errors;
    xmlSetGenericErrorFunc(&errors, collect_error);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "figure.svg", "UTF-8",
                                  XML_PARSE_NONET);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    if (!doc)
        return ::testing::AssertionFailure() << "not well-formed XML:\n" << errors << "\n" << text;
    const xmlNode* root = xmlDocGetRootElement(doc);
    const bool svg =
        root && std::strcmp(reinterpret_cast<const char*>(root->name), "svg") == 0 && root->ns &&
        std::strcmp(reinterpret_cast<const char*>(root->ns->href), "http://www.w3.org/2000/svg") ==
            0;
    xmlFreeDoc(doc);
    if (!svg) return ::testing::AssertionFailure() << "root is not an SVG element:\n" << text;
    return ::testing::AssertionSuccess();
}

// HTML that parses without a structural error. The HTML parser of libxml2
// knows HTML 4 only: it names HTML5 elements (header, figure, svg and its
// children) unknown, which is no fault here.
inline ::testing::AssertionResult well_formed_html(std::string_view text) {
    std::string errors;
    xmlSetGenericErrorFunc(&errors, collect_error);
    htmlDocPtr doc = htmlReadMemory(text.data(), static_cast<int>(text.size()), "report.html",
                                    "UTF-8", HTML_PARSE_NONET);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    if (doc) xmlFreeDoc(doc);
    std::string real;
    std::size_t at = 0;
    while (at < errors.size()) {
        std::size_t end = errors.find('\n', at);
        if (end == std::string::npos) end = errors.size();
        const std::string line = errors.substr(at, end - at);
        at = end + 1;
        if (line.find("HTML parser error") == std::string::npos) continue;
        if (line.find("Tag ") != std::string::npos && line.find(" invalid") != std::string::npos)
            continue;
        real += line + "\n";
        // The next two lines show the place.
        for (int k = 0; k < 2 && at < errors.size(); ++k) {
            end = errors.find('\n', at);
            if (end == std::string::npos) end = errors.size();
            real += errors.substr(at, end - at) + "\n";
            at = end + 1;
        }
    }
    if (!doc || !real.empty()) return ::testing::AssertionFailure() << real;
    return ::testing::AssertionSuccess();
}

// Every svg element of a text (not nested), with the namespace each inline
// one needs to stand alone.
inline std::vector<std::string> svg_elements(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find("<svg", at)) != std::string_view::npos) {
        std::size_t end = text.find("</svg>", at);
        const std::size_t self_closing = text.find("/>", at);
        const std::size_t open_end = text.find('>', at);
        if (self_closing != std::string_view::npos && self_closing + 1 == open_end)
            end = self_closing + 2;
        else if (end != std::string_view::npos)
            end += 6;
        else
            end = text.size();
        out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

inline std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace ost::test
