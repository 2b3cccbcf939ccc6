/*
 * Turns the covariance and the singular vectors of a fitted document into two read-only tables.
 * Update lists the fitted parameters, copies their matrix entries out of the document and rebuilds
 * the columns through ShowFromTop. From then on cell text and colours are worked out on request
 * from those copies, so a changed document shows only after the next Update. The parameter list
 * and the matrix have to be filled together, because cells are looked up by position in both.
 */
#include "app/ui/corr_grid.h"

#include <fmt/format.h>
#include <QHeaderView>
#include <cmath>

#include "app/platform/qt_text.h"
#include "app/ui/d2d_window.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"

namespace ost {

namespace {

std::u16string text(const std::string& s) { return from_utf8(s); }

}  // namespace

CMatrixGrid::CMatrixGrid(int control_id, INotifySink& sink, QWidget* parent)
    : CGrid(control_id, &sink, parent) {
    // Rows 0 and 1 carry the headings, and the columns are inserted with empty titles.
    horizontalHeader()->setVisible(false);
}

void CMatrixGrid::Clear() {
    listed_.clear();
    params_.clear();
    matrix_ = {};
    has_data_ = false;
    SetCurrentCell(-1, -1);
    SetItemCount(0);
    while (GetColumnCount() > 0) DeleteColumn(GetColumnCount() - 1);
}

void CMatrixGrid::ResetColumns() {
    setUpdatesEnabled(false);
    while (GetColumnCount() > 0) DeleteColumn(GetColumnCount() - 1);
    // NeededColumns is at least 3 even with empty lists, so has_data_ is what keeps a cleared grid
    // free of heading columns.
    const int columns = has_data_ ? NeededColumns() : 0;
    for (int c = 0; c < columns; ++c) InsertColumn(c, {}, Qt::AlignLeft, 200);
    // Two heading rows come before the parameters: 4 listed parameters make 6 rows.
    SetItemCount(has_data_ ? static_cast<int>(listed_.size()) + 2 : 0);
    AutoSizeColumns(0);
    setUpdatesEnabled(true);
}

// Walks the subspectra in model order and keeps the shape parameters that were fitted. has_data_
// is set even if none is found, which leaves the headings standing.
void CMatrixGrid::list_parameters(const ModelState& doc) {
    has_data_ = true;
    listed_.clear();
    params_.clear();
    for (const SubModelPtr& s : doc.model.subspecs) {
        std::u16string owner = s->subspec->name();
        if (auto* d = side_interface<ISubSpecDesc>(s->subspec)) {
            const std::u16string desc = d->description();
            if (!desc.empty()) owner += u" (" + desc + u")";
        }
        for (std::size_t k = 0; k < s->subspec->shapeParamCount(); ++k) {
            const std::size_t i = s->first_param + k;
            // The size test comes first, so is_param_fitted is asked only about indices that have
            // a flag.
            if (i >= doc.flags.size() || !doc.is_param_fitted(i)) continue;
            listed_.push_back(
                {owner, s->color, std::u16string(s->subspec->paramDesc(k).name_view()), i});
            // params_ runs parallel to listed_; SelectParameter turns a position in it into a row
            // by adding 2.
            params_.push_back(i);
        }
    }
}

void CMatrixGrid::SelectParameter(std::ptrdiff_t index) {
    for (std::size_t k = 0; k < params_.size(); ++k) {
        if (static_cast<std::ptrdiff_t>(params_[k]) == index) {
            SetCurrentCell(static_cast<int>(k) + 2, -1);
            return;
        }
    }
    SetCurrentCell(-1, -1);
}

void CMatrixGrid::OnSelectionChanged(int row) {
    // The heading rows cannot be selected; a click there clears the selection and sends nothing.
    if (row < 2) {
        SetCurrentCell(-1, -1);
        return;
    }
    Notify n;
    n.code = 2000;
    // The sink gets the grid row, not the parameter: row 5 stands for Parameters()[3].
    n.item = row;
    SendNotify(n);
}

bool CMatrixGrid::heading_color(int row, int column, QColor& color) const {
    if (row < 2 || column > 2) return false;
    const std::size_t i = static_cast<std::size_t>(row) - 2;
    if (i >= listed_.size()) return false;
    color = colorref_to_qcolor(listed_[i].owner_color);
    return true;
}

std::optional<std::u16string> CMatrixGrid::heading_text(int row, int column) const {
    // For rows 0 and 1 this wraps to a huge value, which is harmless because the row is tested
    // before i is used.
    const std::size_t i = static_cast<std::size_t>(row) - 2;
    if (row < 2 || i >= listed_.size()) return std::nullopt;
    std::u16string t = column == 0   ? text(fmt::format("{}", i + 1))
                       : column == 1 ? listed_[i].owner
                       : column == 2 ? listed_[i].name
                                     : std::u16string();
    if (t.empty()) return std::nullopt;
    return t;
}

void CMatrixGrid::ShowFromTop() {
    RedrawAll();
    SetCurrentCell(-1, -1);
    ResetColumns();
}

// ---- Correlations

void CCorrGrid::Update(const ModelState& doc) {
    // A fit that computed no covariance, or one of the model as it was
    // before an edit, has no correlations to show.
    if (!doc.covariance_holds()) {
        Clear();
        ShowFromTop();
        return;
    }
    list_parameters(doc);
    const std::size_t n = listed_.size();
    matrix_ = DenseMatrix(n, n);
    const DenseMatrix& c = doc.covariance;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // The covariance is indexed by global parameter, the grid by list position. An index
            // outside the covariance gives 0, which correlation() treats as a missing variance, so
            // its cells stay blank.
            const std::size_t a = listed_[i].index, b = listed_[j].index;
            matrix_(i, j) = a < c.rows && b < c.columns ? c(a, b) : 0.0;
        }
    ShowFromTop();
}

