/*
 * Composes the fit report as one HTML string and writes it to disk. The checked sources and a
 * covariance view go into a single-use writer, which appends the fixed head, headings, term lists
 * and SVG figures to one growing buffer in page order and hands that buffer over at the end. Text
 * taken from the sources is escaped on its way into the buffer. The script in the head text and
 * the mark-up written further down depend on each other: class names, check box names and data
 * attributes must agree on both sides, or the controls of a figure stop working.
 */
#include "app/report/html_report.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/figures/plot_data.h"
#include "app/report/markup.h"
#include "app/report/report_numbers.h"
#include "app/report/statistics_list.h"
#include "app/report/svg_figures.h"
#include "core/expr/compiled_expr.h"
#include "core/model/distribution_access.h"
#include "core/spectrum/spectrum_data.h"
#include "core/text/file_description.h"
#include "core/text/file_write.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution_statistics.h"

namespace ost {

// The script's fit() widens the column pairs of every parameter list to the
// widest term and value of the report, so that no value runs into the next
// column and the lists stay aligned with one another.
const std::string_view report_head_text =
    "\xEF\xBB\xBF<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset='utf-8'>\n"
    "<title>Ostrafel results</title>\n"
    "<style>\n"
    ":root { --altrow: rgb(240, 240, 240); }\n"
    "html, body { background: white; color: black; font-family: serif; margin: 0; "
    "padding: 0; }\n"
    "body { max-width: 90em; margin: 0 auto; }\n"
    "h2, h3 { font-size: 1.1rem; }\n"
    "h2, body > p { text-align: center; }\n"
    "h3 { padding-left: 1em; background: rgb(224, 224, 224); }\n"
    "header { display: flex; font-family: monospace; }\n"
    "header > p { margin: 0.5em; }\n"
    "header > :first-child { flex: 1; }\n"
    "figure { display: flex; flex-direction: column; align-items: center; margin: 1em 0; }\n"
    "figure svg { aspect-ratio: 2; width: 100%; height: auto; }\n"
    "figure.small svg { max-width: 50%; }\n"
    "sub { font-size: 70%; }\n"
    ".over { text-decoration: overline; }\n"
    "dl { display: grid; }\n"
    "dd { margin: 0; }\n"
    "dt.nl { grid-column-start: 1; }\n"
    "dt.hr { grid-column: 1 / -1; }\n"
    "dt, dd, h2 { overflow-wrap: anywhere; }\n"
    "dl.kw { grid-template-columns: repeat(2, minmax(0, max-content)); "
    "justify-content: center; }\n"
    "dl.kw > dt::after { content: \":\"; }\n"
    "dl.kw > dt, dl.kw > dd { padding: 0 0.5em; }\n"
    "dl.kw > dt:nth-of-type(2n), dl.kw > dt:nth-of-type(2n) + dd { background: var(--altrow); }\n"
    "dl.params { grid-template-columns: repeat(auto-fill, 4em minmax(9em, 1fr)); "
    "white-space: nowrap; }\n"
    "dl.params > dt { text-align: right; }\n"
    "dl.params > dd::before { content: \" = \"; white-space: pre; }\n"
    "dl.expr { grid-template-columns: repeat(3, minmax(0, max-content)); "
    "justify-content: center; }\n"
    "dl.expr > dt, dl.expr > dd { padding: 0 0.5em; }\n"
    "dl.expr > dt:nth-of-type(2n), dl.expr > dt:nth-of-type(2n) + dd, "
    "dl.expr > dt:nth-of-type(2n) + dd + dd { background: var(--altrow); }\n"
    "@media print { body { font-size: 10pt; } form { display: none; } "
    "figure svg { max-height: 120mm; } }\n"
    "</style>\n"
    "<script>\n"
    "function getf(t) { return t.closest('figure'); }\n"
    "function init() {\n"
    "  for (const s of document.querySelectorAll('figure > svg')) {\n"
    "    const r = s.getBoundingClientRect();\n"
    "    if (Math.abs(r.width - 2 * r.height) > 20) s.style.height = (r.width / 2) + 'px';\n"
    "  }\n"
    "  for (const f of document.querySelectorAll('figure.distribution')) {\n"
    "    const form = f.querySelector('form');\n"
    "    const groups = f.querySelectorAll('svg g.hscale');\n"
    "    if (!form || groups.length == 0) continue;\n"
    "    const before = form.firstChild;\n"
    "    groups.forEach((g, i) => {\n"
    "      const label = document.createElement('label');\n"
    "      const input = document.createElement('input');\n"
    "      input.type = 'radio';\n"
    "      input.name = 'dparam';\n"
    "      input.setAttribute('oninput', 'radio(event)');\n"
    "      input.dataset.id = g.dataset.label;\n"
    "      input.checked = i == 0;\n"
    "      label.append(input, g.dataset.label);\n"
    "      form.insertBefore(label, before);\n"
    "      g.classList.toggle('hidden', i != 0);\n"
    "    });\n"
    "    form.insertBefore(document.createElement('br'), before);\n"
    "  }\n"
    "  fit(document.querySelectorAll('dl.params'));\n"
    "}\n"
    "function fit(lists) {\n"
    "  if (lists.length == 0) return;\n"
    "  const em = parseFloat(getComputedStyle(lists[0]).fontSize);\n"
    "  let dt = 4 * em, dd = 9 * em;\n"
    "  const cells = [];\n"
    "  for (const dl of lists) cells.push(...dl.querySelectorAll(':scope > dt:not(.hr), :scope > "
    "dd'));\n"
    "  for (const c of cells) c.style.width = 'max-content';\n"
    "  for (const c of cells) {\n"
    "    const w = Math.ceil(c.getBoundingClientRect().width) + 1;\n"
    "    if (c.tagName == 'DT') dt = Math.max(dt, w); else dd = Math.max(dd, w);\n"
    "  }\n"
    "  for (const c of cells) c.style.width = '';\n"
    "  for (const dl of lists)\n"
    "    dl.style.gridTemplateColumns = `repeat(auto-fill, ${dt}px minmax(${dd}px, 1fr))`;\n"
    "}\n"
    "function toggle(e) {\n"
    "  const t = e.target;\n"
    "  if (t.type != 'checkbox') return;\n"
    "  const f = getf(t);\n"
    "  const svg = f ? f.querySelector('svg') : null;\n"
    "  if (!svg) return;\n"
    "  let list = Array.from(svg.querySelectorAll('#' + CSS.escape(t.name)));\n"
    "  if (list.length == 0) list = Array.from(svg.getElementsByClassName(t.name));\n"
    "  for (const el of list) el.classList.toggle('hidden', !t.checked);\n"
    "}\n"
    "function radio(e) {\n"
    "  const t = e.target;\n"
    "  for (const g of getf(t).querySelectorAll('svg g.hscale'))\n"
    "    g.classList.toggle('hidden', g.dataset.label != t.dataset.id);\n"
    "}\n"
    "function copy(e) {\n"
    "  const svg = getf(e.target).querySelector('svg');\n"
    "  if (!svg) return;\n"
    "  const blob = new Blob([new XMLSerializer().serializeToString(svg)],\n"
    "                        { type: 'image/svg+xml' });\n"
    "  const url = URL.createObjectURL(blob);\n"
    "  const img = new Image();\n"
    "  img.onload = () => {\n"
    "    const c = document.createElement('canvas');\n"
    "    c.width = 1024;\n"
    "    c.height = 512;\n"
    "    const g = c.getContext('2d');\n"
    "    g.fillStyle = 'white';\n"
    "    g.fillRect(0, 0, c.width, c.height);\n"
    "    g.drawImage(img, 0, 0, c.width, c.height);\n"
    "    URL.revokeObjectURL(url);\n"
    "    c.toBlob(png => navigator.clipboard\n"
    "      .write([new ClipboardItem({ 'image/png': png, 'image/svg+xml': blob })])\n"
    "      .catch(() => navigator.clipboard.write([new ClipboardItem({ 'image/png': png "
    "})])));\n"
    "  };\n"
    "  img.src = url;\n"
    "}\n"
    "</script>\n"
    "</head>\n"
    "<body onload='init()' oninput='toggle(event)'>\n";

namespace {

// Builds a single report. It keeps references to the sources and a view of the covariance, so both
// have to live until compose() has returned. The write_... methods append to out_ at once, which
// makes the order of the calls the order of the page.
class ReportWriter {
public:
    ReportWriter(const ReportSources& s, span2d covariance)
        : s_(s), model_(s.model), values_(s.values), cov_(covariance) {
        // The flag asks for rounding and the formatter takes the opposite sense, so the test is
        // inverted here once for all values.
        keep_digits_ = (s.flags & RoundToErrors) == 0;
        // Areas are scaled by the size of the model's scale, so a negative scale does not turn
        // them negative. The sign is still needed for the spectrum estimate, which therefore reads
        // model_.scale itself.
        scale_ = std::fabs(model_.scale);
        f_ = nonresonant_factor(s.spectrum.document);
    }

