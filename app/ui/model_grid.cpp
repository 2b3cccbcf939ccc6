/*
 * Shows a model as grid rows and turns edits of them into document changes. Sub-spectra come first
 * and named expressions after them, so row numbers at or beyond the sub-spectrum count are
 * expression indices offset by it; shape parameter k sits in column k + 3. Cells keep no text
 * here: text, images and colours are worked out from the document when asked for. Edits go to the
 * document first, then the grid redraws, then a code is sent to the sink. A wheel roll changes the
 * document at once and is remembered as a preview, which the next roll, a commit or a cancel
 * withdraws before doing anything else.
 */
#include "app/ui/model_grid.h"

#include <fmt/format.h>
#include <QHeaderView>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "app/document/model_state.h"
#include "app/platform/clipboard.h"
#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/platform/ui_helpers.h"
#include "app/ui/d2d_window.h"
#include "core/expr/compiled_expr.h"
#include "core/text/message_texts.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

std::u16string widen(const std::string& s) { return from_utf8(s); }

}  // namespace

CModelGrid::CModelGrid(ModelState& doc, Values values, int control_id, INotifySink& sink,
                       QWidget* parent)
    : CGrid(control_id, &sink, parent), doc_(doc), committed_(values == Values::committed) {
    // The editing and show_errors bits start off. Until the owner sets editing, nothing can be
    // typed, cut or pasted, even in the committed grid.
    options = round_results | (committed_ ? editable : results);
    // Without a parent the DPI is taken from the grid itself. Below 130 the lock images are 16
    // pixels, from 130 up they are 32.
    const int size = get_dpi_for_window(parent ? parent : this) < 130 ? 16 : 32;
    SetImages(padlock_images(size), size);
    setAcceptDrops(committed_);
    viewport()->setAcceptDrops(committed_);
}

CModelGrid::~CModelGrid() = default;

const std::vector<double>& CModelGrid::Values_() const {
    return committed_ ? doc_.values : doc_.displayed_values();
}

// The sign is tested before the cast, since a negative row would turn into a huge unsigned index.
const SubModel* CModelGrid::SubOfRow(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= doc_.model.subspecs.size()) return nullptr;
    return doc_.model.subspecs[static_cast<std::size_t>(row)].get();
}

// The link list may be shorter than the parameter list; a parameter beyond its end counts as free.
bool CModelGrid::IsLinked(const SubModel& sub, std::size_t k) const {
    return k < sub.links.size() && !sub.links[k].is_free();
}

// k is written before the last test, so it may hold an index even when null is returned; use it
// only with a non-null result. Column 5, for instance, gives k = 2.
const SubModel* CModelGrid::OwnParamCell(int row, int column, std::size_t& k) const {
    if (column < 3) return nullptr;
    const SubModel* s = SubOfRow(row);
    if (!s) return nullptr;
    k = static_cast<std::size_t>(column) - 3;
    if (k >= s->subspec->shapeParamCount() || IsLinked(*s, k)) return nullptr;
    return s;
}

bool CModelGrid::ValuesEditable() const { return committed_ && (options & editing); }

void CModelGrid::Send(std::uint32_t code, int item, int sub_item, QPoint point) {
    Notify n;
    n.code = code;
    n.item = item;
    n.sub_item = sub_item;
    n.point = point;
    SendNotify(n);
}

// ---- Refresh