std::optional<double> CCorrGrid::correlation(std::size_t i, std::size_t j) const {
    // Divides the covariance by both standard deviations: variances 4 and 9 with covariance 3 give
    // 3 / sqrt(36) = 0.5.
    const double cii = matrix_(i, i), cjj = matrix_(j, j);
    if (cii == 0 || cjj == 0) return std::nullopt;
    return matrix_(i, j) / std::sqrt(cjj * cii);
}

std::optional<std::u16string> CCorrGrid::GetCellText(int row, int column) {
    const std::size_t n = listed_.size();
    if (row < 0 || column < 0) return std::nullopt;
    if (column < 3) return heading_text(row, column);
    const std::size_t j = static_cast<std::size_t>(column) - 3;
    if (j >= n) return std::nullopt;
    if (row == 0) return text(fmt::format("{}", j + 1));
    if (row == 1) return listed_[j].name;
    const std::size_t i = static_cast<std::size_t>(row) - 2;
    if (i >= n) return std::nullopt;
    if (i == j) return u"—";
    const auto r = correlation(i, j);
    // Weak correlations stay blank: 0.15 shows nothing, while -0.35 is shown with its sign.
    if (!r || std::fabs(*r) < 0.2) return std::nullopt;
    return text(fmt::format("{:.2f}", shown(*r)));
}

void CCorrGrid::GetCellBackColor(int row, int column, QColor& color) {
    if (heading_color(row, column, color)) return;
    const std::size_t n = listed_.size();
    if (column < 3 || static_cast<std::size_t>(column) - 3 >= n) return;
    const std::size_t j = static_cast<std::size_t>(column) - 3;
    if (row < 2) {
        color = colorref_to_qcolor(listed_[j].owner_color);
        return;
    }
    const std::size_t i = static_cast<std::size_t>(row) - 2;
    if (i >= n || i == j) return;
    // With both variances positive, correlation() is sure to return a value, so the dereference
    // below needs no test of its own.
    if (!(matrix_(i, i) > 0 && matrix_(j, j) > 0)) return;
    const double r = std::fabs(*correlation(i, j));
    // The limits are strict and ignore the sign: -0.95 is red, 0.9 exactly takes the next colour,
    // and 0.5 or less keeps the default.
    if (r > 0.9)
        color = QColor(224, 0, 0);
    else if (r > 0.7)
        color = QColor(160, 160, 0);
    else if (r > 0.5)
        color = QColor(192, 192, 192);
}

// ---- Singular vectors

void CNullspaceGrid::Update(const ModelState& doc) {
    if (!doc.covariance_holds()) {
        // Clear knows only the base class's members, and NeededColumns counts singular_, so it is
        // emptied here.
        singular_.clear();
        Clear();
        ShowFromTop();
        return;
    }
    list_parameters(doc);
    const DenseMatrix& v = doc.null_space;
    const std::size_t n = listed_.size();
    // Without columns there is no last column to read, so no vector is taken and columns - 1
    // cannot wrap.
    const std::size_t m = v.columns > 0 ? v.rows : 0;
    matrix_ = DenseMatrix(m, n);
    singular_.assign(m, 0.0);
    for (std::size_t r = 0; r < m; ++r) {
        // Each row of the source is one vector, with its singular value in the last column.
        singular_[r] = v(r, v.columns - 1);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t c = listed_[j].index;
            // The last column is no component: with 6 columns, parameters 0 to 4 are read and
            // index 5 gives 0.
            matrix_(r, j) = c + 1 < v.columns ? v(r, c) : 0.0;
        }
    }
    ShowFromTop();
}

std::optional<std::u16string> CNullspaceGrid::GetCellText(int row, int column) {
    if (row < 0 || column < 0) return std::nullopt;
    if (column < 3) return heading_text(row, column);
    const std::size_t m = singular_.size();
    const std::size_t c = static_cast<std::size_t>(column) - 3;
    if (c >= m) return std::nullopt;
    // Vectors are shown in reverse order of storage: of 4 vectors, the first column, w1, shows
    // stored row 3. GetCellBackColor must use the same mapping.
    const std::size_t v = m - 1 - c;
    if (row == 0) return text(fmt::format("w{}", c + 1));
    if (row == 1) return text(fmt::format("{:.3g}", shown(singular_[v])));
    const std::size_t j = static_cast<std::size_t>(row) - 2;
    if (j >= listed_.size()) return std::nullopt;
    const double x = matrix_(v, j);
    if (std::fabs(x) < 0.01) return std::nullopt;
    return text(fmt::format("{:.2f}", shown(x)));
}

void CNullspaceGrid::GetCellBackColor(int row, int column, QColor& color) {
    if (heading_color(row, column, color)) return;
    const std::size_t m = singular_.size();
    if (column < 3 || static_cast<std::size_t>(column) - 3 >= m) return;
    const std::size_t v = m - 1 - (static_cast<std::size_t>(column) - 3);
    // The row is not tested, so the whole column of a nearly zero singular value turns red,
    // headings included.
    if (singular_[v] < 1e-10) color = QColor(224, 0, 0);
}

}  // namespace ost