    // Lays out the page from top to bottom. Call it once per writer: the last step moves the
    // buffer out, so a second call would not start from a defined text.
    std::string compose() {
        out_ += report_head_text;
        write_header();
        // Without a spectrum path the heading, the keyword list and the statistics are all left
        // out, not just the file name.
        if (!s_.spectrum_path.empty()) {
            std::u16string heading = message(50094) + u": " + std::u16string(s_.spectrum_path);
            if (s_.spectrum_file_edited) heading += u" — " + message(50192);
            heading2(heading);
            write_keyword_list(out_, s_.spectrum.document);
            heading2(message(50095));
            // The estimate is told the sign of the scale; a scale of exactly 0 counts as positive.
            write_keyword_list(out_,
                               spectrum_statistics_list(*s_.spectrum.estimate(model_.scale >= 0)));
        }
        write_model_heading();
        write_excluded_ranges();
        heading2(message(50034));
        // The status line needs a fit whose results hold, even when a text was handed in.
        if (s_.fit && !s_.status_text.empty()) paragraph(s_.status_text);
        if (s_.model_changed) paragraph(message(50170));
        if (s_.flags & MainFigure) write_main_figure();
        write_model_totals();
        if (s_.flags & SubspecSections) {
            // Counts the distributions met so far, apart from k. If sub-spectra 1 and 3 are
            // distributions, they are number 0 and 1 for the figure and statistics calls. The
            // section writer advances it by reference.
            std::size_t dist = 0;
            for (std::size_t k = 0; k < model_.subspecs.size(); ++k) write_subspec_section(k, dist);
        }
        if ((s_.flags & Expressions) && !model_.expressions.empty()) write_expressions();
        out_ += "  </body>\n</html>\n";
        // A member is not moved implicitly on return, so without std::move the whole report would
        // be copied.
        return std::move(out_);
    }

private:
    // The way into the buffer for wide text from the model, the files or the message table.
    // Appending to out_ directly is for fixed mark-up and formatted numbers, since nothing is
    // escaped there.
    void text(std::u16string_view t) { append_markup_text(out_, t); }

