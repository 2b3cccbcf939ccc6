/*
 * Writes three kinds of figure as SVG text appended to the caller's string: the spectrum with its
 * fit and difference panel, a parameter distribution, and the model's extra graphs. Each figure
 * opens its element through a guard object, appends its pieces and lets the guard close the
 * element at the end of the scope. Data values pass through a linear map into the units of the
 * figure's view box before they are written. SVG paints in document order, so the order of the
 * appends decides what covers what: backgrounds and grids come early and the border last. The look
 * comes from one style sheet, copied into each figure and tied to the pieces by ids and class
 * names.
 */
#include "app/report/svg_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "app/figures/axis_ticks.h"
#include "app/figures/extra_graph.h"
#include "app/report/markup.h"
#include "core/fit/fit_workspace.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/text/shortest.h"

namespace ost {

// The selectors must match the ids and classes written further down; a name changed on one side
// alone loses its look without an error. Stroke and fill are off by default, so a piece without a
// rule of its own or an inherited one stays invisible. The larger print fonts matter for the
// layout too, since the label spacing is worked out for them.
const std::string_view svg_style_defs =
    "<style>\n"
    "svg { fill: none; stroke: none; font-family: system-ui, sans-serif; font-size: 20px; }\n"
    "svg.small { font-size: 18px; }\n"
    "@media print { svg { font-size: 32px; } svg.small { font-size: 22px; } }\n"
    "line, polyline, path, circle { vector-effect: non-scaling-stroke; }\n"
    "#xranges { fill: rgb(200, 200, 200); }\n"
    "#info { stroke: rgb(32, 32, 32); fill: rgb(32, 32, 32); }\n"
    "#info text { text-anchor: end; dominant-baseline: text-after-edge; }\n"
    "#info rect { fill: white; }\n"
    ".grid > path, .grid > line { stroke: rgb(128, 128, 128); stroke-opacity: 1; "
    "stroke-width: 1; }\n"
    ".grid > text { stroke: rgb(64, 64, 64); fill: rgb(64, 64, 64); "
    "dominant-baseline: text-after-edge; }\n"
    ".grid > text.be { dominant-baseline: text-before-edge; }\n"
    ".grid > text.v { text-anchor: end; dominant-baseline: text-after-edge; "
    "transform: translateX(-4px); }\n"
    "#data { marker-start: url(#c); marker-mid: url(#c); marker-end: url(#c); }\n"
    "#datadev { stroke: rgb(96, 96, 96); stroke-width: 1; marker-start: url(#q); "
    "marker-mid: url(#q); marker-end: url(#q); }\n"
    "#distpoints > circle { fill: rgb(96, 96, 96); }\n"
    "#distribution { stroke: rgb(96, 96, 96); stroke-opacity: 1; marker-start: url(#cf); "
    "marker-mid: url(#cf); marker-end: url(#cf); }\n"
    "#detectedLines { stroke: rgb(192, 192, 192); stroke-width: 1; }\n"
    "#subspec { stroke: rgb(32, 32, 32); stroke-width: 1; stroke-opacity: 1; }\n"
    ".baseline { stroke: rgb(192, 192, 192); }\n"
    ".sm1 { stroke-dasharray: 5, 5; }\n"
    ".sm2 { stroke-dasharray: 5, 1, 1, 1; }\n"
    ".sm3 { stroke-dasharray: 2, 2; }\n"
    ".sm4 { stroke-dasharray: 3, 1, 2, 1; }\n"
    ".sm5 { stroke-dasharray: 6, 1; }\n"
    ".sm6 { stroke-dasharray: 2, 1, 2, 1, 3, 1; }\n"
    ".sm7 { stroke-dasharray: 5, 1, 2, 1; }\n"
    ".sm8 { stroke-dasharray: 5, 1, 3, 1; }\n"
    ".smsample { stroke: black; }\n"
    ".model { stroke: rgb(160, 160, 160); stroke-width: 3; stroke-opacity: 0.7; }\n"
    "#diff { stroke: rgb(32, 32, 32); stroke-width: 1; }\n"
    "#diff > line { stroke: gray; stroke-width: 2; }\n"
    "#zero { stroke: rgb(192, 192, 192); }\n"
    "#sigma3 { stroke: rgb(160, 160, 160); }\n"
    "#weight { marker-start: url(#w); marker-mid: url(#w); marker-end: url(#w); }\n"
    "#border { stroke: gray; stroke-width: 2; }\n"
    ".drange { fill: rgb(200, 200, 200); }\n"
    "path.egraph { stroke: rgb(0, 0, 0); }\n"
    "path.egraph23 { stroke-width: 2; stroke-opacity: 0.5; }\n"
    "path.egraph03 { stroke-dasharray: 5, 1, 1, 1; }\n"
    "text.elabel { stroke: rgb(0, 0, 0); fill: rgb(0, 0, 0); "
    "dominant-baseline: text-after-edge; }\n"
    ".hidden { visibility: hidden; }\n"
    "</style>\n"
    "<defs>\n"
    "<marker id='c' viewBox='-5 -5 10 10' markerWidth='10' markerHeight='10' "
    "markerUnits='userSpaceOnUse'><circle r='3' stroke='rgb(96, 96, 96)' stroke-width='1' "
    "/></marker>\n"
    "<marker id='cf' viewBox='-5 -5 10 10' markerWidth='10' markerHeight='10' "
    "markerUnits='userSpaceOnUse'><circle r='4' fill='rgb(96, 96, 96)' /></marker>\n"
    "<marker id='q' viewBox='-5 -1 10 2' markerWidth='10' markerHeight='2' "
    "markerUnits='userSpaceOnUse'><line x1='-3' y1='0' x2='3' y2='0' stroke='rgb(96, 96, 96)' "
    "stroke-width='1' /></marker>\n"
    "<marker id='w' viewBox='-10 -10 20 20' markerWidth='10' markerHeight='10' "
    "markerUnits='userSpaceOnUse'><path d='M-10,7 10,7 0,-7Z' stroke='rgb(96, 96, 96)' "
    "/></marker>\n"
    "</defs>\n";

namespace {

// The leading blank lets this follow another attribute directly.
constexpr std::string_view svg_namespace = " xmlns='http://www.w3.org/2000/svg'";

// A coordinate as printf's "%g" writes it: 6 significant digits at most.
std::string num(double v) { return fmt::format("{:g}", v); }

// " X,Y": one point of path data.
void point(std::string& out, double X, double Y) {
    // Because of the leading blank, points can be strung together after a single "M"; SVG reads
    // the pairs after the first as line-to commands.
    out += ' ';
    out += num(X);
    out += ',';
    out += num(Y);
}

// A figure's svg element of the given class and view box, with the style
// sheet and markers; closed when it goes out of scope.
class SvgFigure : SvgElementGuard {
public:
    // The base constructor writes the opening tag before the body adds the style sheet, so the
    // sheet lands inside the element. Keep the object in a named local: a temporary would close
    // the element at once, ahead of its contents.
    SvgFigure(std::string& out, std::string_view cls, std::string_view view_box)
        : SvgElementGuard(out, "svg",
                          fmt::format("version='1.1' class='{}' width='100%' height='100%' "
                                      "viewBox='{}'{}",
                                      cls, view_box, svg_namespace)) {
        out += svg_style_defs;
    }
};

// ---- Main figure pieces

void write_excluded_ranges(std::string& out, const PlotSources& s, const Affine2D& M) {
    out += "<g id='xranges'>\n";
    if (const auto* r = dynamic_cast<const IModelWithXRanges*>(s.model))
        for (std::size_t i = 0; i < r->xrange_count(); ++i) {
            double from = 0, to = 0;
            r->xrange(i, from, to);
            // A range's edges depend on x alone, so 0 stands in for y. The full height of 100%
            // takes in the difference panel as well as the main pane.
            const double X0 = M.X(from, 0), X1 = M.X(to, 0);
            out += fmt::format("<rect x='{}' y='0' width='{}' height='100%' />\n", num(X0),
                               num(X1 - X0));
        }
    out += "</g>\n";
}

// The width of a tick label's character, in user units, at the figure's
// largest font (32px in print), a little over that of a digit.
constexpr double label_char_width = 21;

// Labels are gathered in strings of their own while the grid lines are built, because all lines go
// into one path that is written before the texts.
void write_main_grid(std::string& out, const PlotRect& R, const Affine2D& M) {
    const TickRun xt = axis_ticks(R.x0, R.x1, 15);
    const TickRun yt = axis_ticks(R.y0, R.y1, 10);
    std::string path, xlabels, ylabels;
    const TickLabelForm xd = tick_label_form(xt), yd = tick_label_form(yt);
    // Every tick gets its grid line; only labels that keep clear of one
    // another and of the right edge are written.
    std::vector<std::string> texts;
    std::vector<LabelSpan> spans;
    for (double v : xt.values()) {
        const double X = M.X(v, 0);
        path += fmt::format(" M{},{} {},{}", shortest(X), shortest(M.Y(0, R.y0)), shortest(X),
                            shortest(M.Y(0, R.y1)));
        texts.push_back(format_tick_label_utf8(v, xd));
        // A label starts 3 units right of its line. At X = 100 a label of 4 characters takes 103
        // to 103 + 21 · 4 = 187. The size counts UTF-8 bytes, so a character of several bytes only
        // makes the estimate wider.
        spans.push_back(
            {X + 3, X + 3 + label_char_width * static_cast<double>(texts.back().size())});
    }
    const double right = M.X(R.x1, 0);
    // The indices that come back address both the spans and the texts, so the two vectors must be
    // filled together, in tick order.
    for (std::size_t i : spaced_tick_labels(xt, spans, 0, right - 4, label_char_width / 2))
        xlabels += fmt::format("<text x='{}' y='{}'>{}</text>\n", shortest(spans[i].from),
                               shortest(M.Y(0, R.y0) - 3), texts[i]);
    for (double w : yt.values()) {
        const double Y = M.Y(0, w);
        path += fmt::format(" M{},{} {},{}", shortest(M.X(R.x0, 0)), shortest(Y),
                            shortest(M.X(R.x1, 0)), shortest(Y));
        // The text stands above its line, so a label for a tick within 5 units of the top edge
        // would be cut off. The line itself is drawn all the same.
        if (Y > 5)
            ylabels +=
                fmt::format("<text x='{}' y='{}'>&#160;{}</text>\n", shortest(M.X(R.x0, 0) + 3),
                            shortest(Y - 3), format_tick_label_utf8(w, yd));
    }
    out += "<g class='grid'>\n<path d='";
    out += path;
    out += "'/>\n";
    out += xlabels;
    out += ylabels;
    out += "</g>\n";
}

void write_data_paths(std::string& out, std::span<const double> x, std::span<const double> y,
                      std::span<const double> sd, const Affine2D& M) {
    // The shortest of the three lengths limits the loops, so spans of unequal length are not read
    // past their ends.
    const std::size_t n = std::min({x.size(), y.size(), sd.size()});
    // A point without a place (a count normalised by a baseline beyond the
    // doubles) is left out: "nan" would end the path there.
    out += "<path id='data' d='M";
    // This path exists for its markers: the style gives it no stroke, so each point shows as a
    // circle and nothing joins them.
    for (std::size_t i = 0; i < n; ++i)
        if (has_place(y[i])) point(out, M.X(x[i], y[i]), M.Y(x[i], y[i]));
    out += "' />\n<path id='datadev' d='";
    for (std::size_t i = 0; i < n; ++i) {
        // Written as a negated comparison so that a NaN deviation is skipped along with zero and
        // negative ones. A count of 100 with deviation 10 becomes a separate segment from 90 to
        // 110, with the marker as a cap at both ends.
        if (!(sd[i] > 0) || !has_place(sd[i]) || !has_place(y[i])) continue;
        out += 'M';
        point(out, M.X(x[i], y[i] - sd[i]), M.Y(x[i], y[i] - sd[i]));
        point(out, M.X(x[i], y[i] + sd[i]), M.Y(x[i], y[i] + sd[i]));
    }
    out += "' />\n";
}

// The path data of a curve: each run of points that have a place, and a
// coordinate that is a number (a component far beyond the pane has none),
// is a subpath of its own; the points between runs are left out.
void curve_points(std::string& out, std::span<const double> x, std::span<const double> y,
                  const Affine2D& M) {
    const std::size_t n = std::min(x.size(), y.size());
    for_each_placed_run(
        n, [&](std::size_t i) { return has_place(y[i]) && std::isfinite(M.Y(x[i], y[i])); },
        [&](std::size_t begin, std::size_t end) {
            // The end index is exclusive. Of five points with the one at index 2 unplaced, the
            // runs are 0 to 2 and 3 to 5, which gives two subpaths with a gap between them.
            out += 'M';
            for (std::size_t k = begin; k < end; ++k) point(out, M.X(x[k], y[k]), M.Y(x[k], y[k]));
        });
}

// The class name goes in without escaping, so pass only plain names, as the callers here do.
void write_curve_path(std::string& out, std::span<const double> x, std::span<const double> y,
                      std::string_view cls, const Affine2D& M) {
    out += "<path class='";
    out += cls;
    out += "' d='";
    curve_points(out, x, y, M);
    out += "' />\n";
}

void write_component_curves(std::string& out, const PlotData& p, const Affine2D& M) {
    out += "<g id='subspec'>\n";
    if (!p.baseline_y.empty()) write_curve_path(out, p.model_x, p.baseline_y, "baseline", M);
    // The curves lie parallel to the list of components, but the class takes the number stored
    // there and not the position: components 2 and 5 get "sm2" and "sm5". A dash pattern thus
    // stays with its sub-spectrum when others are not drawn. The style sheet has patterns for 1 to
    // 8; other numbers give a solid line.
    for (std::size_t n = 0; n < p.components.size(); ++n)
        write_curve_path(out, p.model_x, p.component_y[n], fmt::format("sm{}", p.components[n]), M);
    out += "</g>\n";
}

// The transform must already include the shift below the main pane. The zero line and the curve
// are placed by the same map, so they stay aligned.
void write_difference_panel(std::string& out, const PlotData& p, std::span<const double> x,
                            const Affine2D& M2) {
    const PlotRect& D = p.diff_bounds;
    out += "<path id='zero' d='M";
    point(out, M2.X(D.x0, 0), M2.Y(D.x0, 0));
    point(out, M2.X(D.x1, 0), M2.Y(D.x1, 0));
    out += "' />";
    const double s = p.three_sigma;
    // Zero or NaN means there is no band to draw. Otherwise both limits, at +s and -s, go into one
    // path as two subpaths.
    if (s > 0) {
        out += "<path id='sigma3' d='M";
        point(out, M2.X(D.x0, s), M2.Y(D.x0, s));
        point(out, M2.X(D.x1, s), M2.Y(D.x1, s));
        out += 'M';
        point(out, M2.X(D.x0, -s), M2.Y(D.x0, -s));
        point(out, M2.X(D.x1, -s), M2.Y(D.x1, -s));
        out += "' />\n";
    }
    // This path has neither id nor class and takes its stroke from the enclosing "diff" group, so
    // the panel has to be written inside that group.
    out += "<path d='";
    curve_points(out, x, p.difference, M2);
    out += "' />\n";
}

void write_fit_info(std::string& out, const PlotSources& s, const PlotData& p, double H) {
    // The text goes near the top for an emission spectrum and near the foot of the main pane
    // otherwise: with H = 750 it stands at 710. The model is dereferenced here, so the caller must
    // have one.
    const double y = s.model->is_emission() ? 40 : H - 40;
    out += "<g id='info'>\n";
    out += fmt::format(
        "<text x='99%' y='{}'>&#967;&#178; = {:.2f} ({:.3f}&#177;{:.3f}); Q = {:.0f}</text>\n",
        num(y), shown(p.chi2, chi2_place), shown(p.chi2_reduced, chi2_place), shown(p.chi2_sigma),
        shown(p.quality, chi2_place));
    out += "</g>\n";
}

// ---- Distribution figure pieces

struct DistMap {
    // Index -1 falls on the left edge and count + 1 on the right one, given u = 1000 / (count +
    // 2): with 8 points u is 100 and the points run from 100 to 800. Vertically the pane covers
    // -0.05 m to 1.05 m, so zero lies at about 477 and the largest value at about 23. m must not
    // be 0.
    double u = 0, m = 1;
    double X(double i) const { return u * (i + 1); }
    double Y(double v) const { return 500 - 500 * (v + 0.05 * m) / (1.1 * m); }
};

void write_distribution_scales(std::string& out, const IDistParams& d, std::span<const double> v,
                               std::size_t n, std::size_t count, const DistMap& T) {
    for (const DistVarRange& r : d.dist_var_ranges(n, v)) {
        double from = r.from, to = r.to;
        // A variable that does not change has no scale, and the mapping below would divide by
        // zero.
        if (from == to) continue;
        double g = 0;
        // The plain point number gets an axis that starts at 0 instead of 1. The shift g = -1
        // makes up for it: with 20 points the value 5 maps to 20 · 5 / 20 - 1 = 4, the index of
        // the fifth point. For other variables g stays 0, and the range's ends fall on the first
        // and last points.
        if (r.name == u"n" && from == 1 && to == static_cast<double>(count)) {
            from = 0;
            g = -1;
        }
        const double span = static_cast<double>(count) - 1 - g;
        auto X = [&](double D) { return T.X(span * (D - from) / (to - from) + g); };
        // A range may run downwards. The ticks need its ends in rising order, while the mapping
        // keeps the original direction: from 10 to 0, the value 10 still lies on the first point.
        const TickRun run = axis_ticks(std::min(from, to), std::max(from, to), 20);
        const TickLabelForm dec = tick_label_form(run);
        out += "<g class='grid hidden hscale' data-label='";
        append_markup_attribute(out, r.name);
        out += "'>\n";
        bool first = true;
        for (double D : run.values()) {
            const std::string Xs = num(X(D));
            out += fmt::format(
                "<line x1='{0}' x2='{0}' y1='0' y2='100%' /><text class='be' x='{0}' "
                "y='3'>&#160;",
                Xs);
            // The first tick carries the variable's name in place of its number, which labels the
            // axis without extra room.
            if (first)
                append_markup_text(out, r.name);
            else
                out += format_tick_label_utf8(D, dec);
            out += "</text>";
            first = false;
        }
        out += "</g>\n";
    }
}

void write_percent_grid(std::string& out, double top, double A, const DistMap& T) {
    // Ticks are chosen in percent of A and turned back into parameter values for drawing. With A =
    // 2 and top = 0.42 the scale reaches 21 %, and the 10 % line lies at the value 0.2. A must be
    // positive, which the caller sees to.
    const TickRun run = axis_ticks(0, top * 100 / A, 20);
    const TickLabelForm dec = tick_label_form(run);
    out += "<g class='grid'>\n";
    for (double p : run.values()) {
        const std::string Y = num(T.Y(p * A / 100));
        out += fmt::format("<line x1='0' x2='100%' y1='{0}' y2='{0}' />\n", Y);
        out += fmt::format("<text class='v' x='100%' y='{}'>{}%</text>\n", Y,
                           format_tick_label_utf8(p, dec));
    }
    out += "</g>\n";
}

}  // namespace

// Maps x0 to 0 and x1 to W, and y1 to 0 and y0 to H, because SVG's y axis points down. For x from
// 2 to 4 and W = 2000 the scale is 1000 and the offset -2000, so 3 lands at 1000. Both extents
// must be non-zero.
Affine2D view_transform(const PlotRect& r, double W, double H) {
    Affine2D t;
    t.m11 = W / (r.x1 - r.x0);
    t.dx = -W * r.x0 / (r.x1 - r.x0);
    t.m22 = -H / (r.y1 - r.y0);
    t.dy = H + H * r.y0 / (r.y1 - r.y0);
    return t;
}

// The attributes are written as they come, so the caller does any escaping. The string must
// outlive the guard, since the destructor appends to it.
SvgElementGuard::SvgElementGuard(std::string& out, std::string_view tag,
                                 std::string_view attributes)
    : out_(out), tag_(tag) {
    out_ += '<';
    out_ += tag_;
    out_ += ' ';
    out_ += attributes;
    out_ += ">\n";
}

// Runs on each way out of the scope, an early return or an exception included. Nested guards close
// in reverse order of their creation, as the markup requires.
SvgElementGuard::~SvgElementGuard() {
    out_ += "</";
    out_ += tag_;
    out_ += ">\n";
}

void write_main_svg(std::string& out, const PlotSources& s, const PlotData& p) {
    const PlotRect& R = p.bounds;
    const PlotRect& D = p.diff_bounds;
    // The negated test also catches NaN bounds. An empty element is written, so the place of the
    // figure is still filled, and the divisions by the extents are avoided.
    if (!(R.x1 > R.x0 && R.y1 > R.y0)) {
        out += "<svg version='1.1' preserveAspectRatio='none'";
        out += svg_namespace;
        out += " />";
        return;
    }
    // The height of 1000 is shared in proportion to the two y extents, so one unit of y is equally
    // tall in both panes. Extents of 3 and 1 give H = 750.
    const double H = 1000 * (R.y1 - R.y0) / ((D.y1 - D.y0) + (R.y1 - R.y0));
    const SvgFigure svg(out, "main", "0 0 2000 1000");
    const Affine2D M = view_transform(R, 2000, H);

    write_excluded_ranges(out, s, M);
    write_main_grid(out, R, M);
    const std::span<const double> x = s.data ? s.data->x().span() : std::span<const double>();
    if (!p.data_y.empty()) write_data_paths(out, x, p.data_y, p.data_err, M);

    out += "<path id='detectedLines' class='hidden' d='";
    // Each found line becomes a vertical segment from its own y to the base that all share. The
    // path is present but hidden by its class.
    for (const auto& [fx, fy] : p.found_lines) {
        if (!has_place(fy) || !has_place(p.found_lines_base)) continue;
        out += 'M';
        point(out, M.X(fx, fy), M.Y(fx, fy));
        point(out, M.X(fx, p.found_lines_base), M.Y(fx, p.found_lines_base));
    }
    out += "' />\n";

    if (!p.model_y.empty()) {
        write_component_curves(out, p, M);
        write_curve_path(out, p.model_x, p.model_y, "model", M);
    }
    if (!p.difference.empty()) {
        out += "<g id='diff'>\n";
        out += fmt::format("<line x1='0' y1='{0}' x2='100%' y2='{0}' />\n", num(H));
        // The map first fills a pane of height 1000 - H that starts at 0, then moves down by H:
        // with H = 750 the panel runs from 750 to 1000.
        Affine2D M2 = view_transform(D, 2000, 1000 - H);
        M2.dy += H;
        write_difference_panel(out, p, x, M2);
        out += "</g>\n";
    }
    if (!p.model_y.empty()) write_fit_info(out, s, p, H);
    // The inset of 1 keeps the stroke, 2 wide and centred on the outline, inside the view box.
    out += "<rect id='border' x='1' y='1' width='1998' height='998' />\n";
}

void write_distribution_svg(std::string& out, const PlotSources& s, span2d covariance,
                            std::size_t n) {
    const auto* d = dynamic_cast<const IDistParams*>(s.model);
    // This and the test for empty weights come before the svg element is opened, so a sub-spectrum
    // without a distribution leaves the output untouched.
    if (!d || !s.values) return;
    const DistValues weights = d->dist_weights(n);
    if (weights.values.empty()) return;
    const std::span<const double> values = *s.values;

    double A = 1;
    if (const auto* a = dynamic_cast<const IModelWithArea*>(s.model)) A = a->total_area(values);
    // Without a positive total area, NaN included, the percent scale refers to the value 1.
    if (!(A > 0)) A = 1;

    const std::size_t count = weights.values.size();
    const std::size_t first = static_cast<std::size_t>(weights.first);
    // A value list that is too short yields NaN for the points it lacks instead of a read past its
    // end.
    auto v = [&](std::size_t i) {
        return first + i < values.size() ? values[first + i]
                                         : std::numeric_limits<double>::quiet_NaN();
    };
    DistMap T;
    T.m = 0;
    // The running maximum must stay the first argument: std::max returns the first when the
    // comparison with NaN is false, so missing values do not spread.
    for (std::size_t i = 0; i < count; ++i) T.m = std::max(T.m, v(i));
    if (!(T.m > 0)) T.m = 1;
    T.u = 1000.0 / static_cast<double>(count + 2);
    // L is the largest distance of a weight from 1 on a logarithmic scale. Its small starting
    // value keeps the division below defined when all weights are 1. For weights of 0.1, 1 and 10
    // the heights are 50, 250 and 450, so a larger weight lies lower in the figure.
    double L = 1e-5;
    for (double w : weights.values)
        if (w > 0) L = std::max(L, std::fabs(std::log(w)));
    auto WY = [&](double w) { return 250 + 200 * std::log(w) / L; };

    const SvgFigure svg(out, "small", "0 0 1000 500");

    out += "<g id='dranges'>\n";
    for (const auto& [a, b] : d->dist_point_ranges(n)) {
        const double X0 = T.X(static_cast<double>(a)), X1 = T.X(static_cast<double>(b));
        out += fmt::format("<rect class='drange' x='{}' y='0' width='{}' height='100%' />\n",
                           num(X0), num(X1 - X0));
    }
    out += "</g>\n";

    out += "<path id='zero' d='M";
    point(out, T.X(-1), T.Y(0));
    point(out, T.X(static_cast<double>(count) + 1), T.Y(0));
    out += "' />\n";

    write_distribution_scales(out, *d, values, n, count, T);
    // 1.05 times the maximum is the value at the top edge of the map, so the percent lines reach
    // the top of the pane.
    write_percent_grid(out, 1.05 * T.m, A, T);

    if (s.data)
        out += fmt::format(
            "<text id='elabel' class='elabel' x='30' y='45'>&#967;&#178; = "
            "{:.2f}</text>",
            shown(distribution_smoothness(*d, n, values, *s.data), chi2_place));
    if (!covariance.empty()) {
        out += "<path id='datadev' d='";
        // The bars use the diagonal of the covariance, addressed by parameter index: a variance of
        // 0.04 gives 0.2 up and down. A matrix too small to hold the parameter, or a variance that
        // is not positive, leaves the point without a bar.
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t g = first + i;
            if (g >= covariance.rows || g >= covariance.columns) continue;
            const double c = covariance(g, g);
            if (!(c > 0)) continue;
            const double x = static_cast<double>(i);
            out += 'M';
            point(out, T.X(x), T.Y(v(i) - std::sqrt(c)));
            point(out, T.X(x), T.Y(v(i) + std::sqrt(c)));
        }
        out += "' />\n";
    }
    out += "<path id='distribution' d='M";
    // Points that are not finite are skipped within one subpath, so the line runs straight from
    // one neighbour to the other and leaves no gap, unlike the spectrum's curves.
    for (std::size_t i = 0; i < count; ++i)
        if (std::isfinite(v(i))) point(out, T.X(static_cast<double>(i)), T.Y(v(i)));
    out += "' /><path id='weight' d='M";
    // Only positive, finite weights have a usable logarithm.
    for (std::size_t i = 0; i < count; ++i)
        if (weights.values[i] > 0 && std::isfinite(weights.values[i]))
            point(out, T.X(static_cast<double>(i)), WY(weights.values[i]));
    out += "' />\n";
    out += "<rect id='border' x='1' y='1' width='998' height='498' />\n";
}

