// Standalone SVG documents of what the plots show: the spectrum with model,
// components, difference pane and fit summary; one distribution with its
// points, weights, information ranges and x scales; the extra graphs of one
// sub-spectrum. Each writer appends one complete `svg` element (with its
// own style sheet and markers) as UTF-8 to a string. Element ids and
// classes let the report's check boxes hide parts of a figure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/figures/plot_data.h"
#include "core/numeric/span2d.h"

namespace ost {

// X = m11·x + m21·y + dx, Y = m12·x + m22·y + dy.
struct Affine2D {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

    void prescale(double sx, double sy) {
        m11 *= sx;
        m12 *= sx;
        m21 *= sy;
        m22 *= sy;
    }
    double X(double x, double y) const { return m11 * x + m21 * y + dx; }
    double Y(double x, double y) const { return m12 * x + m22 * y + dy; }
};

// The rect filling a W × H area, y growing upwards.
Affine2D view_transform(const PlotRect& r, double W, double H);

// The style sheet and marker definitions written after every opening svg tag.
extern const std::string_view svg_style_defs;

// Writes "<tag attributes>" and a newline; "</tag>" and a newline when it
// goes out of scope, also when an exception passes.
class SvgElementGuard {
public:
    SvgElementGuard(std::string& out, std::string_view tag, std::string_view attributes);
    ~SvgElementGuard();
    SvgElementGuard(const SvgElementGuard&) = delete;
    SvgElementGuard& operator=(const SvgElementGuard&) = delete;

private:
    std::string& out_;
    std::string tag_;
};

// The spectrum figure of the plot built from the sources; the model may be
// null (the spectrum alone). An empty plot writes a bare empty svg element.
void write_main_svg(std::string& out, const PlotSources& sources, const PlotData& plot);
// Distribution number n (among the model's distributions); covariance may
// be empty (no fit). Nothing without a model with distributions, values and
// point weights.
void write_distribution_svg(std::string& out, const PlotSources& sources, span2d covariance,
                            std::size_t n);
// The extra graphs of the sub-spectrum at position k; nothing when it has
// none.
void write_extra_graph_svg(std::string& out, const PlotSources& sources, span2d covariance,
                           std::size_t k);

}  // namespace ost
