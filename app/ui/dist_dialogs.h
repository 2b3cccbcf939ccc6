// The dialogs of the distributions: "Distribution parameters" (which
// parameters of a line model are distributed, over how many points),
// "Distribution point weights" / "Distribution values" (a point range and
// one number), "Distribution points" (a point range) and "Distribution
// info" (statistics of point ranges, returned as information ranges).
// Point numbers are zero-based inside, one-based in every text.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/model_interfaces.h"
#include "core/numeric/dense_matrix.h"
#include "core/subspec/sub_spec.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace ost {

class ModelState;

struct DistParamsChoice {
    std::vector<std::uint64_t> params;
    std::size_t points = 0;
};

struct PointValueChoice {
    bool relative = false;
    double value = 0;
    std::size_t first = 0;
    std::size_t last = 0;
};

struct DistInfoRequest {
    int mode = 0;  // 1: the ranges are added to the present ones on Save
    bool round_results = false;
    PointRanges ranges;
    std::vector<double> values;
    DenseMatrix covariance;  // may be empty
};

class CDSParamsDlg : public QDialog {
    Q_OBJECT
public:
    // points: 0 for a new distribution, whose parameters are ticked by their
    // types' defaults; else the present count, and `distributed` (indices of
    // line's parameters) are ticked, the list fixed.
    CDSParamsDlg(ModelState& doc, SubSpecPtr line, std::size_t points,
                 const std::vector<std::int64_t>& distributed = {}, QWidget* parent = nullptr);
    static std::optional<DistParamsChoice> Run(QWidget* parent, ModelState& doc, SubSpecPtr line,
                                               std::size_t points,
                                               const std::vector<std::int64_t>& distributed);
    void accept() override;
    QListWidget* list() const { return list_; }
    QComboBox* count_box() const { return count_; }
    QPushButton* properties_button() const { return properties_; }
    DistParamsChoice choice;

private:
    void OnProperties();
    ModelState& doc_;
    SubSpecPtr line_;
    QListWidget* list_;
    QComboBox* count_;
    QPushButton* properties_;
};

class CDistWeightDlg : public QDialog {
    Q_OBJECT
public:
    CDistWeightDlg(bool value_mode, std::size_t first, std::size_t last, std::size_t count,
                   double value, QWidget* parent = nullptr);
    static std::optional<PointValueChoice> Run(QWidget* parent, bool value_mode, std::size_t first,
                                               std::size_t last, std::size_t count, double value);
    void accept() override;
    QLineEdit* range_edit() const { return range_; }
    QLineEdit* value_edit() const { return value_; }
    PointValueChoice choice;

private:
    bool value_mode_;
    std::size_t count_;
    QLineEdit* range_;
    QLineEdit* value_;
};

class CDistPointsDlg : public QDialog {
    Q_OBJECT
public:
    CDistPointsDlg(std::size_t first, std::size_t last, std::size_t count,
                   QWidget* parent = nullptr);
    static std::optional<std::pair<std::size_t, std::size_t>> Run(QWidget* parent,
                                                                  std::size_t first,
                                                                  std::size_t last,
                                                                  std::size_t count);
    void accept() override;
    QLineEdit* range_edit() const { return range_; }
    std::pair<std::size_t, std::size_t> range;

private:
    std::size_t count_;
    QLineEdit* range_;
};

// Ranges "a-b" (a < b, one-based) split at blanks and commas; nothing when
// any piece is invalid.
std::optional<PointRanges> parse_point_ranges(std::u16string_view text, std::size_t count);

class CDistStatsDlg : public QDialog {
    Q_OBJECT
public:
    CDistStatsDlg(DistInfoRequest request, const ModelState& doc, std::size_t ordinal,
                  std::size_t count, QWidget* parent = nullptr);
    static std::optional<PointRanges> Run(DistInfoRequest request, const ModelState& doc,
                                          std::size_t ordinal, std::size_t count,
                                          QWidget* parent = nullptr);
    void accept() override;
    QLineEdit* ranges_edit() const { return ranges_edit_; }
    QPlainTextEdit* text() const { return text_; }
    const PointRanges& ranges() const { return ranges_; }
    // The statistics of the present ranges and of the whole distribution.
    std::u16string StatisticsText() const;

private:
    void OnRangesChanged();
    // The dialog width that shows the text's longest line whole, at most
    // the screen's.
    int WidthForText();
    DistInfoRequest request_;
    const ModelState& doc_;
    std::size_t ordinal_;
    std::size_t count_;
    PointRanges ranges_;
    QLineEdit* ranges_edit_;
    QPlainTextEdit* text_;
};

}  // namespace ost
