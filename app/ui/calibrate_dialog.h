// CCalibrateDlg: the modal dialog "Calibration results". It finds the lines
// of a calibration spectrum (or takes lines the user adds with Ctrl+click),
// fits the calibration model the isotope defines for the chosen
// calibration on the window's thread, and offers the channel of zero
// velocity and the new channel price, or the fitted model. The document is
// changed only by the caller, through the CalibrationChoice it returns.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "app/document/model_state.h"
#include "app/platform/notify.h"
#include "core/fit/fit_types.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ost {

class CModelDataView2;
struct Isotope;
struct IsotopeCalibration;

// Control ids of the dialog.
namespace calibrate_id {
inline constexpr int filter_width = 10501;
inline constexpr int plot = 10011;
inline constexpr int zero_value = 10552;
inline constexpr int price_value = 10553;
inline constexpr int status = 10554;
inline constexpr int price_label = 10556;
inline constexpr int zero_label = 10557;
inline constexpr int remove_lines = 10558;
inline constexpr int use_model = 10551;
}  // namespace calibrate_id

// The calibration fit's settings.
inline constexpr FitSettings calibration_fit_settings{1e-5, 1e-8, 1e-8, 1e-8, 200};

class CCalibrateDlg : public QDialog, public INotifySink {
public:
    CCalibrateDlg(QWidget* parent, const Isotope* isotope, const SpectrumModel& model,
                  const SpectrumData& data, std::u16string calibration);
    ~CCalibrateDlg() override;

    // Runs the dialog modally: OK gives the accepted values, "Use model" the
    // fitted model, anything else nothing.
    static CalibrationChoice Run(QWidget* parent, const Isotope* isotope,
                                 const SpectrumModel& model, const SpectrumData& data,
                                 std::u16string calibration);
    // The choice for the code the dialog ended with (moves the model out).
    CalibrationChoice TakeChoice(int code);

    // Ctrl+click on the plot: a manual line at its x (answered with 1).
    std::intptr_t OnNotify(const Notify& n) override;

    void Recalculate();
    void CollectLines();
    bool Calibrate(const IsotopeCalibration& c);
    // Sets the filter width text (which recalculates).
    void SetFilterWidth(const QString& text);
    void RemoveAllLines();

    // What the dialog shows, for tests.
    const SpectrumEstimate& estimate() const { return estimate_; }
    const std::vector<double>& manual_lines() const { return manual_lines_; }
    bool fit_ok() const { return fit_ok_; }
    double zero_offset() const { return zero_offset_; }
    double channel_price() const { return channel_price_; }
    const SpectrumModel& calibration_model() const { return model_; }
    const std::vector<double>& fitted_values() const { return values_; }
    FitExitCode exit_code() const { return exit_code_; }
    std::u16string StatusText() const;
    std::u16string ZeroText() const;
    std::u16string PriceText() const;
    bool ZeroShown() const;
    bool PriceShown() const;
    bool OkEnabled() const;
    bool UseModelEnabled() const;
    CModelDataView2* plot() const { return plot_; }

private:
    // Drops the manual lines (and the found ones when asked), then
    // recalculates and redraws.
    void Restart(bool drop_found_lines);
    void SetStatus(const std::u16string& text);
    void SetPlotFlags(std::uint32_t flags);
    void ShowResults(bool zero, bool price);

    const Isotope* isotope_;
    const SpectrumModel& doc_model_;
    const SpectrumData& data_;
    std::u16string calibration_;
    bool emission_;

    SpectrumEstimate estimate_;
    std::vector<double> manual_lines_;
    bool drop_found_lines_ = false;
    bool fit_ok_ = false;
    FitExitCode exit_code_ = FitExitCode::gradient_small;
    SpectrumModel model_;
    std::vector<double> values_;
    std::vector<double> start_values_;
    std::vector<double> lower_;
    std::vector<double> upper_;
    std::vector<std::uint8_t> flags_;
    double zero_offset_ = 0;
    double channel_price_ = 0;

    CModelDataView2* plot_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLabel* zero_label_ = nullptr;
    QLabel* zero_value_ = nullptr;
    QLabel* price_label_ = nullptr;
    QLabel* price_value_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* use_model_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace ost
