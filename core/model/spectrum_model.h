// SpectrumModel: the model of one measured spectrum.
//
// An ordered list of sub-spectra (a baseline, when present, first), one link
// per parameter that ties it to another parameter or to a named expression,
// the named expressions, the excluded x ranges, a colour per sub-spectrum
// and a cached dependency graph. The model curve is
//
//     M(x) = B(x) + scale · Σ S_k(x),
//
// baselines entering with weight 1, everything else with the signed scale.
// The parameter values, bounds and flags are not part of the model: the
// document owns them and hands them in, indexed by global parameter number
// (a sub-spectrum's first_param plus the parameter's index within it).
//
// Copies share their SubModel entries (links and colours), so the owner
// stops any evaluation on a copy before it edits the original. A fit, and
// any snapshot that must outlive later edits, takes a detached_copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/container/flat_set.hpp>

#include "core/expr/expression.h"
#include "core/model/dependency_graph.h"
#include "core/model/model_interfaces.h"
#include "core/numeric/span2d.h"
#include "core/subspec/sub_spec.h"
#include "core/text/keyword_document.h"

namespace ost {

class IExpr;
class KeywordEditResult;
struct ValueWithError;
class SpectrumModel;
struct Isotope;

// Groups of line positions of one sub-spectrum, for the stick diagram.
class ILinePosModel {
public:
    virtual ~ILinePosModel() = default;
    virtual LinePosGroups line_positions(std::size_t subspec,
                                         std::span<const double> params) const = 0;
};

// A parameter's link: value = factor × source. A new or reset link is free.
struct ParamLink {
    LinkSource source;
    double factor = 1.0;

    bool is_free() const { return source.index() == 0; }
    const ParamRef* param_source() const { return std::get_if<ParamRef>(&source); }
    const std::size_t* expression_source() const { return std::get_if<std::size_t>(&source); }
};

// A distribution linked as a whole: every point follows the same point of
// the distribution at `position`, times `factor`.
struct DistLink {
    std::size_t position = 0;
    double factor = 1.0;
};

// One sub-spectrum of a model.
struct SubModel {
    // Never replaced: an entry for another sub-spectrum is a new entry.
    const SubSpecPtr subspec;
    std::size_t first_param = 0;
    std::size_t position = 0;
    std::size_t param_count = 0;
    // For a distribution the index of its first point intensity.
    std::size_t shape_param_count = 0;
    std::uint32_t color = 0;  // 0x00BBGGRR
    std::vector<ParamLink> links;
    // What every evaluation asks of subspec, found once.
    bool baseline = false;
    const ISubSpecSelectedDerivs* selected_derivs = nullptr;

    SubModel(SubSpecPtr s, std::uint32_t color);
    // `entry` around `s`, a sub-spectrum with the same parameters.
    SubModel(const SubModel& entry, SubSpecPtr s);
    SubModel(const SubModel&) = default;

    bool is_distribution() const;
    // Points of a distribution; 0 for any other sub-spectrum.
    std::size_t point_count() const;
    std::optional<DistLink> dist_link() const;
    // Throws "Invalid dist link reference" or "Distribution is not linked".
    DistLink dist_link_source() const;
    // Global indices of the area parameters.
    std::vector<std::size_t> aa_params() const;
};
using SubModelPtr = std::shared_ptr<SubModel>;

// Macro name -> text: the model's named expressions and the variables its
// sub-spectra export.
using MacroTable = std::map<std::u16string, std::u16string, std::less<>>;

// What compiling a text against a model needs (parameter names, isotope
// constants, macros), prepared once for many texts. Valid while the model's
// sub-spectra, parameter names, isotope and expression texts stay as they
// were.
//
// A named expression that texts read is compiled once per context, and its
// readers call that compiled form instead of compiling its text again, with
// the same values and messages as compiling the expanded text.
class ModelCompileContext {
public:
    explicit ModelCompileContext(const SpectrumModel& model);
    ~ModelCompileContext();
    ModelCompileContext(const ModelCompileContext&) = delete;
    ModelCompileContext& operator=(const ModelCompileContext&) = delete;