    // Joins value and error into one text, using the printf-like format for the digits and the
    // report-wide rounding choice.
    std::u16string value_error(double v, double e, std::u16string_view format) const {
        return format_value_error(v, e, format, keep_digits_);
    }

    // Value and error of a generated area expression; −1 without one.
    ValueWithError evaluate(const IExpr* e) const {
        // The −1 works as a mark for "nothing to show": the percentage is tested for >= 0, and an
        // area scaled by a positive factor stays negative and fails its test too.
        if (!e) return {-1, 0};
        return e->value_with_error(values_, cov_);
    }

    // Takes plain text; mark-up in t would show up as characters.
    void paragraph(std::u16string_view t) {
        out_ += "<p>";
        text(t);
        out_ += "</p>\n";
    }

    // Like paragraph(), for a heading whose whole content is plain text. The model heading mixes
    // text and literals and is put together by hand instead.
    void heading2(std::u16string_view t) {
        out_ += "<h2>";
        text(t);
        out_ += "</h2>\n";
    }

    // The time is the local time of composing, not of the fit. The open p elements need no end
    // tags, because HTML closes them at the next p and at the end of the header.
    void write_header() {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        out_ += fmt::format("<header>\n<p>{:04d}-{:02d}-{:02d} {:02d}:{:02d}\n<p>",
                            tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
        text(read_file_description());
        out_ += "\n</header>\n";
    }

    // The heading grows in steps: title, then path, then the file time if it can be read, then the
    // note about edits. All but the title depend on a model path, so an edited model without a
    // path gets no note.
    void write_model_heading() {
        out_ += "<h2>";
        text(message(50093));
        if (!s_.model_path.empty()) {
            out_ += ": ";
            text(s_.model_path);
            std::tm tm{};
            // Both conditions must hold before tm is used: the file has a readable time, and its
            // conversion to local time succeeded. Otherwise the bracketed time is left out and the
            // report goes on.
            if (const std::optional<std::time_t> t = model_time(); t && localtime_r(&*t, &tm))
                out_ += fmt::format(" ({}-{:02d}-{:02d} {:02d}:{:02d}:{:02d})", tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            if (s_.model_file_edited) {
                out_ += " — ";
                text(message(50191));
            }
        }
        out_ += "</h2>\n";
        // Entries handed in with the sources take precedence over those kept in the model.
        write_keyword_list(out_, s_.model_entries ? *s_.model_entries : model_.kept_entries);
    }

    // The model file's last-write time; nothing without a file.
    std::optional<std::time_t> model_time() const {
        // The error_code form reports a missing or unreadable file through ec instead of throwing,
        // so such a file costs the report just its time stamp.
        std::error_code ec;
        const auto t = std::filesystem::last_write_time(
            std::filesystem::path(std::u16string(s_.model_path)), ec);
        if (ec) return std::nullopt;
        // The file clock may count from another epoch than the system clock, so the time is
        // converted before it becomes a time_t.
        return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
    }

    // Writes one line for all ranges, or nothing when there are none, so that the label does not
    // stand alone.
    void write_excluded_ranges() {
        if (model_.xrange_count() == 0) return;
        out_ += "<p>";
        text(message(50096));
        out_ += ": ";
        for (std::size_t i = 0; i < model_.xrange_count(); ++i) {
            double from = 0, to = 0;
            model_.xrange(i, from, to);
            // The separator goes before the second and later ranges, as in "[1.000, 1.500];
            // [2.000, 3.000]".
            if (i > 0) out_ += "; ";
            out_ +=
                fmt::format("[{:.3f}, {:.3f}]", shown(from, number_place), shown(to, number_place));
        }
        out_ += "</p>\n";
    }

    // The common inputs of all figures. The result points at the sources and must not outlive
    // them. Normalising is not set here; the main figure adds it to its own copy, so the flag does
    // not reach the figures of the sections.
    PlotSources plot_sources() const {
        PlotSources ps;
        ps.set_model(&model_);
        ps.data = &s_.spectrum;
        ps.lock = s_.lock;
        ps.values = &values_;
        return ps;
    }

    // The name links the box to the figure: toggle() in the head script looks in the figure's svg
    // for elements with this id and, finding none, for elements with this class. It goes into a
    // quoted attribute unescaped, so pass plain identifiers; the label is escaped. The box starts
    // checked because init() and the style sheet leave these parts visible.
    void check_box(std::string_view name, std::u16string_view label) {
        out_ += "<label><input type='checkbox' name='";
        out_ += name;
        out_ += "' checked>";
        text(label);
        out_ += "</label>\n";
    }

    void copy_button() {
        // A button inside a form submits it by default, which would reload the page; type='button'
        // leaves just the click handler.
        out_ += "<button type='button' onclick='copy(event)'>";
        text(message(50101));
        out_ += "</button>\n";
    }

    // A figure's form: a check box per part it can hide (element name and
    // message id of the label), then the Copy button.
    struct PartBox {
        std::string_view name;
        std::uint32_t label;
    };
    // In a distribution figure init() later puts its radio buttons before the first child of this
    // form, so the form has to be there even if a figure had no boxes.
    void figure_form(std::initializer_list<PartBox> boxes) {
        out_ += "<form>\n";
        for (const PartBox& b : boxes) check_box(b.name, message(b.label));
        copy_button();
        out_ += "</form>\n";
    }

    void write_main_figure() {
        PlotSources ps = plot_sources();
        // Set before build(), which prepares the curves from ps; the SVG writer then gets the same
        // ps, so both work with one setting.
        ps.normalize = (s_.flags & NormalizedFigure) != 0;
        PlotData plot;
        plot.build(ps);
        // Must follow build(), so that the numbers of the fit replace those belonging to the curve
        // just built and the caption agrees with the fit.
        if (s_.fit) {
            plot.chi2 = s_.fit->chi2;
            plot.chi2_reduced = s_.fit->reduced_chi2;
            plot.chi2_sigma = s_.fit->spread();
        }
        out_ += "<figure>";
        write_main_svg(out_, ps, plot);
        figure_form({{"datadev", 50097}, {"subspec", 50099}, {"info", 50059}, {"xranges", 50096}});
        out_ += "</figure>\n";
    }

    // The area I and the normalised area In of entry k of the area
    // expressions (k = the sub-spectrum count: the whole model), each shown
    // when positive, or with zero_too also when zero.
    void write_areas(std::size_t k, int kind, bool zero_too) {
        // With zero_too an area of exactly 0 passes, a negative one still fails. A NaN fails both
        // comparisons and is left out.
        const auto shown = [zero_too](double v) { return v > 0 || (zero_too && v == 0); };
        const ValueWithError a = evaluate(expr_at(model_.area_exprs, k));
        // Value and error get the same factor. With a scale of 1000, an area of 2 ± 0.1 becomes
        // 2000 ± 100.
        if (shown(a.value * scale_))
            write_term(out_, kind, u"I",
                       value_error(a.value * scale_, a.error * scale_, u"%.0f") + u" imp×mm/s");
        const ValueWithError n = evaluate(expr_at(model_.area_baseline_exprs, k));
        // The normalised area is also divided by the nonresonant factor: 0.0004 at a scale of 1000
        // and a factor of 0.8 gives 0.0004 · 1000 / 0.8 = 0.5, written with "%.2f".
        if (shown(n.value * scale_ / f_))
            write_term(
                out_, kind, u"In",
                value_error(n.value * scale_ / f_, n.error * scale_ / f_, u"%.2f") + u" mm/s");
    }

    // Index subspecs.size() is one past the last sub-spectrum and selects the entry for the whole
    // model. Kind 1 puts each of the two areas on a row of its own.
    void write_model_totals() {
        out_ += "<dl class='params'>\n";
        write_areas(model_.subspecs.size(), 1, false);
        out_ += "</dl>\n";
    }

    // Writes one section: heading, totals and parameters in one list, then the extra graphs, the
    // distribution and the line list where the sub-spectrum has them. k is its index in the model;
    // dist is the running number of the next distribution and is advanced here.
    void write_subspec_section(std::size_t k, std::size_t& dist) {
        const SubModel& sub = *model_.subspecs[k];
        out_ += fmt::format("<h3>{}. ", k);
        std::u16string name = sub.subspec->name();
        // A null result means that the sub-spectrum offers no description; its name then stands
        // alone.
        if (const auto* d = side_interface<ISubSpecDesc>(sub.subspec)) {
            const std::u16string desc = d->description();
            if (!desc.empty()) name += u" (" + desc + u")";
        }
        text(name);
        // Sub-spectrum 0 has no line sample. The others get a short line whose class carries their
        // number, such as "sm2" for k = 2.
        if (k > 0)
            out_ += fmt::format(
                "<svg version='1.1' width='50' height='10' xmlns='http://www.w3.org/2000/svg'>\n"
                "<line class='smsample sm{}' x1='20%' y1='50%' x2='100%' y2='50%' />\n</svg>\n",
                k);
        out_ += "</h3>\n<dl class='params'>\n";
        write_subspec_totals(k);
        write_subspec_params(sub);
        out_ += "</dl>\n";
        // Tested first, so that a sub-spectrum without graphs leaves no empty figure with a Copy
        // button.
        if (model_.graph_count(k) > 0) {
            out_ += "<figure class='small'>";
            write_extra_graph_figure(k);
            out_ += "</figure>\n";
        }
        // The class "distribution" is what init() searches for to add the x-scale buttons. Figure
        // and statistics must both be written with the same dist, so the increment comes last.
        if (as_distribution(sub.subspec.get())) {
            out_ += "<figure class='small distribution'>";
            write_distribution_figure(dist);
            out_ += "</figure>\n";
            write_distribution_params(sub, dist);
            ++dist;
        }
        if (s_.flags & LineLists)
            if (const auto* li = side_interface<ILineInfo>(sub.subspec)) write_line_list(sub, *li);
    }

    // Opens the section's parameter list, which the caller has started and will close. The areas
    // use kind 0 to stay on the row of the percentage, and a zero area is shown here, unlike in
    // the model totals.
    void write_subspec_totals(std::size_t k) {
        const ValueWithError p = evaluate(expr_at(model_.area_percent_exprs, k));
        if (p.value >= 0) write_term(out_, 0, u"%I", value_error(p.value, p.error, u"%.1f") + u"%");
        write_areas(k, 0, true);
        if (const auto* b = side_interface<IBaseLine>(model_.subspecs[k]->subspec)) {
            write_term(out_, 1, u"N∞(v)", b->formula());
            // The deviation is asked for only when the model has a baseline; otherwise it is taken
            // as 0.
            const double sigma = model_.baseline() ? model_.baseline_n0_stddev(cov_) : 0.0;
            write_term(out_, 1, u"N∞",
                       b->levelName() + u"\u00A0=\u00A0" +
                           value_error(model_.baseline_n0(values_), sigma, u"%.0f") + u"\u00A0imp");
        }
    }

    // Follows the order given by paramGroups(), a list of parameter indices with separators
    // between the groups. kind carries the row break: a separator sets it to 1, and the next term
    // written uses it up.
    void write_subspec_params(const SubModel& sub) {
        int kind = 1;
        for (std::int64_t p : sub.subspec->paramGroups()) {
            // Tested before the range check, which could otherwise drop the separator as an index
            // out of range and lose the row break.
            if (p == param_group_separator) {
                kind = 1;
                continue;
            }
            // Indices outside the sub-spectrum are passed over. The negative test has to come
            // first, as the cast would turn −1 into a huge number. A pending row break survives
            // the skip.
            if (p < 0 || static_cast<std::size_t>(p) >= sub.param_count) continue;
            const auto pi = static_cast<std::size_t>(p);
            const ParamDesc& d = sub.subspec->paramDesc(pi);
            const double e = model_.param_stddev(sub, pi, values_, cov_);
            // pi counts within the sub-spectrum, values_ over the whole model: with first_param 5,
            // parameter 2 is values_[7].
            std::u16string t = value_error(values_[sub.first_param + pi], e, d.format_view());
            // A linked parameter shows its value and then what it is tied to, as the factor
            // followed by the name of the other side.
            if (const ParamLink& link = sub.links.at(pi); !link.is_free())
                t += u" = " + link_factor_text(link.factor) + model_.link_text(sub, pi);
            write_term(out_, kind, d.name_view(), t);
            kind = 0;
        }
    }

    // n counts distributions, not sub-spectra. The box names have to match the ids or classes in
    // the SVG just written.
    void write_distribution_figure(std::size_t n) {
        write_distribution_svg(out_, plot_sources(), cov_, n);
        figure_form({{"datadev", 50098}, {"elabel", 50059}, {"dranges", 50064}, {"weight", 50065}});
    }

    void write_extra_graph_figure(std::size_t k) {
        write_extra_graph_svg(out_, plot_sources(), cov_, k);
        out_ += "<form>\n";
        const std::size_t c = model_.graph_count(k);
        for (std::size_t i = 0; i < c; ++i) {
            std::u16string axis, title;
            model_.graph_titles(k, i, axis, title);
            // The name joins the graph's index and the count: graph 1 of 3 gives "egraph13". A
            // graph without a title gets no box, as there would be nothing to label it with, and
            // so cannot be hidden.
            if (!title.empty()) check_box(fmt::format("egraph{}{}", i, c), title);
        }
        copy_button();
        out_ += "</form>\n";
    }

    // Lists the statistics range by range, the whole distribution first. n must be the number the
    // figure was drawn with.
    void write_distribution_params(const SubModel& sub, std::size_t n) {
        const PointRanges ranges = statistics_ranges(*as_distribution(sub.subspec.get()));
        out_ += "<dl class='params'>\n";
        int kind = 1;
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            // The rule spans all columns through the class "hr", so the next term starts a new row
            // whatever its kind. fit() leaves such cells out when it measures column widths.
            if (r > 0) out_ += "<dt class='nl hr'><hr>\n";
            for (const DistStat& st : distribution_statistics(model_, n, ranges[r].first,
                                                              ranges[r].second, values_, cov_)) {
                // Has to precede the NaN test: if the first statistic of a group has no value, the
                // row break stays pending and goes to the next one that is written.
                if (st.group_start) kind = 1;
                if (std::isnan(st.value)) continue;
                write_term(out_, kind, st.name, value_error(st.value, st.stddev, st.format));
                kind = 0;
            }
        }
        out_ += "</dl>\n";
    }

    // The lines are computed from the sub-spectrum's own slice of the values and its block of the
    // covariance, not from the model-wide arrays.
    void write_line_list(const SubModel& sub, const ILineInfo& li) {
        const std::vector<LineInfo> lines =
            li.lineInfo(own_params(sub, values_), covariance_block(cov_, sub));
        out_ += "<dl class='params'>\n";
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const LineInfo& l = lines[j];
            // Lines are numbered from 1 in superscript, so the first entry gives "I⁽¹⁾", "v⁽¹⁾"
            // and "Γ⁽¹⁾". The intensity has kind 1, which gives each line its own row.
            auto name = [&](std::u16string_view symbol) {
                return std::u16string(symbol) + to_superscript(fmt::format(u"({})", j + 1));
            };
            write_term(out_, 1, name(u"I"), value_error(l.intensity, l.intensity_error, u"%.3f"));
            write_term(out_, 0, name(u"v"), value_error(l.position, l.position_error, u"%.3f"));
            write_term(out_, 0, name(u"Γ"), value_error(l.width, l.width_error, u"%.3f"));
        }
        out_ += "</dl>\n";
    }