void CModelGrid::Refresh(bool rows_rebuilt) {
    expression_values_.valid = false;
    setUpdatesEnabled(false);
    // With the rows unchanged, sizing starts at column 2: values may have new widths, while the
    // number and name columns keep theirs. A rebuilt or formerly empty grid is sized from column
    // 0.
    int first_auto = rows_rebuilt || GetItemCount() == 0 ? 0 : 2;
    const std::size_t rows = doc_.model.subspecs.size() + doc_.model.expressions.size();
    std::size_t needed = 0;
    // A model without rows needs no columns, so the loops below remove them all. With rows, the
    // sub-spectrum with the most shape parameters decides: 4 of them make 7 columns, headed №, the
    // model title, I, 2, 3, 4, 5. Expressions alone make 3.
    if (rows > 0) {
        std::size_t widest = 0;
        for (const SubModelPtr& s : doc_.model.subspecs)
            widest = std::max(widest, s->subspec->shapeParamCount());
        needed = 3 + widest;
    }
    while (static_cast<std::size_t>(GetColumnCount()) < needed) {
        const int c = GetColumnCount();
        QString heading;
        if (c == 0)
            heading = QStringLiteral("№");
        else if (c == 1)
            heading = to_qstring(format_message(50093).value_or(u"Model"));
        else if (c == 2)
            heading = QStringLiteral("I");
        else
            heading = QString::number(c - 1);
        InsertColumn(c, heading, Qt::AlignLeft, 60);
        // Sizing has to reach back to a column that was just inserted, as it only has the default
        // width of 60.
        first_auto = std::min(first_auto, c);
    }
    while (static_cast<std::size_t>(GetColumnCount()) > needed) DeleteColumn(GetColumnCount() - 1);
    SetItemCount(static_cast<int>(rows));
    // An expression added or renamed, or its text changed: the first
    // columns fit it whole.
    std::vector<std::u16string> labels = ExpressionLabels();
    if (labels != sized_labels_) first_auto = 0;
    // Stored after the comparison above, because the move empties labels. When sizing starts
    // further right the two lists were already equal, so there is nothing to remember.
    if (first_auto == 0) sized_labels_ = std::move(labels);
    AutoSizeColumns(first_auto);
    setUpdatesEnabled(true);
    EnsureColumnVisible();
    RedrawAll();
}

// Two entries per expression, name then text, in row order. Comparing two such lists therefore
// reveals an added, removed, renamed, reordered or rewritten expression.
std::vector<std::u16string> CModelGrid::ExpressionLabels() const {
    std::vector<std::u16string> out;
    const SpectrumModel& m = doc_.model;
    for (std::size_t e = 0; e < m.expressions.size(); ++e) {
        out.push_back(m.expressions[e].name);
        out.push_back(m.expression_display_text(e));
    }
    return out;
}

// ---- Cells