    Expression::CompileResult compile(std::u16string_view text) const;
    // The text of a named expression: when it is the one "<name>" reads,
    // the compiled form its readers share.
    Expression::CompileResult compile(std::u16string_view name, std::u16string_view text) const;
    // The same without the message, or null: a text that reads a failed
    // expression or a cycle fails at once, and the expanded programs of
    // texts that cannot call their callees stop at a budget of characters
    // for the whole context (beyond it they do not compile), so that no
    // model compiles in time or memory that grows with the square of its
    // expressions.
    std::shared_ptr<IExpr> compile_named(std::u16string_view name, std::u16string_view text) const;

private:
    struct Shared;
    Expression::CompileResult compile_expanded(std::u16string_view text) const;

    Expression::Symbols symbols_;
    MacroTable macros_;
    std::unique_ptr<Shared> shared_;
};

// The parameters a compiled form reads, ascending: the form's own list,
// shared, not copied, and only indexed when first read (each link of a
// chain of expressions reads one list longer than the last).
class ReadParams {
public:
    ReadParams() = default;
    explicit ReadParams(std::shared_ptr<const IExpr> form);
    std::span<const std::size_t> list() const;
    const std::size_t* begin() const { return list().data(); }
    const std::size_t* end() const { return list().data() + list().size(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return size() == 0; }

private:
    std::shared_ptr<const IExpr> form_;  // a compiled program
    std::vector<std::size_t> own_;       // the list of any other form
};

// A named or generated expression; copies share the compiled form.
struct ModelExpression {
    std::u16string name;
    std::u16string text;
    std::shared_ptr<IExpr> compiled;
    ReadParams read_params;

    ModelExpression() = default;
    // Compiles at once against the model.
    ModelExpression(std::u16string name, std::u16string text, const SpectrumModel& model);