void write_extra_graph_svg(std::string& out, const PlotSources& s, span2d covariance,
                           std::size_t k) {
    const auto* eg = dynamic_cast<const IModelWithEG*>(s.model);
    if (!eg || !s.values) return;
    const std::size_t c = eg->graph_count(k);
    if (c == 0) return;
    const std::span<const double> values = *s.values;

    const SvgFigure svg(out, "main", "0 0 1000 500");

    // Curves are collected here while titles go straight to the output, since the grid that
    // belongs under the curves is known only after the loop.
    std::string curves;
    bool have_range = false;
    double e = 0, dmax = 0;
    for (std::size_t i = 0; i < c; ++i) {
        const auto graph = extra_graph_curve(*eg, k, i, values, covariance);
        if (!graph) continue;
        const std::vector<double>& x = graph->x;
        const std::vector<double>& y = graph->y;
        const std::size_t n = graph->count;
        const double h = graph->x0, l = graph->x1;
        double o = graph->y0, t = graph->y1;
        if (h == l) continue;
        // A constant curve would give a zero height to divide by. The range is widened by 1 on
        // each side, so a constant 5 gets 4 to 6 and runs through the middle. The lower end must
        // be set first, while t still holds the constant.
        if (o == t) {
            o = t - 1;
            t = t + 1;
        }
        auto X = [&](double v) { return 1000 * (v - h) / (l - h); };
        // Each curve is stretched to its own range, with its lowest value at 498 and its highest
        // at 6, so heights of different curves cannot be compared.
        auto Y = [&](double v) { return 498 - 492 * (v - o) / (t - o); };
        // The class joins the curve's index and the number of curves: the third of three is
        // "egraph23", which the style sheet refers to.
        curves += fmt::format("<path class='egraph egraph{}{}' d='M", i, c);
        for (std::size_t j = 0; j < n; ++j) point(curves, X(x[j]), Y(y[j]));
        // The first two curves also get a horizontal line at half their range, as a second subpath
        // so that it shares the curve's style.
        if (i < 2) {
            const double mid = (t + o) / 2;
            curves += 'M';
            point(curves, X(x[0]), Y(mid));
            point(curves, X(x[n - 1]), Y(mid));
        }
        curves += "' />";

        std::u16string axis_label, title;
        eg->graph_titles(k, i, axis_label, title);
        if (!title.empty()) {
            static constexpr std::string_view places[] = {"x='510' y='45'", "x='510' y='245'",
                                                          "x='150' y='495'"};
            out += fmt::format("<text class='elabel egraph{}{}' {} >", i, c,
                               i < 3 ? places[i] : std::string_view());
            append_markup_text(out, title);
            out += "</text>\n";
        }
        // Curves may differ in x range, and the grid can fit only one of them: the third, or the
        // sole one.
        if (i == 2 || c == 1) {
            have_range = true;
            e = h;
            dmax = l;
        }
    }
    if (have_range) {
        out += "<g class='grid egraph23'>\n";
        const TickRun run = axis_ticks(e, dmax, 20);
        const TickLabelForm dec = tick_label_form(run);
        for (double v : run.values()) {
            // Percent of the width is the curves' own x mapping divided by ten, so the lines agree
            // with the curve that gave the range.
            const std::string p = num(100 * (v - e) / (dmax - e));
            out += fmt::format("<line x1='{0}%' x2='{0}%' y1='0%' y2='100%' />\n", p);
            out += fmt::format("<text class='be' x='{}%' y='2'>&#160;{}</text>\n", p,
                               format_tick_label_utf8(v, dec));
        }
        out += "</g>\n";
        out += "<text class='elabel egraph23' text-anchor='end' x='90%' y='100'>";
        append_markup_text(out, eg->graph_note(k, values));
        out += "</text>\n";
        out += curves;
    }
    out += "<rect id='border' x='1' y='1' width='998' height='498' />\n";
}

}  // namespace ost