namespace {

// Equal to the bit: -0 differs from +0, and a NaN equals itself.
bool same_bits(std::span<const double> a, std::span<const double> b) {
    // The empty case is settled before memcmp, which must not be handed the null pointer an empty
    // span may hold.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The covariance entries of the parameters `read`, row after row.
void read_block(const DenseMatrix& c, std::span<const std::size_t> read, std::vector<double>& out) {
    // For n parameters this yields n × n entries: reading {2, 5} stores c(2,2), c(2,5), c(5,2),
    // c(5,5). same_block walks the matrix in the same order, so change both together.
    out.clear();
    for (std::size_t i : read)
        for (std::size_t j : read) out.push_back(c(i, j));
}

bool same_block(const DenseMatrix& c, std::span<const std::size_t> read,
                std::span<const double> block) {
    // Besides telling different blocks apart, this keeps the pointer b from running past the end
    // of the block in the loops below.
    if (block.size() != read.size() * read.size()) return false;
    const double* b = block.data();
    for (std::size_t i : read)
        for (std::size_t j : read)
            if (std::memcmp(&c(i, j), b++, sizeof(double)) != 0) return false;
    return true;
}

}  // namespace

ValueWithError CModelGrid::ExpressionValue(std::size_t e, bool errors) {
    // The results are held in expression_values_ along with the inputs they came from. A call
    // whose inputs match returns the stored entry; otherwise all expressions are evaluated again
    // and the inputs recorded anew, so painting a column of them costs one evaluation.
    const SpectrumModel& m = doc_.model;
    const std::vector<double>& v = Values_();
    ExpressionValues& c = expression_values_;
    const std::uint64_t build = m.dependency_graph().build();
    // Keyed on what the cells show: the values to the bit, and with errors
    // the covariance of the parameters the expressions read.
    const bool same = c.valid && c.errors == errors && c.graph_build == build &&
                      c.values.size() == m.expressions.size() && same_bits(c.params, v) &&
                      (!errors || same_block(doc_.covariance, c.read, c.covariance));
    if (!same) {
        // Without errors an empty covariance is passed, and the recorded block stays empty too. A
        // later call with errors then differs in the errors flag and evaluates again.
        c.values = m.expression_values(v, errors ? to_span2d(&doc_.covariance) : span2d{});
        c.params = v;
        c.errors = errors;
        c.graph_build = build;
        c.read.clear();
        c.covariance.clear();
        if (errors) {
            // Expressions may share parameters, so the indices are merged: {1, 4} and {4, 0}
            // become {0, 1, 4}. Duplicates would leave the comparison correct but enlarge the
            // block, which grows with the square of the list.
            for (const ModelExpression& x : m.expressions)
                c.read.insert(c.read.end(), x.read_params.begin(), x.read_params.end());
            std::sort(c.read.begin(), c.read.end());
            c.read.erase(std::unique(c.read.begin(), c.read.end()), c.read.end());
            read_block(doc_.covariance, c.read, c.covariance);
        }
        c.valid = true;
    }
    return c.values.at(e);
}

// Together with GetLastEditColumn this gives the range of columns editing may visit. An expression
// row has just column 2, though GetEditInfo offers no editor there. A row outside the model gets 3
// as first and 0 as last, an empty range.
int CModelGrid::GetFirstEditColumn(int row) {
    if (SubOfRow(row)) return 3;
    if (row >= 0 &&
        static_cast<std::size_t>(row) < doc_.model.subspecs.size() + doc_.model.expressions.size())
        return 2;
    return 3;
}

int CModelGrid::GetLastEditColumn(int row) {
    // The count plus 2 is the column of the last shape parameter: 4 parameters end at column 6.
    // With none the result is 2, below the first edit column 3, so the range is empty.
    if (const SubModel* s = SubOfRow(row))
        return static_cast<int>(s->subspec->shapeParamCount()) + 2;
    if (row >= 0 &&
        static_cast<std::size_t>(row) < doc_.model.subspecs.size() + doc_.model.expressions.size())
        return 2;
    return 0;
}

std::optional<std::u16string> CModelGrid::GetCellText(int row, int column) {
    const SpectrumModel& m = doc_.model;
    const std::vector<double>& v = Values_();
    // The flag is passed on inverted: round_results set, as the constructor leaves it, means false
    // here.
    const bool honour = (options & round_results) == 0;
    // Errors only of valid fit results whose covariance holds for the model.
    const bool errors = (options & show_errors) && doc_.covariance_holds();
    const span2d cov = to_span2d(&doc_.covariance);
    if (row < 0 || column < 0) return std::nullopt;
    const std::size_t S = m.subspecs.size();
    if (static_cast<std::size_t>(row) >= S) {
        const std::size_t e = static_cast<std::size_t>(row) - S;
        if (e >= m.expressions.size()) return std::nullopt;
        const ModelExpression& x = m.expressions[e];
        switch (column) {
            case 0:
                return x.name;
            case 1:
                return m.expression_display_text(e);
            case 2: {
                // An expression without a compiled form has no value to show; GetCellTextColor
                // marks its text in column 1 instead.
                if (!x.compiled) return std::nullopt;
                const ValueWithError r = ExpressionValue(e, errors);
                return format_value_error(r.value, r.error, u"%.6g", honour);
            }
            default:
                return std::nullopt;
        }
    }
    const SubModel& s = *m.subspecs[static_cast<std::size_t>(row)];
    // Must come before own_params takes its slice: the values may be fewer than the model's
    // parameters. The whole row then stays blank, its number and name included.
    if (s.first_param + s.param_count > v.size()) return std::nullopt;
    const std::span<const double> own = own_params(s, v);
    const ISubSpec& ss = *s.subspec;
    auto* baseline = side_interface<IBaseLine>(s.subspec);
    switch (column) {
        case 0:
            return widen(fmt::format("{}", row));
        case 1: {
            std::u16string text = ss.name();
            if (auto* d = side_interface<ISubSpecDesc>(s.subspec)) {
                const std::u16string desc = d->description();
                if (!desc.empty()) text += u" (" + desc + u")";
            }
            if (baseline)
                text += u"; N∞(v)=" + baseline->formula() + u"; N∞=" + baseline->levelName();
            return text;
        }
        case 2: {
            if (baseline) {
                // A baseline level is shown only if the first sub-spectrum, whatever row is being
                // drawn, offers IAutoBaseLine and its N0 is not NaN.
                auto* autob = m.subspecs.empty()
                                  ? nullptr
                                  : side_interface<IAutoBaseLine>(m.subspecs[0]->subspec);
                if (!autob || std::isnan(autob->getN0())) return std::nullopt;
                const double level = baseline->level(own);
                if (committed_) return u"N∞=" + format_value(u"%.0f", level);
                // The deviation needs just this sub-spectrum's square block of the covariance,
                // passed as a view with the full row length as stride. With first_param 4 and 10
                // columns the block starts at element 4 × 10 + 4 = 44, and its next row at 54.
                double dev = 0;
                if (errors)
                    dev = baseline->levelStdDev(
                        {doc_.covariance.values.data() + s.first_param * doc_.covariance.columns +
                             s.first_param,
                         doc_.covariance.columns, s.param_count, s.param_count});
                return u"N∞=" + format_value_error(level, dev, u"%.0f", honour);
            }
            const std::size_t r = static_cast<std::size_t>(row);
            // The list of area expressions runs parallel to the sub-spectra but may be shorter or
            // hold entries that did not compile; such a cell is blank.
            if (r >= m.area_percent_exprs.size() || !m.area_percent_exprs[r].compiled)
                return std::nullopt;
            const IExpr& area = *m.area_percent_exprs[r].compiled;
            ValueWithError a{0, 0};
            if (committed_)
                a.value = area.value(v);
            else if (errors)
                a = area.value_with_error(v, cov);
            else
                a.value = area.value(v);
            // A share that is undefined or negative is left blank rather than shown as a
            // percentage.
            if (std::isnan(a.value) || a.value < 0) return std::nullopt;
            return u"I=" + format_value_error(a.value, a.error, u"%.1f", honour) + u"%";
        }
        default:
            break;
    }
    const std::size_t k = static_cast<std::size_t>(column) - 3;
    if (k >= ss.shapeParamCount()) return std::nullopt;
    const ParamDesc& desc = ss.paramDesc(k);
    std::u16string text(desc.name_view());
    text += u"=";
    // The committed grid shows what a linked parameter is tied to, factor first. The results grid
    // falls through and shows the number it came to.
    if (committed_ && IsLinked(s, k)) {
        text += link_factor_text(s.links[k].factor) + m.link_text(s, k);
        return text;
    }
    double err = 0;
    if (errors) err = m.param_stddev(s, k, v, cov);
    text += format_value_error(v[s.first_param + k], err, desc.format_view(), honour);
    return text;
}

// Returns an index into the padlock images, or −1 for no image. Linked parameters, expression rows
// and columns 0 and 2 have none.
int CModelGrid::GetCellImage(int row, int column) {
    if (!(options & editable)) return -1;
    const SubModel* s = SubOfRow(row);
    if (!s || s->first_param >= doc_.flags.size()) return -1;
    // The name cell stands for the whole sub-spectrum but reads bit 2 of its first parameter only.
    // That works as long as the bit is set for all its parameters together, as OnCellClick does.
    if (column == 1) return (doc_.flags[s->first_param] & 2) ? 1 : 2;
    std::size_t k = 0;
    if (!OwnParamCell(row, column, k)) return -1;
    const std::size_t i = s->first_param + k;
    if (i >= doc_.flags.size()) return -1;
    // The two low flag bits pick among images 1 to 4: flags 0 gives 1, flag 1 gives 2, flag 2
    // gives 3, both give 4.
    return 1 + (doc_.flags[i] & 3);
}

void CModelGrid::GetCellBackColor(int row, int column, QColor& color) {
    const SubModel* s = SubOfRow(row);
    if (!s) return;
    if (column == 0) {
        color = colorref_to_qcolor(s->color);
        return;
    }
    // The current cell keeps the colour it was passed in with, so a limit warning does not show
    // while the cursor is on it.
    if (row == GetCurrentRow() && column == GetCurrentColumn()) return;
    if (column < 3) return;
    const std::size_t k = static_cast<std::size_t>(column) - 3;
    // Linked parameters are not excluded here, unlike in OwnParamCell, so their cells are coloured
    // by the same tests.
    if (k >= s->subspec->shapeParamCount()) return;
    const std::size_t i = s->first_param + k;
    const std::vector<double>& v = Values_();
    if (i >= v.size() || i >= doc_.lower_bounds.size() || i >= doc_.upper_bounds.size()) return;
    const double x = v[i];
    const double lo = doc_.lower_bounds[i];
    const double hi = doc_.upper_bounds[i];
    // Beyond a limit the cell is red; within 1e-5 of one, but not past it, it is grey. The
    // tolerance is absolute: with a lower limit of 0, a value of 0.000005 is grey. A NaN passes
    // neither test and leaves the colour alone.
    if (x < lo || x > hi)
        color = QColor(255, 0, 0);
    else if (std::fabs(x - lo) < 1e-5 || std::fabs(x - hi) < 1e-5)
        color = QColor(192, 192, 192);
    // Tested last so that it overrides red and grey: a fitted parameter whose variance came out as
    // exactly zero turns yellow.
    if ((options & show_errors) && doc_.covariance_holds() && doc_.is_param_fitted(i) &&
        doc_.covariance(i, i) == 0)
        color = QColor(255, 255, 0);
}

void CModelGrid::GetCellTextColor(int row, int column, QColor& color) {
    const std::size_t S = doc_.model.subspecs.size();
    if (row < 0 || static_cast<std::size_t>(row) < S || column != 1) return;
    const std::size_t e = static_cast<std::size_t>(row) - S;
    if (e < doc_.model.expressions.size() && !doc_.model.expressions[e].compiled)
        color = QColor(192, 0, 0);
}

// ---- Editing

CGrid::EditInfo CModelGrid::GetEditInfo(int row, int column) {
    std::size_t k = 0;
    const SubModel* s = ValuesEditable() ? OwnParamCell(row, column, k) : nullptr;
    if (!s) return {};
    const std::size_t i = s->first_param + k;
    if (i >= doc_.values.size()) return {};
    // Only the flag is dropped; the document is left alone. A wheel value still pending at this
    // point stays as an ordinary undo step, and cancelling the new edit no longer takes it back.
    options &= ~preview;
    return {format_printf(s->subspec->paramDesc(k).format_view(), doc_.values[i]), true};
}

void CModelGrid::WithdrawPreview() {
    if (!(options & preview)) return;
    options &= ~preview;
    // The pointer is weak, so it comes back null if the undo stack has let go of the record
    // meanwhile. The flag and pointer are cleared either way, which makes a second call do
    // nothing.
    const ChangeRecordPtr own = preview_record_.lock();
    preview_record_.reset();
    UndoStack& undo = doc_.model_undo;
    // The wheel's value was no step of its own: taking it back is part of
    // the edit, which means to a fit what the value means, not an Undo.
    if (own && undo.top() == own) undo.withdraw();
}

void CModelGrid::SetCellText(int row, int column, std::u16string_view text) {
    std::size_t k = 0;
    const SubModel* s = ValuesEditable() ? OwnParamCell(row, column, k) : nullptr;
    if (!s) return;
    const std::optional<double> value =
        parse_entered_number(text, s->subspec->paramDesc(k).name_view());
    if (!value) {
        // Refused: the cell keeps its value.
        const std::u16string shown(text);
        message_box(this, format_message(50107, shown).value_or(shown), message(50000),
                    MessageIcon::warning);
        return;
    }
    // Withdrawn before the new value is set, so the edit is recorded against the value from before
    // the wheel. Rolling 0.30 to 0.31 to 0.32 and committing leaves one step, and Undo returns to
    // 0.30.
    WithdrawPreview();
    const bool referenced = doc_.set_param(s->first_param + k, *value);
    // When the document reports the parameter as referenced, cells in other rows may depend on it,
    // so one row is not enough.
    if (referenced)
        RedrawAll();
    else
        RedrawRow(row);
    Send(grid_code::values_changed);
}

void CModelGrid::CancelEdit(int, int) {
    if (!(options & preview)) return;
    // Read before withdrawing: if the preview is the only record, the stack is at its start
    // afterwards, yet the value did change and the parent must hear of it. If it is at its start
    // already, the preview is no longer applied and there is nothing to report.
    const bool at_start = !doc_.model_undo.can_undo();
    WithdrawPreview();
    RedrawAll();
    if (!at_start) Send(grid_code::values_changed);
}

// The fallback for sub-spectra that do not supply their own steps. Kinds 17 and 20 and those
// outside 0 to 27 give 0, which makes OnEditWheel refuse the roll; the kinds from 0 to 27 not
// listed give 0.01.
double CModelGrid::kind_step(int kind) {
    switch (kind) {
        case 6:
        case 9:
        case 11:
        case 14:
        case 15:
        case 19:
        case 22:
        case 26:
            return 0.1;
        case 7:
            return 1000;
        case 12:
        case 13:
            return 0.5;
        case 16:
        case 21:
            return 1;
        case 17:
        case 20:
            return 0;
        case 18:
            return 0.3;
        case 23:
        case 24:
            return 0.001;
        case 25:
            return 0.05;
        default:
            return kind >= 0 && kind <= 27 ? 0.01 : 0;
    }
}

bool CModelGrid::OnEditWheel(int row, int column, std::u16string& text, int delta) {
    std::size_t k = 0;
    const SubModel* s = ValuesEditable() ? OwnParamCell(row, column, k) : nullptr;
    if (!s) return false;
    // The roll starts from the text in the editor, not from the document, so a number typed but
    // not yet committed is the base. Text that is no number refuses the roll.
    const std::optional<double> value =
        parse_entered_number(text, s->subspec->paramDesc(k).name_view());
    if (!value) return false;
    double step = 0;
    if (auto* p = side_interface<ISubSpecParamStep>(s->subspec))
        step = p->paramStep(k);
    else
        step = kind_step(s->subspec->paramDesc(k).kind);
    // Written as a negation so that a NaN step is refused along with zero and negative ones.
    if (!(step > 0)) return false;
    const std::size_t i = s->first_param + k;
    // A full wheel notch is 120 units: with step 0.01 it takes 0.30 to 0.31, and a delta of 60
    // half as far. The limits then apply to the result, so a typed 5 with an upper limit of 1
    // becomes 1 whichever way the wheel turns.
    double next = *value + delta * step / 120.0;
    if (i < doc_.upper_bounds.size() && next > doc_.upper_bounds[i])
        next = doc_.upper_bounds[i];
    else if (i < doc_.lower_bounds.size() && next < doc_.lower_bounds[i])
        next = doc_.lower_bounds[i];
    // The previous roll's record goes first, so a series of rolls leaves one record rather than
    // one per notch. The position below has to be read after this, since withdrawing moves it.
    WithdrawPreview();
    const std::size_t before = doc_.model_undo.position();
    doc_.set_param(i, next);
    // The top record is claimed as the preview only if setting the value really pushed one.
    // Otherwise a later cancel could withdraw an earlier change that has nothing to do with the
    // wheel.
    if (doc_.model_undo.position() == before + 1) {
        preview_record_ = doc_.model_undo.top();
        options |= preview;
    }
    Send(grid_code::values_changed);
    // The editor gets the limited value back, and the next roll counts from it.
    text = from_utf8(format_shortest(next));
    RedrawAll();
    return true;
}

void CModelGrid::OnCellClick(int row, int column) {
    if (!(options & editable)) return;
    const SubModel* s = SubOfRow(row);
    if (!s) return;
    if (column == 1) {
        // The range is half-open: with first_param 4 and 5 parameters it covers 4 to 8. A click on
        // a parameter cell below passes a range of one.
        doc_.set_lock_flags(s->first_param, s->first_param + s->param_count, 0, 2);
    } else if (column >= 3) {
        std::size_t k = 0;
        if (!OwnParamCell(row, column, k)) return;
        doc_.set_lock_flags(s->first_param + k, s->first_param + k + 1, 0, 1);
    } else {
        return;
    }
    RedrawRow(row);
    Send(grid_code::lock_toggled);
}

// ---- Selection and activation

void CModelGrid::OnSelectionChanged(int row) { Send(grid_code::selection_changed, row); }

// Sends the selection code again for the current row, for use when the parent must look again
// although no selection event occurred.
void CModelGrid::NotifySelection() { OnSelectionChanged(GetCurrentRow()); }

void CModelGrid::OnCellRightClick(int row, QPoint screen) {
    Send(grid_code::context_menu, row, 0, screen);
}

void CModelGrid::OnItemActivate(int row, int column) {
    // The sub-item is the shape parameter index; columns 0 to 2 come out as −3 to −1, so the
    // receiver can tell them apart.
    if (row >= 0) Send(grid_code::activated, row, column - 3);
}

// ---- Rows

void CModelGrid::CopyRow() {
    const int row = GetCurrentRow();
    if (row < 0) return;
    const std::size_t S = doc_.model.subspecs.size();
    if (static_cast<std::size_t>(row) < S)
        doc_.copy_subspec(clipboard_put_text, static_cast<std::size_t>(row), committed_);
    else if (static_cast<std::size_t>(row) - S < doc_.model.expressions.size())
        doc_.copy_expression(clipboard_put_text, static_cast<std::size_t>(row) - S);
}

void CModelGrid::CutRow() {
    if (!(options & editing)) return;
    const int row = GetCurrentRow();
    if (row < 0) return;
    // Taken before the delete, because the Refresh call at the end needs the old count: cutting
    // row 2 of 3 sub-spectra leaves 2, and the row would then look like an expression.
    const std::size_t S = doc_.model.subspecs.size();
    // The row's text goes to the clipboard once the row is gone: a delete
    // refused leaves the clipboard as it was too.
    std::u16string format, text;
    const ClipboardWriter keep = [&](std::u16string_view f, std::u16string_view t) {
        format = f;
        text = t;
    };
    try {
        if (const SubModel* s = SubOfRow(row)) {
            // A baseline row cannot be cut; the method leaves before the clipboard or the model is
            // touched.
            if (side_interface<IBaseLine>(s->subspec)) return;
            // The text has to be collected first, as the row it describes is gone after the
            // delete.
            doc_.copy_subspec(keep, static_cast<std::size_t>(row), true);
            doc_.delete_subspec(static_cast<std::size_t>(row));
        } else if (static_cast<std::size_t>(row) - S < doc_.model.expressions.size()) {
            doc_.copy_expression(keep, static_cast<std::size_t>(row) - S);
            doc_.delete_expression(static_cast<std::size_t>(row) - S);
        } else {
            return;
        }
    } catch (const CycleError& e) {
        show_cycle_message(this, e.cycle());
        return;
    }
    clipboard_put_text(format, text);
    // Only a removed sub-spectrum counts as a rebuild. For an expression, Refresh notices the
    // changed labels itself and sizes the first columns again.
    Refresh(static_cast<std::size_t>(row) < S);
    Send(grid_code::rows_changed);
}

void show_cycle_message(QWidget* owner, std::u16string_view cycle) {
    // The names serve both as the message's argument and as the whole message if its text cannot
    // be found.
    const std::u16string names(cycle);
    message_box(owner, format_message(50102, names).value_or(names),
                format_message(50103).value_or(u"Error"), MessageIcon::error);
}

void show_refusal_message(QWidget* owner, std::string_view why) {
    message_box(owner, from_utf8(why), format_message(50103).value_or(u"Error"),
                MessageIcon::error);
}

void CModelGrid::PasteRow() {
    if (!(options & editing)) return;
    const int current = GetCurrentRow();
    // The new row goes below the current one, or at the end when none is current: current row 2
    // asks for 3. The document decides the final place and returns it in made.
    const std::size_t row = current >= 0 ? static_cast<std::size_t>(current) + 1
                                         : static_cast<std::size_t>(GetItemCount());
    long long made = -1;
    std::string refused;
    const std::optional<std::u16string> text = clipboard_get_text(subspec_clipboard_format);
    // A sub-spectrum on the clipboard takes precedence; the expression format is read only when
    // there is none.
    const std::optional<std::u16string> expr =
        text ? std::nullopt : clipboard_get_text(expression_clipboard_format);
    if (!text && !expr) return;
    try {
        if (text)
            made = doc_.paste_subspec(*text, row, &refused);
        else
            made = static_cast<long long>(doc_.paste_expression(*expr, row));
    } catch (const CycleError& e) {
        show_cycle_message(this, e.cycle());
        made = -1;
    } catch (const ExpressionRefused& e) {
        show_refusal_message(this, e.what());
        made = -1;
    } catch (const std::exception&) {
        made = -1;
    }
    // A text the document cannot take says why.
    if (!refused.empty()) show_refusal_message(this, refused);
    // made alone decides whether the paste took place; −1 leaves the grid and the selection as
    // they were and sends nothing.
    if (made < 0) return;
    // The grid must know the new row before it can be made current. The selection code then goes
    // out ahead of rows_changed.
    Refresh(true);
    SetCurrentCell(static_cast<int>(made), -1);
    NotifySelection();
    Send(grid_code::rows_changed);
}

}  // namespace ost