    // On failure the compiled form and the read parameters are emptied.
    void compile(const SpectrumModel& model);
    void compile(const ModelCompileContext& context);
    void remap_components(const SpectrumModel& model, const std::vector<std::uint64_t>& table);
};

enum class LinkKind : std::uint8_t { free = 0, param = 1, expression = 2 };

// One link as the document keeps it in its change records.
struct LinkDesc {
    LinkSource source;
    LinkKind kind = LinkKind::free;
    std::size_t position = 0;
    std::size_t param = 0;
    double factor = 1.0;
};

// Palette of sub-spectrum colours; grey for baselines and free variables.
inline constexpr std::uint32_t subspec_grey = 0xC0C0C0;
std::size_t subspec_palette_size();
// Entry i, entry 0 for i out of range.
std::uint32_t subspec_palette_color(std::size_t i);
boost::container::flat_set<std::uint32_t> used_subspec_colors(const std::vector<SubModelPtr>& list);
// The first unused palette colour, or a random one when all are in use.
std::uint32_t choose_subspec_color(const std::vector<SubModelPtr>& list);
// The same from the colours in use, kept by a caller that adds many.
std::uint32_t choose_subspec_color(const boost::container::flat_set<std::uint32_t>& used);

// IAutoBaseLine::setN0; throws "SubSpec is not an auto baseline, can't set N0".
void set_auto_baseline_n0(ISubSpec& subspec, double level);

// Inserts count copies of value before pos (pos may equal the length).
void insert_elements(std::vector<double>& v, std::size_t pos, std::size_t count, double value);

// The text shown before the source of a link: "" for 1, else "2×", "1.250×".
std::u16string link_factor_text(double factor);

class SpectrumModel : public IModel,
                      public IModelWithBaseline,
                      public IModelWithXRanges,
                      public IModelWithArea,
                      public IDepVars,
                      public ILinePosModel,
                      public ISubSpecRange,
                      public IDistParams,
                      public IModelWithEG,
                      public Colors::ISubSpColor,
                      public IModelSelectedDerivs {
public:
    // What a compile may name: nothing, a model's parameters (and macros,
    // isotope constants), one sub-spectrum's parameters ("[0:name]"), or a
    // list of variable names. A null pointer counts as nothing.
    using Scope = std::variant<std::monostate, const SpectrumModel*, const ISubSpec*,
                               const std::vector<std::u16string>*>;

    std::vector<SubModelPtr> subspecs;
    // Negative: absorption. Its magnitude is the area estimate.
    double scale = -1.0;
    // Baseline level estimate handed to automatic baselines.
    double N0 = 0;
    std::vector<XRange> xranges;  // sorted by from, disjoint
    std::vector<ModelExpression> expressions;
    std::vector<ModelExpression> area_exprs;
    std::vector<ModelExpression> area_percent_exprs;
    std::vector<ModelExpression> area_baseline_exprs;
    // The entries of the document the model was read from.
    KWList kept_entries;
    const Isotope* isotope = nullptr;

    SpectrumModel();
    SpectrumModel(const SpectrumModel& other);
    SpectrumModel(SpectrumModel&& other);
    SpectrumModel& operator=(const SpectrumModel& other);
    SpectrumModel& operator=(SpectrumModel&& other) noexcept;
    ~SpectrumModel() override;

    // A copy that shares nothing a later edit of this model can reach: its
    // own SubModel entries (links, colours) and its own sub-spectra, cloned
    // with their settings. Compiled expressions, which no edit changes, stay
    // shared. Throws std::runtime_error when a sub-spectrum's settings do
    // not read back.
    SpectrumModel detached_copy() const;

    // Renumbers first_param and position, re-reads the counts and resizes
    // the links of every entry.
    void renumber();

    // ---- IModel
    std::size_t param_count() const override { return param_count_; }
    void calc_component(std::size_t subspec, std::size_t point, std::span<const double> x,
                        std::span<const double> params, std::span<double> out) const override;
    void calc_subspec(std::size_t subspec, std::span<const double> x,
                      std::span<const double> params, std::span<double> out) const override;
    void calc_derivs(std::span<const double> x, std::span<const double> params,
                     std::span<const std::vector<double>> expr_gradients, std::span<double> values,
                     JacobianView derivs) const override;
    void calc(std::span<const double> x, std::span<const double> params,
              std::span<double> out) const override;
    // Evaluates every sub-spectrum once for the curve and all the
    // sub-spectra's curves.
    void calc_with_subspecs(std::span<const double> x, std::span<const double> params,
                            std::span<double> out, std::span<const std::size_t> subspecs,
                            std::span<const std::span<double>> curves) const override;
    bool has_subspectra() const override { return !subspecs.empty(); }
    bool is_emission() const override { return !(scale < 0); }
    std::size_t subspec_count() const override { return subspecs.size(); }
    bool is_spectral(std::size_t subspec) const override;
    bool select_dist_var(std::size_t subspec, std::size_t param) override;

    // ---- IModelSelectedDerivs
    void calc_selected_derivs(std::span<const double> x, std::span<const double> params,
                              std::span<const std::vector<double>> expr_gradients,
                              std::span<const bool> selected, std::span<double> values,
                              JacobianView derivs,
                              std::span<const double> row_weights) const override;

    // Chunk evaluation of calc and calc_subspec: parallel when allowed.
    // Exposed so that the two paths can be compared.
    void calc_chunked(std::span<const double> x, std::span<const double> params,
                      std::span<double> out, bool parallel) const;

    // ---- Dependency graph
    DepMap graph_map() const;
    GraphBuildResult build_graph() const;
    // The cache, rebuilt first when stale.
    const DependencyGraph& dependency_graph() const;
    void invalidate_graph() { graph_->invalidate(); }
    // Every node that depends on `node`, directly or through a chain.
    boost::container::flat_set<DepNode> dependents_of(const DepNode& node) const;
    // A cycle through `node` as "a, b, a" (node texts), or empty.
    std::u16string cycle_through(const DepNode& node) const;
    // The cycle that a link of `node` to `source`, in place of what `node`
    // follows now, would close, as cycle_through names it once the link is
    // made; empty when it closes none or `node` is on a cycle already.
    std::u16string cycle_closed_by(const DepNode& node, const DepNode& source) const;
    // Throws "Invalid variable index".
    bool is_param_referenced(std::size_t global_index) const;
    // Drops the compiled forms of the expressions on a cycle; their names.
    std::optional<std::u16string> break_expression_cycles();

    // ---- IDepVars
    std::vector<bool> dependent_mask() const override;
    void update_dependents(std::span<double> params) override;
    void update_dependents_with_derivs(std::span<double> params,
                                       std::span<std::vector<double>> gradients) override;
    std::size_t expression_count() const override { return expressions.size(); }
    std::u16string dependency_cycle() const override;

    // ---- IModelWithBaseline
    void normalize_to_baseline(std::span<const double> x, std::span<const double> params,
                               std::span<double> values) const override;
    double baseline_n0(std::span<const double> params) const override;
    double baseline_n0_stddev(span2d covariance) const override;
    bool calc_baseline(std::span<const double> x, std::span<const double> params,
                       std::span<double> out) const override;
    bool can_normalize(bool flag) const override;

    // ---- IModelWithXRanges
    std::size_t xrange_count() const override { return xranges.size(); }
    void xrange(std::size_t index, double& from, double& to) const override;

    // ---- IModelWithArea: −1 when the total has no compiled form.
    double total_area(std::span<const double> params) const override;

    // ---- ILinePosModel
    LinePosGroups line_positions(std::size_t subspec,
                                 std::span<const double> params) const override;

    // ---- ISubSpecRange: (+∞, −∞) widened by every sub-spectrum range.
    std::pair<double, double> range(std::span<const double> params) const override;

    // ---- IDistParams
    std::size_t dist_count() const override;
    std::vector<DistBlock> dist_blocks() const override;
    DistValues dist_sigma(std::size_t n, const SpectrumEstimate& estimate) const override;
    std::vector<DistValues> all_dist_sigmas(const SpectrumEstimate& estimate) const override;
    DistValues dist_weights(std::size_t n) const override;
    DistVarRange dist_var_range(std::size_t n, std::span<const double> params) const override;
    std::size_t dist_submodel_index(std::size_t n) const override;
    PointRanges dist_point_ranges(std::size_t n) const override;
    DistVarRangeList dist_var_ranges(std::size_t n, std::span<const double> params) const override;
    // The n-th distribution of the list, or null.
    SubModel* nth_distribution(std::size_t n) const;

    // ---- IModelWithEG
    std::size_t graph_count(std::size_t subspec) const override;
    std::u16string graph_note(std::size_t subspec, std::span<const double> params) const override;
    void graph_with_errors(std::size_t subspec, std::size_t graph, std::span<const double> params,
                           span2d covariance, std::vector<double>& x, std::vector<double>& y,
                           std::vector<double>& errors) const override;
    void graph(std::size_t subspec, std::size_t graph, std::span<const double> params,
               std::vector<double>& x, std::vector<double>& y) const override;
    void graph_titles(std::size_t subspec, std::size_t graph, std::u16string& axis_label,
                      std::u16string& title) const override;

    // ---- Colors::ISubSpColor
    std::uint32_t subspec_color(std::size_t subspec) const override;

    // ---- Edits of the sub-spectrum list
    // Throws "Baseline can't be added after the model is populated".
    void append_subspec(SubSpecPtr subspec);
    void insert_subspec(std::size_t position, SubSpecPtr subspec);
    // insert_subspec of each at the end, the generated texts rebuilt once;
    // the caller compiles the named expressions again.
    void append_subspecs(const std::vector<SubSpecPtr>& list);
    void remove_subspec(std::size_t position);
    void move_subspec(std::size_t from, std::size_t to);
    // Renumbers parameter link sources through old -> new positions; a
    // source without a new position makes the link free with factor 0.
    void remap_links(const std::vector<std::uint64_t>& table);
    // Renumbers the parameter references of every named expression, then
    // compiles them all against the new texts.
    void remap_expressions(const std::vector<std::uint64_t>& table);
    // Frees (keeping the factor) every link to an expression without a compiled form.
    void reset_uncompiled_expression_links();
    void compile_all_expressions();

    // ---- Edits of named expressions. "<name>" reads the last expression of
    // that name, so each edit compiles the texts again that it may change.
    // Insert and move leave links to texts that stop compiling to the
    // caller; replace frees them.
    void insert_expression(std::size_t index, std::u16string name, std::u16string text);
    void replace_expression(std::size_t index, std::u16string name, std::u16string text);
    void move_expression(std::size_t from, std::size_t to);

    // ---- Excluded ranges
    void remove_xrange(double from, double to);
    void normalize_xranges();

    // ---- Distributions
    void link_distribution(std::size_t source, std::size_t target, double factor);
    void unlink_distribution(std::size_t position);
    bool lock_distribution_shape(std::size_t position, std::span<const double> values);
    void resize_distribution(std::size_t position, std::size_t n, std::span<const double> values,
                             std::vector<double>* out_values, std::vector<double>* lower,
                             std::vector<double>* upper, std::vector<std::uint8_t>* flags);
    void resize_linked_distributions(SubModel& source, std::size_t n, std::vector<double>& values,
                                     std::vector<double>* lower, std::vector<double>* upper,
                                     std::vector<std::uint8_t>* flags);
    void resize_distribution_points(SubModel& dist, std::size_t n, std::vector<double>& values,
                                    std::vector<double>* lower, std::vector<double>* upper,
                                    std::vector<std::uint8_t>* flags);

    // ---- Estimates and baseline level
    void apply_estimates(double area, double level);
    void reset_baseline_level(double level, std::span<double> values);

    // ---- Queries
    // Throws "Invalid variable index".
    SubModel& submodel_of_param(std::size_t global_index) const;
    double param_stddev(const SubModel& sub, std::size_t param, std::span<const double> params,
                        span2d covariance) const;
    std::vector<std::size_t> aa_params() const;
    std::vector<LinkDesc> links_of_submodel(const SubModel& sub) const;
    // The baseline at position 0, or null.
    const SubModel* baseline() const;

    // ---- Named expressions and macros
    static Expression::CompileResult compile_expression(std::u16string_view text, Scope scope);
    // The program text compiled in place of text: macro definitions first.
    std::u16string expand_macros(std::u16string_view text) const;
    MacroTable macro_table() const;
    void rebuild_area_expressions();
    // The text of area_percent_exprs[i], A_i*100/(T); empty for an empty entry.
    std::u16string area_percent_text(std::size_t i) const;
    std::u16string render_expression(std::u16string_view text) const;
    std::u16string expression_display_text(std::size_t index) const;
    // Every named expression's value (NaN without a compiled form), with
    // its error when the covariance has data (core/expr/compiled_expr.h):
    // each runs once, however many others read it.
    std::vector<ValueWithError> expression_values(std::span<const double> params,
                                                  span2d covariance = {}) const;

    // ---- Model files (model_file.h). Vectors: values, flag bytes, lower
    // and upper bounds by global parameter index. A failed read leaves the
    // model and the vectors as they were.
    // A model whose links or expressions form a cycle is read as it stands
    // (nothing is lost), and the nodes of the cycle are returned for the
    // user's message ("Cyclic dependecy: %1"): none of its dependents can be
    // evaluated until the cycle is broken.
    // Without generated, the area lists are left empty: for a caller that
    // appends the file's parts to another model and generates them there.
    std::optional<std::u16string> load(const std::filesystem::path& path,
                                       std::vector<double>& values,
                                       std::vector<std::uint8_t>& flags, std::vector<double>& lower,
                                       std::vector<double>& upper, bool generated = true);
    std::optional<std::u16string> load_text(std::u16string_view text, std::vector<double>& values,
                                            std::vector<std::uint8_t>& flags,
                                            std::vector<double>& lower, std::vector<double>& upper);
    void parse_model_file(KWList& list, std::vector<double>& values,
                          std::vector<std::uint8_t>& flags, std::vector<double>& lower,
                          std::vector<double>& upper);
    // The read of parse_model_file into an empty scratch model and empty
    // vectors; this model lends its N0, scale and isotope and is not changed.
    // Without generated, the area lists are left empty.
    void read_model_entries(KWList& list, SpectrumModel& out, std::vector<double>& values,
                            std::vector<std::uint8_t>& flags, std::vector<double>& lower,
                            std::vector<double>& upper, bool generated = true) const;
    // Reads list into scratch storage and takes it over with its entries:
    // on any failure nothing changes. Returns the text of a cycle.
    std::optional<std::u16string> take_model_entries(KWList list, std::vector<double>& values,
                                                     std::vector<std::uint8_t>& flags,
                                                     std::vector<double>& lower,
                                                     std::vector<double>& upper,
                                                     bool generated = true);
    // Throws for a model without a sub-spectrum, which would not open again.
    void save(const std::filesystem::path& path, std::span<const double> values,
              std::span<const std::uint8_t> flags, std::span<const double> lower,
              std::span<const double> upper);
    // The bytes save writes, its entries written into kept_entries; throws
    // as save does, before anything is written.
    std::string file_bytes(std::span<const double> values, std::span<const std::uint8_t> flags,
                           std::span<const double> lower, std::span<const double> upper);
    // Throws, leaving kept_entries unchanged, when a name would not read back.
    void write_model_entries(std::span<const double> values, std::span<const std::uint8_t> flags,
                             std::span<const double> lower, std::span<const double> upper);
    KeywordEditResult edit_as_keywords(const std::function<bool(KWList&)>& edit,
                                       std::vector<double>& values,
                                       std::vector<std::uint8_t>& flags, std::vector<double>& lower,
                                       std::vector<double>& upper);
    void append_expression(std::u16string name, std::u16string text);
    std::u16string expression_text(std::size_t index) const;
    std::u16string link_source_text(const ParamLink& link) const;
    std::u16string link_text(const SubModel& sub, std::size_t param) const;
    std::u16string param_ref_text(const SubModel& sub, std::size_t param) const;
    std::u16string node_text(const DepNode& node) const;

private:
    void calc_chunk(std::size_t begin, std::size_t end, std::span<const double> x,
                    std::span<const double> params, double* scratch, std::span<double> out,
                    std::size_t only) const;
    void run_chunks(std::span<const double> x, std::span<const double> params,
                    std::span<double> out, std::size_t only, bool parallel) const;
    // calc_with_subspecs on x[begin, end); `scratch` and `baselines` hold
    // one value per point of x.
    void curves_chunk(std::size_t begin, std::size_t end, std::span<const double> x,
                      std::span<const double> params, double* scratch, double* baselines,
                      std::span<double> out, std::span<const std::size_t> wanted,
                      std::span<const std::span<double>> curves) const;
    double weight_of(const SubModel& sub) const;
    // calc_derivs for the columns flagged in `selected` and those of linked
    // parameters, or for all without; other columns are left as they are.
    // `compact` (only for a model without linked parameters) gives the
    // selected parameters adjacent columns, in order, instead of their own.
    // `row_weights` (only for a model without linked parameters, or null)
    // multiplies row i's partials by row_weights[i].
    void derivs(std::span<const double> x, std::span<const double> params,
                std::span<const std::vector<double>> expr_gradients, const bool* selected,
                bool compact, std::span<double> values, JacobianView J,
                const double* row_weights = nullptr) const;
    void update_dependents_impl(std::span<double> params, std::span<std::vector<double>> gradients);
    // The node texts of a cycle as a build gives it, joined by ", ".
    std::u16string cycle_text(std::vector<DepNode> nodes) const;
    // The node texts joined by ", ".
    std::u16string nodes_text(std::span<const DepNode> nodes) const;

    std::size_t param_count_ = 0;
    std::unique_ptr<DependencyGraph> graph_;
};

// The span of one sub-spectrum's own parameters.
inline std::span<const double> own_params(const SubModel& sub, std::span<const double> params) {
    return params.subspan(sub.first_param, sub.param_count);
}

// The block of a covariance over all parameters that belongs to one
// sub-spectrum's own parameters; an empty covariance as it is.
inline span2d covariance_block(span2d cov, const SubModel& sub) {
    if (cov.data == nullptr) return cov;
    return {cov.data + sub.first_param * cov.stride + sub.first_param, cov.stride, sub.param_count,
            sub.param_count};
}

}  // namespace ost