    void write_expressions() {
        out_ += "<h3>Expressions</h3>\n<dl class='expr'>\n";
        // Evaluated together: a chain of expressions runs each once.
        const std::vector<ValueWithError> values = model_.expression_values(values_, cov_);
        // values is indexed like expressions, including those that did not compile, so k serves
        // both.
        for (std::size_t k = 0; k < model_.expressions.size(); ++k) {
            const ModelExpression& e = model_.expressions[k];
            out_ += "<dt>";
            text(e.name);
            out_ += "<dd>";
            text(model_.render_expression(e.text));
            // The third cell is written even when the expression did not compile. The list is a
            // grid of three columns, and a missing cell would shift all later rows.
            out_ += "<dd>";
            if (e.compiled) text(value_error(values[k].value, values[k].error, u"%.5g"));
            out_ += '\n';
        }
        out_ += "</dl>\n";
    }

    const ReportSources& s_;
    const SpectrumModel& model_;
    const std::vector<double>& values_;
    // A view without ownership; the CovarianceView in compose_html_report() keeps the numbers
    // alive.
    span2d cov_;
    bool keep_digits_ = true;
    double scale_ = 1;
    // Divisor of the normalised areas, in (0, 1], so dividing by it is defined.
    double f_ = 1;
    std::string out_;
};

}  // namespace

// Writes name and value as a dt and dd pair. The end tags are left out, since HTML ends both at
// the next dt or dd or with the list. For example "XBmax" with kind 0 becomes a dt of class "over"
// holding "B" and "max" as a subscript.
void write_term(std::string& out, int kind, std::u16string_view name, std::u16string_view text) {
    std::string cls = kind == 1 ? " nl" : "";
    // Removed before the suffix search, so an overlined name can still get a subscript.
    if (!name.empty() && name[0] == u'X') {
        cls += " over";
        name.remove_prefix(1);
    }
    out += "<dt";
    if (!cls.empty()) out += fmt::format(" class='{}'", cls);
    out += '>';
    bool split = false;
    for (std::u16string_view suffix : {u"FWHM", u"CHM", u"max", u"L", u"R"}) {
        // The name must be longer than the suffix: a parameter called just "L" stays as it is
        // instead of becoming a subscript to nothing. No more than one suffix is split off.
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            append_markup_text(out, name.substr(0, name.size() - suffix.size()));
            out += "<sub>";
            append_markup_text(out, suffix);
            out += "</sub>";
            split = true;
            break;
        }
    }
    if (!split) append_markup_text(out, name);
    out += "<dd>";
    append_markup_text(out, text);
    out += '\n';
}

// Hidden entries are skipped; if all are hidden, or the list is empty, an empty dl remains.
void write_keyword_list(std::string& out, const KWList& list) {
    out += "<dl class='kw'>\n";
    for (const KWEntry& e : list)
        if ((e.second.flags & KW_HIDDEN) == 0) write_term(out, 0, e.first, e.second.value);
    out += "</dl>\n";
}

std::string compose_html_report(const ReportSources& s) {
    // Comes first because the writer indexes the values by model parameter without checking again.
    check_values_fit(s.model, s.values);
    // Named, not a temporary inside a helper: it may own the zero matrix that the writer looks at
    // until compose() returns.
    const CovarianceView cov(s.covariance, s.model.param_count());
    return ReportWriter(s, cov.view()).compose();
}

void write_html_report(const std::filesystem::path& path, const ReportSources& sources) {
    // The report is complete before the file function is called, so an exception while composing
    // leaves the target untouched.
    write_file_replacing(path, compose_html_report(sources));
}

}  // namespace ost
