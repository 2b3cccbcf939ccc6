// The dialogs the commands of the main window run, each behind a function
// that tests replace; an empty function answers as if the user had
// cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/document/model_state.h"
#include "app/platform/file_dialogs.h"
#include "core/subspec/setting_rules.h"
#include "core/subspec/sub_spec.h"
#include "core/text/keyword_document.h"

class QWidget;

namespace ost {

struct Isotope;
class SpectrumModel;
class SpectrumData;

struct CommandDialogs {
    // The open dialog with a preview of spectrum and model files (for the
    // isotope given); the chosen path, nothing when cancelled.
    std::function<std::optional<std::u16string>(const FileDialogRequest&, const Isotope*)>
        open_file;
    // "Modeling": the axis of a generated spectrum and the noise option.
    std::function<bool(QWidget*, double& from, double& to, int& count, bool& noise)> modeling;
    // Filter width in mm/s.
    std::function<bool(QWidget*, double& width)> filter;
    // "Deconvolution": fₛ, χ and Γₛ.
    std::function<bool(QWidget*, double& fs, double& chi, double& gamma_s)> deconvolution;
    // A keyword list edited in the property dialog under a title; read_only
    // shows it without editing. OK only when each value whose key has a
    // rule in `rules` reads whole and within what the key takes.
    std::function<bool(QWidget*, const std::u16string& title, KWList& list, bool read_only,
                       const SettingRuleOf& rules)>
        properties;
    // The variables of a transform in the property dialog under a title;
    // OK only when every value reads as a number.
    std::function<bool(QWidget*, const std::u16string& title, KWList& list)> transform_values;
    // "Data point": the count of one point.
    std::function<bool(QWidget*, double& value)> data_point;
    // The calibration dialog for a calibration model name.
    std::function<CalibrationChoice(QWidget*, const Isotope*, const SpectrumModel&,
                                    const SpectrumData&, const std::u16string& model_name)>
        calibrate;
    // A compile error of an expression: its text, the error and its position.
    std::function<void(QWidget*, const std::u16string& text, const std::u16string& error,
                       int position)>
        syntax_error;
    // The file a new data-backed sub-spectrum reads.
    SubSpecInitArgs::FileChooser choose_data_file;
    // Point count and distributed parameters (indices of inner's parameters)
    // of a distribution: a new one comes with a count of 0 and no
    // parameters, an existing one with its count and its parameters.
    std::function<bool(QWidget*, ModelState& doc, const SubSpecPtr& inner, std::size_t& points,
                       std::vector<std::int64_t>& variables)>
        distribution_setup;
};

CommandDialogs& command_dialogs();

// What is wrong with the value of a transform variable: nothing when it
// reads as a number.
std::optional<std::u16string> transform_value_refusal(const KWEntry& variable);

}  // namespace ost
