// Seeded sequences of edits through the main window. Each sequence starts
// from the example's model and spectrum files and draws its steps from a
// seed: values, bounds, locks, links, expressions and their editor,
// sub-spectra and their settings, distributions and their plots, the
// model's entries and colours, the spectrum commands and a typed point,
// Generate, isotope choices, fits run and stopped, saves and reopens.
// After every step the window keeps what it promises of its two histories
// (Driver::Check). A failure names its seed and the shortest part of its
// sequence that still fails, step by step.
//
// OST_HISTORY_SEQUENCES=<count> runs seeds 1 to <count> instead of the
// suite's 300; OST_HISTORY_SEED=<seed> runs that one alone and prints each
// step as it runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/document/change_records.h"
#include "app/platform/command_action.h"
#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/platform/tab_container.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/dist_view.h"
#include "app/ui/expression_editor.h"
#include "app/ui/model_data_view.h"
#include "app/ui/model_grid.h"
#include "app/ui/prop_page_dlg.h"
#include "app/ui/small_dialogs.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "core/text/data_files.h"
#include "core/text/keyword_document.h"
#include "core/text/shortest.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/shell/saved_files.h"

namespace ost::history_sequences_tests {
namespace {

namespace fs = std::filesystem;

// ---- Seeds and steps

// splitmix64: the same numbers from a seed on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

private:
    std::uint64_t state_;
};

// One step: its kind and the numbers it chooses by. A step reads them
// against the document as it finds it (a row of those there are, a value
// from the one shown), so that a step keeps its meaning when steps before
// it are left out.
struct Step {
    std::size_t kind = 0;
    std::uint32_t a = 0, b = 0, c = 0;
};

// How a sequence meets the fit: no fit of its own, a fit waiting after
// its first step (from the start, and once more after a step that stopped
// it), or a fit's results stated (from the start). The two last make each
// step while the fit runs or its results hold show whether it stops the
// fit or ends the results that it should leave alone, and whether it
// leaves those it should end.
enum class FitMode : std::uint8_t { none, waiting, results };

// What a sequence starts from: one of the spectrum files and one of the
// model files the driver made (their place in its lists), and its fit mode.
struct Opening {
    std::uint32_t spectrum = 0;
    std::uint32_t model = 0;
    FitMode fit = FitMode::none;
};

struct Sequence {
    Opening opening;
    std::vector<Step> steps;
};

std::uint32_t pick(std::uint32_t r, std::size_t n) {
    return n == 0 ? 0 : static_cast<std::uint32_t>(r % n);
}

// ---- What the window shows of the document

using test::bits;
using test::spectrum_bytes;

// The spectrum's channel prices: of the velocity and of the field, and
// the field's per velocity while it has both.
struct Prices {
    double velocity = 0, field = 0;
    std::optional<double> ratio;
    bool operator==(const Prices&) const = default;
};

// Of a spectrum's document brought up to date.
Prices prices_of(const KWList& document) {
    const std::optional<double> v = spectrum_number(document, channel_price_key);
    const std::optional<double> h = spectrum_number(document, price_koe_key);
    Prices p{v.value_or(0), h.value_or(0), std::nullopt};
    if (v && h && *v != 0) p.ratio = *h / *v;
    return p;
}

// The document as its two files hold it, with the numbers behind them and
// the spectrum's name.
struct Snap {
    std::string model;  // the model file's bytes, or why it is not written
    std::string spectrum;
    std::vector<std::uint64_t> values, lower, upper;
    std::vector<std::uint8_t> flags;
    std::uint64_t scale = 0;
    std::u16string spectrum_name, spectrum_path;
    Prices prices;

    // The document, the name aside.
    bool same_document(const Snap& o) const {
        return model == o.model && spectrum == o.spectrum && values == o.values &&
               lower == o.lower && upper == o.upper && flags == o.flags && scale == o.scale;
    }
    bool operator==(const Snap& o) const {
        return same_document(o) && spectrum_name == o.spectrum_name &&
               spectrum_path == o.spectrum_path;
    }
};

std::string model_file_bytes(const ModelState& doc) {
    try {
        return doc.model_file_text().bytes;
    } catch (const std::exception& e) {
        return std::string("(not written: ") + e.what() + ")";
    }
}

Snap snap(CMainFrame& f) {
    const ModelState& doc = f.document();
    SpectrumData spectrum(doc.spectrum);
    spectrum.update_document();
    return {model_file_bytes(doc),
            kwfile_bytes(spectrum.document),
            bits(doc.values),
            bits(doc.lower_bounds),
            bits(doc.upper_bounds),
            doc.flags,
            std::bit_cast<std::uint64_t>(doc.model.scale),
            f.spectrum_name,
            f.spectrum_path,
            prices_of(spectrum.document)};
}

// Each data entry of the spectrum's file, read alone with the rest of the
// file (written to `scratch`), gives the spectrum's points: no entry holds
// points that were replaced. Why not, or nothing.
std::string data_entry_fault(const SpectrumData& spectrum, const fs::path& scratch) {
    SpectrumData s(spectrum);
    s.update_document();
    static constexpr std::u16string_view keys[] = {u"Spectrum", u"Data", velocity_key,
                                                   velocity_deviations_key};
    const auto is_data = [](std::u16string_view k) {
        return std::find(std::begin(keys), std::end(keys), k) != std::end(keys);
    };
    for (const std::u16string_view key : keys) {
        if (!kw_has(s.document, key)) continue;
        KWList alone;
        for (const KWEntry& e : s.document)
            if (e.first == key || !is_data(e.first)) alone.push_back(e);
        SpectrumData read;
        try {
            kwfile_save(scratch, alone);
            read.load_file(scratch);
        } catch (const std::exception& e) {
            return fmt::format("the entry \"{}\" alone does not read: {}", to_utf8(key), e.what());
        }
        if (bits(read.x_values) != bits(s.x_values) || bits(read.counts) != bits(s.counts))
            return fmt::format("the entry \"{}\" gives other points ({} for the spectrum's {})",
                               to_utf8(key), read.counts.size(), s.counts.size());
    }
    return {};
}

// The first line in which two texts differ, in each.
std::string first_difference(const std::string& x, const std::string& y) {
    std::size_t at = 0;
    while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
    const auto line = [&](const std::string& s) {
        const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t start = from == std::string::npos || at == 0 ? 0 : from + 1;
        const std::size_t end = s.find('\n', at);
        std::string l = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (l.size() > 300) l = l.substr(0, 300) + "…";
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        return l;
    };
    return fmt::format("\n    {}\n    {}", line(x), line(y));
}

// What differs between two snapshots, one line each.
std::string differences(const Snap& a, const Snap& b) {
    std::string out;
    if (a.model != b.model) out += "\n  the model file:" + first_difference(a.model, b.model);
    if (a.spectrum != b.spectrum)
        out += "\n  the spectrum file:" + first_difference(a.spectrum, b.spectrum);
    const auto list = [&](const char* name, const auto& x, const auto& y) {
        if (x == y) return;
        std::size_t at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
        out += fmt::format("\n  {} differ at {} of {}/{}", name, at, x.size(), y.size());
        if constexpr (sizeof(x[0]) == sizeof(double))
            if (at < x.size() && at < y.size())
                out += fmt::format(" ({} / {})", std::bit_cast<double>(x[at]),
                                   std::bit_cast<double>(y[at]));
    };
    list("values", a.values, b.values);
    list("lower bounds", a.lower, b.lower);
    list("upper bounds", a.upper, b.upper);
    list("flags", a.flags, b.flags);
    if (a.scale != b.scale)
        out += fmt::format("\n  the model's scale (its direction and the area estimate): {} / {}",
                           std::bit_cast<double>(a.scale), std::bit_cast<double>(b.scale));
    if (a.spectrum_name != b.spectrum_name || a.spectrum_path != b.spectrum_path)
        out += fmt::format("\n  the spectrum's name: \"{}\" / \"{}\"", to_utf8(a.spectrum_name),
                           to_utf8(b.spectrum_name));
    return out;
}

// What a fit reads of the document besides what it leaves to the model's
// own entries (colours, the kept entries, information ranges); with
// `values` false also without the values, bounds, free marks, links and
// expressions: what a fit's results hold for.
std::string fit_basis(const ModelState& doc, bool values) {
    std::string out = spectrum_bytes(doc.spectrum);
    out += doc.model.isotope ? to_utf8(doc.model.isotope->name) : "no isotope";
    try {
        SpectrumModel m = doc.model.detached_copy();
        m.kept_entries.clear();
        for (const SubModelPtr& s : m.subspecs) {
            s->color = 0;
            if (Distribution* d = distribution_of(s->subspec.get())) d->set_info_ranges({});
            if (!values)
                for (ParamLink& l : s->links) l = ParamLink{};
        }
        const std::size_t n = doc.values.size();
        if (values) {
            out += m.file_bytes(doc.values, doc.flags, doc.lower_bounds, doc.upper_bounds);
        } else {
            m.expressions.clear();
            const std::vector<double> zero(n, 0.0);
            out += m.file_bytes(zero, std::vector<std::uint8_t>(n, 0), zero, zero);
        }
    } catch (const std::exception& e) {
        out += e.what();
    }
    return out;
}

// ---- The person at the window

// Message boxes: a save question is answered No, a Yes/No question as the
// step chose; each box's text is kept.
class Boxes : public MessageBoxService {
public:
    Boxes() { previous_ = replace_message_box_service(this); }
    ~Boxes() override { replace_message_box_service(previous_); }
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;
    MessageAnswer ask(const MessageBoxRequest& r) override {
        texts.emplace_back(r.text);
        // A box that only tells of a failure or a refusal: an error or a
        // warning with OK alone.
        if (r.buttons == MessageButtons::ok &&
            (r.icon == MessageIcon::error || r.icon == MessageIcon::warning))
            ++refusals;
        if (r.buttons == MessageButtons::yes_no_cancel) return MessageAnswer::no;
        if (r.buttons == MessageButtons::yes_no) return yes_no;
        return dismissed_answer(r.buttons);
    }
    void beep() override { ++beeps; }
    std::vector<std::u16string> texts;
    int refusals = 0;
    int beeps = 0;
    MessageAnswer yes_no = MessageAnswer::yes;

private:
    MessageBoxService* previous_;
};

QLineEdit* field(QDialog& d, int id) { return d.findChild<QLineEdit*>(QString::number(id)); }

void set_field(QDialog& d, int id, const std::u16string& text) {
    if (QLineEdit* e = field(d, id)) e->setText(to_qstring(text));
}

std::u16string number_text(double v) { return fmt::format(u"{}", v); }

// The visible row of a properties dialog whose key begins with `key`; −1
// for none.
int property_row(CPropPageDlg& page, std::u16string_view key) {
    CPropPageDlg::CPPGrid* g = page.grid();
    for (int r = 0; r < g->VisibleCount(); ++r)
        if (g->Item(r).first.starts_with(key)) return r;
    return -1;
}

// ---- The driver

struct Failure {
    std::size_t step = 0;  // the failing step's place in the sequence
    std::string check;     // the promise not kept
    std::string detail;
};

// The driver's files: under the test's own temporary folder, which is in
// memory where the system keeps a folder there (the window syncs every file
// it saves to its disk) and is removed at exit.
fs::path temp_folder() { return test::temp_folder("ost_history_sequences"); }

class Driver;

struct StepKind {
    const char* name;
    int weight;
    void (*run)(Driver&, const Step&);
    // A step that looks at what the steps before it did: an Undo or Redo,
    // another isotope, a save or an open, a fit.
    bool observes = false;
};

// The file a model or spectrum was saved to or opened from, as the
// document held it then: what it reads back as while the history says
// that nothing changed since.
struct SavedModel {
    std::string bytes;
    const Isotope* isotope = nullptr;
};

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The steps run on a fresh window, each checked; the first failure.
    // `said`, when given, receives each step as it was done.
    std::optional<Failure> Run(const Sequence& sequence, std::vector<std::string>* said,
                               bool print);

    CMainFrame& f() { return *frame_; }
    ModelState& doc() { return frame_->document(); }
    // The opening in words: its files and its fit.
    std::string Describe(const Opening& opening) const {
        static constexpr const char* fits[] = {"no fit", "a fit waiting", "a fit's results stated"};
        return fmt::format(
            "{} and {}, {}",
            spectrum_files_[opening.spectrum % spectrum_files_.size()].filename().string(),
            model_files_[opening.model % model_files_.size()].filename().string(),
            fits[static_cast<int>(opening.fit)]);
    }

    // ---- What the steps use

    // The step as done, in words.
    template <class... A>
    void Say(fmt::format_string<A...> text, A&&... args) {
        what_ += fmt::format(text, std::forward<A>(args)...);
    }
    // Runs a command as the menu or the toolbar does, when it is offered
    // (enabled); false when it is not.
    bool Command(std::uint32_t id);
    // Dialogs opened by the step are answered by `person`; those it
    // leaves (returns nothing for) are cancelled.
    void Person(std::function<std::optional<int>(QDialog&)> person) { person_ = std::move(person); }
    // The step confirmed an edit that changes the document: it is made, or
    // a box says why not.
    void Confirmed() { confirmed_ = true; }
    bool confirmed() const { return confirmed_; }
    // The step answered a dialog as it was offered: nothing is recorded.
    void AsOffered() { as_offered_ = true; }
    // OK pressed; once the dialog closed with it, the answer changed the
    // document (Confirmed) or gave it as offered (AsOffered), when that
    // is known. The dialog's result.
    int Ok(QDialog& dialog, std::optional<bool> changed) {
        const int result = test::press_ok(dialog);
        if (result == QDialog::Accepted && changed) *changed ? Confirmed() : AsOffered();
        return result;
    }
    // The step chooses an isotope: the values that follow its constants
    // change without a record.
    void ChoosesIsotope() { chooses_isotope_ = true; }
    // The step saves the model: its file's entry that names the spectrum
    // changes without a record.
    void SavesModel() { saves_model_ = true; }
    // The step empties the histories (an open), which ends a fit's results.
    void Opens() {
        opens_ = true;
        EndsResults();
    }
    // The step stops a running fit whether or not it changes what the fit
    // reads (a command that stops it first, Stop, a fit of its own).
    void StopsFit() { stops_fit_ = true; }
    // The step ends a fit's results whether or not it changes what they
    // count (Undo, Redo, "Fit area", a distribution's point values, a fit
    // of its own).
    void EndsResults() { ends_results_ = true; }
    // The step types the spectrum's prices.
    void TypesPrices() { user_prices_ = true; }
    // The step undoes or redoes a record of the spectrum: its prices are
    // those of the record's other side, as typed or as a command made them.
    void TakesPricesBack() { prices_back_ = true; }
    // What the step typed is taken as typed, unless a box refuses it:
    // `holds` says so after the step; `what` names the number.
    void Expect(std::string what, std::function<bool()> holds) {
        expected_.emplace_back(std::move(what), std::move(holds));
    }
    // A dialog the step opens from another makes its change at once, so
    // that a box may refuse the other's answer after it.
    void ChangesFromInnerDialog() { inner_changes_ = true; }
    // The spectrum history's last record is one of generated counts.
    void Generated();
    void Select(int row, int column) { frame_->initial_grid()->SetCurrentCell(row, column); }
    void ShowInitialPage() { frame_->tab_container()->ShowPageOf(frame_->initial_grid()); }
    // Clicks a row of "Initial parameters" (its name cell), which gives
    // the grid the focus.
    void ClickRow(int row);
    // A cell of "Initial parameters" of a parameter of its row's own: the
    // r-th of those that take a value, or of those linked; nothing when
    // there is none.
    struct Cell {
        int row, column;
        std::size_t index;  // the parameter's
    };
    std::optional<Cell> PickCell(std::uint32_t r, bool linked);
    std::size_t Distributions();
    // A file of the folder of this driver, new for each name asked.
    fs::path NewFile(const char* extension);
    void OpenModel(const fs::path& path);
    void OpenSpectrum(const fs::path& path);
    // Saves through the window's dialog; the file's bytes, or nothing when
    // none was written.
    std::optional<std::string> SaveModel();
    std::optional<std::string> SaveSpectrum();
    // The spectrum files a step may open.
    const std::vector<fs::path>& spectrum_files() const { return spectrum_files_; }
    const fs::path& last_model() const { return last_model_; }
    const fs::path& last_spectrum() const { return last_spectrum_; }
    // A fit starts (command), waits after one step or runs to its end;
    // `said`: as a step, which says when it is not offered.
    void Fit(std::uint32_t id, bool said = true);
    // Takes the window's events until done() holds, waking as each comes;
    // false after a minute, which only ends a runaway.
    template <class F>
    bool Await(F done) {
        QTimer tick;
        tick.start(5);
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > 60000) return false;
            QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents |
                                                                QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // A failure of a step itself (save, open, save giving other bytes).
    void Fail(std::string check, std::string detail) {
        if (!step_failure_) step_failure_ = Failure{0, std::move(check), std::move(detail)};
    }

    ScriptedFiles files;
    test::ScriptedPopup popup;
    Boxes boxes;

private:
    // The window as a step finds it.
    struct Before {
        Snap snap;
        std::uint64_t changes;
        std::pair<std::size_t, const void*> model_top, spectrum_top;
        std::size_t boxes;
        int refusals;
        bool running;  // a fit runs
        bool stated;   // a fit's results are stated
    };
    void Start(const Opening& opening);
    Before Observe();
    // The fit the sequence's mode keeps before each step.
    void KeepFitOfMode();
    std::optional<Failure> Check(const Before& at);
    std::optional<Failure> CheckUnrecorded(const Before& at, const Snap& now, bool recorded);
    std::optional<Failure> CheckLinks();
    std::optional<Failure> CheckFiles(const Snap& now);
    std::optional<Failure> CheckSpectrumFile(const Snap& before, const Snap& now);
    // `stated` receives whether a fit's results are stated after the step.
    std::optional<Failure> CheckFits(const Before& at, bool& stated);
    std::optional<Failure> CheckUndoSaveRedo(const Snap& before, bool model);
    // Undo, then Redo (with another isotope chosen between them); Undo
    // gives back `against` when given.
    // `now`: the window as it is.
    std::optional<Failure> CheckUndoRedo(const Snap& now, bool model, const Snap* against,
                                         bool isotope_between);
    // The χ²/ν the results table states, or nothing while it states none.
    std::optional<std::string> StatedChi2();
    // The window states a fit's results: they are shown and hold, and the
    // results table states their χ² (CheckFits reads it).
    bool ResultsStated() { return fitted_ && !frame_->FitRunning() && frame_->results_valid(); }
    // An edit that changes nothing; `now`: the window as it is, `stated`:
    // a fit's results are stated.
    std::optional<Failure> CheckNoChange(const Snap& now, bool stated);
    // A model file's bytes as the window reads them under the isotope now
    // chosen, and writes them again.
    std::string ModelFileRead(const std::string& bytes);
    // A model file's bytes opened under the isotope now chosen and saved
    // again; why not, when they do not open.
    // `numbers`, when given, receives the values, bounds and flags it
    // reads as.
    std::string ModelSavedAgain(const std::string& bytes, Snap* numbers = nullptr);
    // The bytes written to a file of the driver's folder.
    fs::path Written(const std::string& bytes, const char* name) const;
    int Answer(QDialog& d);

    test::KeptDialogs kept_;
    test::ScriptedDialogs dialogs_{[this](QDialog& d) { return Answer(d); }};
    std::unique_ptr<CMainFrame> frame_;
    fs::path folder_;
    std::vector<fs::path> model_files_;
    std::vector<fs::path> spectrum_files_;
    // The isotope each model file was written under.
    std::map<fs::path, const Isotope*> written_under_;
    int files_made_ = 0;

    // Of the sequence.
    SavedModel model_reference_;
    std::string spectrum_reference_;
    fs::path last_model_, last_spectrum_;
    FitMode fit_mode_ = FitMode::none;
    // The kind of edit that changes nothing CheckNoChange makes next.
    std::uint32_t no_change_kind_ = 0;
    // The fits the sequence's mode started.
    int fits_kept_ = 0;
    // What the last fit was started under (fit_basis), and whether one was.
    std::string fit_run_basis_, fit_results_basis_;
    bool fitted_ = false;
    // The spectrum records of generated counts.
    std::set<const void*> generated_;
    // The files checked by save, open and save (their bytes' hashes, the
    // model's with the isotope), and the histories last checked by Undo
    // then Redo: what was checked is not checked again.
    std::set<std::pair<std::size_t, const Isotope*>> reopened_;
    // Model files read (ModelFileRead), by their bytes' hash and isotope.
    std::map<std::pair<std::size_t, const Isotope*>, std::string> files_read_;
    std::pair<std::uint64_t, const Isotope*> undone_at_{~0ull, nullptr};

    // Of the step.
    std::string what_;
    std::function<std::optional<int>(QDialog&)> person_;
    int answers_ = 0;
    bool confirmed_ = false;
    bool as_offered_ = false;
    bool chooses_isotope_ = false;
    bool saves_model_ = false;
    bool opens_ = false;
    bool stops_fit_ = false;
    bool ends_results_ = false;
    bool user_prices_ = false;
    bool prices_back_ = false;
    bool inner_changes_ = false;
    std::vector<std::pair<std::string, std::function<bool()>>> expected_;
    std::optional<Failure> step_failure_;
};

const std::vector<StepKind>& step_kinds();

Driver::Driver() {
    test::load_isotopes();
    load_expression_presets();
    folder_ = temp_folder();
    // The calibration dialog fits a model of its own: its answer is
    // scripted, a zero channel and a price.
    command_dialogs().calibrate = [](QWidget*, const Isotope*, const SpectrumModel&,
                                     const SpectrumData& data, const std::u16string&) {
        const double n = static_cast<double>(data.counts.size());
        return CalibrationChoice{CalibrationValues{n / 2 - 3, 0.11}};
    };

    // The example with a free variable and a distribution of a line with
    // settings; Γ of the first line follows the isotope's Γτ through an
    // expression, and so does the second's, which follows the first's. Its
    // file as the window writes it after an open: what it reads back as.
    {
        std::unique_ptr<CMainFrame> frame = test::example_window(1000, 700);
        frame->OnCommand(20001, 0);
        frame->OnCommand(273, 0);
        ModelState& d = frame->document();
        // A line of few levels: quick to draw and fit.
        SubSpecPtr line = test::make(u"Many-state spin relaxation");
        side_interface<ISubSpecData>(line)->init({});
        side_interface<ISubSpecProperties>(line)->editProperties([](KWList& l) {
            kw_set_string(l, u"Levels (2S+1)", u"3");
            return true;
        });
        SubSpecPtr dist = make_distribution(line);
        const std::int64_t distributed[] = {1};
        distribution_of(dist.get())->setup(4, distributed);
        d.add_new_subspec(d.model.subspecs.size(), *d.spectrum.estimate(false), dist, true);
        // Distributions of 8 points.
        for (const std::size_t p : {test::kDA, test::kDB})
            d.model_undo.push(std::make_shared<ModelState::ChangeRecordResizeDist>(d, p, 8));
        d.add_expression(d.model.expressions.size(), u"gam", u"Γτ*2");
        d.set_link(
            {std::size_t{d.model.expressions.size() - 1}, LinkKind::expression, test::kL1, 2, 1.0});
        d.model_undo.clear();
        frame->RefreshViews(refresh::reset | refresh::structure);
        // Saved, opened and saved: as the window writes what it read.
        const auto save_as = [&](const char* name) {
            const fs::path p = folder_ / name;
            for (int k = 0; k < 2; ++k) {
                files.answers = {p.u16string()};
                frame->OnCommand(253, 0);
                files.answers = {p.u16string()};
                frame->OnCommand(251, 0);
            }
            written_under_[p] = test::fe57();
            model_files_.push_back(p);
            return p;
        };
        save_as("example.mdl");
        // Two expressions of one name: the later one is the one a text
        // reads, and Γ of the first line follows it through "gam". The
        // earlier reads that Γ, so that the name read the other way round
        // would close a cycle.
        const std::size_t gam = d.model.expressions.size() - 1;
        d.add_expression(d.model.expressions.size(), u"w", u"[1:Γ]+1");
        d.add_expression(d.model.expressions.size(), u"w", u"Γτ*2");
        d.edit_expression(gam, u"gam", u"<w>*1");
        // The same for the area of the second line, which follows "twice"
        // (the first expression).
        d.add_expression(d.model.expressions.size(), u"v", u"[2:I]+1");
        d.add_expression(d.model.expressions.size(), u"v", u"[1:I]*2");
        d.edit_expression(0, d.model.expressions[0].name, u"<v>*1");
        frame->RefreshViews(refresh::reset | refresh::structure);
        const fs::path twins = save_as("twins.mdl");
        frame->StopFit();
        // The example with its twins as a file of an older writer holds it:
        // its free variable's settings without a name.
        const std::string bytes = test::read_bytes(twins);
        std::string line_free;
        std::string edited;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = std::min(bytes.find('\n', at), bytes.size() - 1) + 1;
            std::string line = bytes.substr(at, end - at);
            if (line.find("FreeVar") != std::string::npos) {
                // The entry "0|Name|<value>" with one of the bars around it.
                const std::size_t name = line.find("0|Name|");
                EXPECT_NE(name, std::string::npos) << line;
                if (name != std::string::npos) {
                    const std::size_t end = line.find_first_of("| \r", name + 7);
                    if (line[end] == '|')
                        line.erase(name, end + 1 - name);
                    else
                        line.erase(name - 1, end - name + 1);
                }
            }
            edited += line;
            at = end;
        }
        const fs::path unnamed = Written(edited, "unnamed.mdl");
        written_under_[unnamed] = test::fe57();
        model_files_.push_back(unnamed);
        // ... or with a name that a text marks as held in memory only.
        std::string marked = bytes;
        const std::size_t name = marked.find("0|Name|");
        if (name != std::string::npos) marked.replace(name, 7, "1|Name|speed");
        const fs::path memory = Written(marked, "marked.mdl");
        written_under_[memory] = test::fe57();
        model_files_.push_back(memory);
    }
    files.answers.clear();

    const auto write_spectrum = [&](const char* name, std::u16string_view text) {
        SpectrumData s;
        s.load_text(text);
        s.update_document();
        const fs::path p = folder_ / name;
        kwfile_save(p, s.document);
        spectrum_files_.push_back(p);
    };
    write_spectrum("example.spc", test::spectrum_text());
    // The same dips as a list of velocities, as pairs and as triples with
    // their deviations, and 64 channels of another calibration.
    std::u16string pairs = u"Sample: listed\nVelocitySpectrum:\n";
    std::u16string triples = u"Sample: listed with deviations\nVelocitySpectrumStdDev:\n";
    for (int i = 0; i < 40; ++i) {
        const double v = -4 + 0.2 * i;
        const double y = std::round(1e5 - 5e3 / (1 + 4 * (v + 1.5) * (v + 1.5) / 0.09) -
                                    3e3 / (1 + 4 * (v - 2) * (v - 2) / 0.16) + 50 * std::sin(i));
        pairs += fmt::format(u"{} {}\n", v, y);
        triples += fmt::format(u"{} {} {}\n", v, y, std::round(std::sqrt(y) * 1.5));
    }
    write_spectrum("pairs.spc", pairs + u"EndVelocitySpectrum:\n");
    write_spectrum("triples.spc", triples + u"EndVelocitySpectrumStdDev:\n");
    // Both, as a file an older writer kept both lists in.
    write_spectrum("both.spc", pairs + u"EndVelocitySpectrum:\n" +
                                   triples.substr(triples.find(u'\n') + 1) +
                                   u"EndVelocitySpectrumStdDev:\n");
    // A field price beside the velocity price, as lab files give it.
    const double field = 0.1 / std::fabs(test::fe57()->sextet_span);
    const auto field_price = [field](KWList& doc) {
        kw_set_double(doc, u"ChannelPrice(kOe)", field);
    };
    write_spectrum("short.spc",
                   test::spectrum_text(64) + fmt::format(u"ChannelPrice(kOe): {}\n", field));
    // The example's channels with a list of their deviations, with their
    // points given twice (as "Spectrum" and as "Data"), and with a field
    // price beside the velocity price.
    const auto write_example = [&](const char* name, const std::function<void(KWList&)>& edit) {
        SpectrumData s;
        s.load_text(test::spectrum_text());
        s.update_document();
        edit(s.document);
        const fs::path p = folder_ / name;
        kwfile_save(p, s.document);
        // As the window writes what it read.
        SpectrumData read;
        read.load_file(p);
        read.update_document();
        kwfile_save(p, read.document);
        spectrum_files_.push_back(p);
    };
    write_example("listed.spc", [&](KWList& doc) {
        SpectrumData s;
        s.load_text(test::spectrum_text());
        std::vector<double> deviations;
        for (const double c : s.counts) deviations.push_back(std::round(std::sqrt(c) * 1.25));
        kw_set_string(doc, u"StdDevSpectrum", format_number_lines(deviations, u"{}"));
        field_price(doc);
    });
    write_example("twice.spc", [](KWList& doc) {
        std::u16string counts;
        kw_get_string(doc, u"Spectrum", &counts);
        kw_set_string(doc, u"Data", counts);
    });
    write_example("field.spc", field_price);
    // Velocities in the order a drive runs them, there and back, with a
    // list of their deviations at their places in the file.
    std::u16string drive = u"Sample: drive\nVelocitySpectrum:\n";
    std::vector<double> deviations;
    for (int i = 0; i < 40; ++i) {
        const double v = i < 20 ? -4 + 0.4 * i : 4 - 0.4 * (i - 20) - 0.2;
        const double y =
            std::round(1e5 - 5e3 / (1 + 4 * (v + 1.5) * (v + 1.5) / 0.09) + 40 * std::cos(i));
        drive += fmt::format(u"{} {}\n", v, y);
        deviations.push_back(std::round(std::sqrt(y) + i % 3));
    }
    write_spectrum("drive.spc", drive + u"EndVelocitySpectrum:\nStdDevSpectrum:\n" +
                                    format_number_lines(deviations, u"{}") +
                                    u"\nEndStdDevSpectrum:\n");
}

Driver::~Driver() {
    if (frame_) frame_->StopFit();
    frame_.reset();
}

fs::path Driver::NewFile(const char* extension) {
    return folder_ / fmt::format("saved{}.{}", files_made_++, extension);
}

void Driver::OpenModel(const fs::path& path) {
    files.answers = {path.u16string()};
    if (!Command(251)) return;
    if (frame_->model_path == path.u16string()) {
        // The file's bytes, and the isotope they were written under.
        model_reference_ = {test::read_bytes(path), written_under_[path]};
        last_model_ = path;
    }
}

void Driver::OpenSpectrum(const fs::path& path) {
    files.answers = {path.u16string()};
    if (!Command(201)) return;
    if (frame_->spectrum_path == path.u16string()) spectrum_reference_ = test::read_bytes(path);
}

std::optional<std::string> Driver::SaveModel() {
    const fs::path p = NewFile("mdl");
    files.answers = {p.u16string()};
    SavesModel();
    if (!Command(253) || !fs::exists(p)) return std::nullopt;
    std::string bytes = test::read_bytes(p);
    model_reference_ = {bytes, frame_->CurrentIsotope()};
    written_under_[p] = model_reference_.isotope;
    last_model_ = p;
    return bytes;
}

std::optional<std::string> Driver::SaveSpectrum() {
    const fs::path p = NewFile("spc");
    files.answers = {p.u16string()};
    if (!Command(203) || !fs::exists(p)) return std::nullopt;
    std::string bytes = test::read_bytes(p);
    spectrum_reference_ = bytes;
    last_spectrum_ = p;
    return bytes;
}

void Driver::Start(const Opening& opening) {
    // One window for every sequence: each starts over with Fe57 chosen and
    // the opening's spectrum and model as their files open, both histories
    // empty; a fit left running is stopped, and the clipboard holds nothing
    // to paste.
    if (!frame_) {
        frame_ = std::make_unique<CMainFrame>();
        frame_->OnCreate();
        frame_->resize(800, 500);
        frame_->show();
        frame_->activateWindow();
        // The histories need no paint: the plots are not drawn.
        frame_->setUpdatesEnabled(false);
        FitSettings settings = frame_->fit_settings();
        settings.max_iterations = 1;
        frame_->set_fit_settings(settings);
    }
    frame_->StopFit();
    QApplication::clipboard()->clear();
    files.answers.clear();
    popup.choose = 0;
    person_ = nullptr;
    fitted_ = false;
    no_change_kind_ = 0;
    fits_kept_ = 0;
    generated_.clear();
    fit_run_basis_.clear();
    fit_results_basis_.clear();
    undone_at_ = {~0ull, nullptr};
    fit_mode_ = opening.fit;
    const fs::path& model_file = model_files_[opening.model % model_files_.size()];
    const fs::path& spectrum_file = spectrum_files_[opening.spectrum % spectrum_files_.size()];
    last_model_ = model_file;
    last_spectrum_ = spectrum_file;
    frame_->OnCommand(20001, 0);
    frame_->OnCommand(403, 0);
    ShowInitialPage();
    Select(-1, -1);
    // The spectrum, then the model, as if opened: both histories empty.
    ModelState& d = doc();
    SpectrumData spectrum;
    spectrum.load_file(spectrum_file);
    d.take_new_spectrum(std::move(spectrum));
    d.open_model(test::fe57(), model_file);
    d.model_undo.clear();
    frame_->spectrum_name = frame_->spectrum_path = spectrum_file.u16string();
    frame_->model_path = model_file.u16string();
    frame_->RefreshViews(refresh::reset | refresh::structure);
    model_reference_ = {test::read_bytes(model_file), test::fe57()};
    spectrum_reference_ = test::read_bytes(spectrum_file);
    boxes.texts.clear();
    boxes.refusals = 0;
}

// The menu commands that stop a running fit before anything else,
// whether or not they then change the document: those that open, change
// or clear the spectrum and undo its changes, open and add models, change
// the model's structure, links, bounds, expressions, properties and
// direction and undo its changes, and run, stop and save fits.
bool stops_fit_first(std::uint32_t id) {
    static constexpr std::pair<std::uint32_t, std::uint32_t> ranges[] = {
        {201, 201}, {204, 207}, {209, 214},   {216, 217},   {231, 249},     {251, 251},
        {255, 260}, {262, 264}, {272, 273},   {279, 279},   {351, 354},     {356, 361},
        {601, 620}, {800, 899}, {1001, 1099}, {5001, 5999}, {21001, 23000}, {23101, 23300}};
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [id](const auto& r) { return id >= r.first && id <= r.second; });
}

// The commands that end a fit's results whether or not they change what
// the results count: Undo and Redo of either history, a fit, "Fit area"
// and "Delete all expressions".
bool ends_results(std::uint32_t id) {
    static constexpr std::uint32_t ids[] = {209, 210, 257, 258, 351, 352, 359, 272};
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

bool Driver::Command(std::uint32_t id) {
    frame_->UpdateUIState();
    const QAction* a = frame_->action(id);
    if (a && !a->isEnabled()) {
        Say(" (not offered)");
        return false;
    }
    if (stops_fit_first(id)) StopsFit();
    if (ends_results(id)) EndsResults();
    frame_->OnCommand(id, 0);
    return true;
}

void Driver::Generated() {
    const UndoStack& h = doc().spectrum_undo;
    if (h.position()) generated_.insert(h.records()[h.position() - 1].get());
}

void Driver::ClickRow(int row) {
    CGrid* grid = frame_->initial_grid();
    ShowInitialPage();
    const QRect r = grid->visualRect(grid->model()->index(row, 2));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

std::optional<Driver::Cell> Driver::PickCell(std::uint32_t r, bool linked) {
    std::vector<Cell> cells;
    CModelGrid* g = frame_->initial_grid();
    for (const SubModelPtr& s : doc().model.subspecs) {
        const int row = static_cast<int>(s->position);
        for (std::size_t k = 0; k < s->subspec->shapeParamCount(); ++k) {
            const int column = static_cast<int>(k) + 3;
            if (linked ? !s->links[k].is_free() : g->GetEditInfo(row, column).editable)
                cells.push_back({row, column, s->first_param + k});
        }
    }
    if (cells.empty()) return std::nullopt;
    return cells[pick(r, cells.size())];
}

std::size_t Driver::Distributions() {
    std::size_t n = 0;
    while (doc().model.nth_distribution(n)) ++n;
    return n;
}

void Driver::Fit(std::uint32_t id, bool said) {
    if (!frame_->FitRunning()) {
        fit_run_basis_ = fit_basis(doc(), true);
        fit_results_basis_ = fit_basis(doc(), false);
    }
    if (said) {
        if (!Command(id)) return;
    } else {
        frame_->UpdateUIState();
        if (!frame_->action(id)->isEnabled()) return;
        frame_->OnCommand(id, 0);
    }
    fitted_ = true;
    const bool ended =
        Await([&] { return !frame_->FitRunning() || (id == 352 && frame_->FitWaiting()); });
    if (!ended) Fail("a fit ends", "the fit did not end or wait");
}

int Driver::Answer(QDialog& d) {
    if (dynamic_cast<CExpressionSyntaxErrorDlg*>(&d)) {
        // The editor's word on a text that does not compile.
        boxes.texts.push_back(u"(syntax error)");
        return QDialog::Accepted;
    }
    // A dialog asked again and again (after a box that refused the answer)
    // is at last cancelled, as a person would.
    if (person_ && ++answers_ <= 8)
        if (const std::optional<int> r = person_(d)) return *r;
    return QDialog::Rejected;
}

std::string Driver::ModelSavedAgain(const std::string& bytes, Snap* numbers) {
    const Isotope* isotope = frame_->CurrentIsotope();
    ModelState reread;
    reread.select_isotope(isotope);
    try {
        reread.open_model(isotope, Written(bytes, "again.mdl"));
        if (numbers) {
            numbers->values = bits(reread.values);
            numbers->lower = bits(reread.lower_bounds);
            numbers->upper = bits(reread.upper_bounds);
            numbers->flags = reread.flags;
        }
        return model_file_bytes(reread);
    } catch (const std::exception& e) {
        return std::string("(does not open: ") + e.what() + ")";
    }
}

fs::path Driver::Written(const std::string& bytes, const char* name) const {
    const fs::path p = folder_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
}

std::string Driver::ModelFileRead(const std::string& bytes) {
    // The file as the window reads it: one of an older writer (a free
    // variable without its name) reads as the window writes it. It holds
    // the numbers of the isotope it was written under; read under another,
    // its linked values follow that one's constants.
    const std::pair key{std::hash<std::string>{}(bytes), frame_->CurrentIsotope()};
    if (const auto known = files_read_.find(key); known != files_read_.end()) return known->second;
    return files_read_[key] = ModelSavedAgain(bytes);
}

std::optional<Failure> Driver::Run(const Sequence& sequence, std::vector<std::string>* said,
                                   bool print) {
    Start(sequence.opening);
    const std::vector<StepKind>& kinds = step_kinds();
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& s = sequence.steps[i];
        what_.clear();
        KeepFitOfMode();
        what_ += kinds[s.kind].name;
        const Before at = Observe();
        person_ = nullptr;
        answers_ = 0;
        confirmed_ = as_offered_ = opens_ = chooses_isotope_ = saves_model_ = false;
        stops_fit_ = ends_results_ = user_prices_ = prices_back_ = inner_changes_ = false;
        expected_.clear();
        step_failure_.reset();
        popup.choose = 0;
        files.answers.clear();
        files.color.reset();
        boxes.yes_no = MessageAnswer::yes;

        std::optional<std::string> thrown;
        try {
            kinds[s.kind].run(*this, s);
            QCoreApplication::processEvents();
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        person_ = nullptr;

        for (std::size_t b = at.boxes; b < boxes.texts.size(); ++b) {
            std::string box = to_utf8(boxes.texts[b]);
            std::replace(box.begin(), box.end(), '\n', ' ');
            if (box.size() > 160) box = box.substr(0, 160) + "…";
            what_ += " [box: " + box + "]";
        }
        if (said) said->push_back(what_);
        if (print) {
            std::printf("  %zu. %s\n", i + 1, what_.c_str());
            std::fflush(stdout);
        }
        std::optional<Failure> failure = step_failure_;
        if (thrown)
            failure = Failure{0, "no error escapes the window", "the step threw: " + *thrown};
        if (!failure && confirmed_ && doc().change_count() == at.changes &&
            boxes.texts.size() == at.boxes)
            failure = Failure{0, "no confirmed edit is dropped",
                              "the edit was confirmed, and neither made nor refused with a box"};
        if (!failure && as_offered_ && doc().change_count() != at.changes)
            failure = Failure{0, "no answer without a change is recorded",
                              "the dialog was answered as offered, and a change was recorded"};
        if (!failure && boxes.refusals == at.refusals)
            for (const auto& [what, holds] : expected_)
                if (!holds()) {
                    failure = Failure{0, "a number typed is taken as typed", what};
                    break;
                }
        if (!failure) failure = Check(at);
        if (failure) {
            failure->step = i;
            return failure;
        }
    }
    return std::nullopt;
}

Driver::Before Driver::Observe() {
    const auto top = [](const UndoStack& h) {
        return std::pair<std::size_t, const void*>{
            h.position(), h.position() ? h.records()[h.position() - 1].get() : nullptr};
    };
    Before at{
        snap(*frame_),      doc().change_count(), top(doc().model_undo), top(doc().spectrum_undo),
        boxes.texts.size(), boxes.refusals,       frame_->FitRunning(),  false};
    at.stated = ResultsStated();
    return at;
}

void Driver::KeepFitOfMode() {
    // A fit's thread, at the lowest priority, is slow on a busy machine:
    // a fit waiting twice in a sequence at the most, a fit to its end with
    // its results once.
    if (fits_kept_ >= (fit_mode_ == FitMode::results ? 1 : 2) || frame_->FitRunning()) return;
    if (fit_mode_ == FitMode::waiting) {
        ++fits_kept_;
        Fit(352, false);
    } else if (fit_mode_ == FitMode::results && !ResultsStated()) {
        ++fits_kept_;
        Fit(351, false);
    }
    if (fit_mode_ == FitMode::waiting && frame_->FitRunning())
        what_ += "(a fit waits after its step) ";
    else if (fit_mode_ == FitMode::results && ResultsStated())
        what_ += "(a fit's results stated) ";
}

// The model file without its entry that names the spectrum, which a save
// of the model writes outside the history.
std::string without_spectrum_entry(const std::string& model) {
    std::string out;
    for (std::size_t at = 0; at < model.size();) {
        const std::size_t end = std::min(model.find('\n', at), model.size() - 1) + 1;
        if (model.compare(at, 9, "Spectrum:") != 0) out.append(model, at, end - at);
        at = end;
    }
    return out;
}

// The model file's entry that names the spectrum, empty for none.
std::string spectrum_entry(const std::string& model) {
    const std::size_t at = model.rfind("\nSpectrum:");
    if (at == std::string::npos) return {};
    return model.substr(at + 1, model.find('\n', at + 1) - at - 1);
}

// After every step:
// - a change of the document (either file's bytes, the values behind them)
//   is recorded, and every step of a history changes the document; an
//   isotope choice changes only what the model's file gives under the
//   isotope chosen, a save of the model only the entry that names the
//   spectrum, and a step refused with a box nothing;
// - every linked value is what its link's own arithmetic gives, and no
//   cycle of links and expressions is taken;
// - either file, saved and opened again, saves the same bytes, and every
//   data entry of the spectrum's file gives its points; a field price
//   keeps to the velocity price; generated counts name no file;
// - a history that says nothing changed since its file was saved or
//   opened holds that file's bytes (the model's read under the isotope
//   now chosen);
// - a fit runs on exactly while what it reads is as it was at its start,
//   and a fit's results are stated exactly while what they count is as it
//   was, but for the steps that stop a fit or end results whatever they
//   change;
// - Undo gives back the document as it was before the step that made the
//   record, and Undo then Redo of either history, with another isotope
//   chosen between them or not, gives back the document and its name.
std::optional<Failure> Driver::Check(const Before& at) {
    ModelState& d = doc();
    const Snap& before = at.snap;
    const Snap now = snap(*frame_);
    const bool recorded = d.change_count() != at.changes;
    if (auto failure = CheckUnrecorded(at, now, recorded)) return failure;
    const auto moved = [](const UndoStack& h, const std::pair<std::size_t, const void*>& top) {
        return h.position() != top.first || h.top().get() != top.second;
    };
    const bool model_moved = moved(d.model_undo, at.model_top);
    const bool spectrum_moved = moved(d.spectrum_undo, at.spectrum_top);
    if (!opens_ && (model_moved || spectrum_moved) && before.same_document(now))
        return Failure{0, "no answer without a change is recorded",
                       "a history moved and the document is as it was"};
    if (boxes.refusals != at.refusals && !inner_changes_ &&
        (recorded || !before.same_document(now)))
        return Failure{
            0, "a step refused with a box changes nothing",
            "a box refused the step, and the document changed:" + differences(before, now)};
    if (auto failure = CheckLinks()) return failure;
    if (auto failure = CheckFiles(now)) return failure;
    if (auto failure = CheckSpectrumFile(before, now)) return failure;
    bool stated = false;
    if (auto failure = CheckFits(at, stated)) return failure;
    if (auto failure = CheckNoChange(now, stated)) return failure;

    // Undo and Redo, once for each state of the histories and isotope,
    // while no fit runs and no results are stated, which they would end
    // for the next step.
    const Isotope* isotope = frame_->CurrentIsotope();
    const std::pair<std::uint64_t, const Isotope*> histories{d.change_count(), isotope};
    if (histories == undone_at_ || frame_->FitRunning() || frame_->ResultsToSave())
        return std::nullopt;
    // The record the step made, when it made one record and no other
    // change: its undo gives back the document before the step.
    const bool one_record =
        !opens_ && !chooses_isotope_ && !saves_model_ && (model_moved != spectrum_moved);
    const UndoStack& h = model_moved ? d.model_undo : d.spectrum_undo;
    const bool pushed =
        one_record && h.position() == (model_moved ? at.model_top : at.spectrum_top).first + 1;
    for (const bool model : {true, false}) {
        const Snap* against = pushed && model == model_moved ? &before : nullptr;
        if (auto failure = CheckUndoRedo(now, model, against, false)) return failure;
    }
    undone_at_ = {d.change_count(), isotope};
    // The model's records with another isotope chosen between Undo and
    // Redo: a value a record freed keeps the number it had.
    if (auto failure = CheckUndoRedo(now, true, nullptr, true)) return failure;
    // The spectrum's records with a save between Undo and Redo: a file
    // saved names the spectrum only while it holds it. The model's with
    // the spectrum and the model saved between them: the model names the
    // spectrum as saved.
    if (auto failure = CheckUndoSaveRedo(now, false)) return failure;
    if (auto failure = CheckUndoSaveRedo(snap(*frame_), true)) return failure;
    return std::nullopt;
}

// Undo, the history's file saved under a new name, then Redo: the document
// is as it was, but for the model's entry that names the spectrum, which
// names the spectrum the model was saved with (the spectrum saved under a
// new name first), and its names keep their rules (generated counts name
// no file, a file named holds the document while the history says so);
// Undo then gives back what the file holds.
std::optional<Failure> Driver::CheckUndoSaveRedo(const Snap& before, bool model) {
    ModelState& d = doc();
    UndoStack& h = model ? d.model_undo : d.spectrum_undo;
    if (!h.can_undo()) return std::nullopt;
    const char* name = model ? "Edit" : "Spectrum";
    const std::uint32_t undo = model ? 257 : 209, redo = model ? 258 : 210;
    frame_->OnCommand(undo, 0);
    if (model && !d.spectrum.counts.empty()) SaveSpectrum();
    const std::optional<std::string> file = model ? SaveModel() : SaveSpectrum();
    frame_->OnCommand(redo, 0);
    if (!file) return std::nullopt;
    Snap redone = snap(*frame_);
    if (model && spectrum_entry(redone.model) != spectrum_entry(*file))
        return Failure{0, "the model names the spectrum it was saved with",
                       fmt::format("Edit › Undo, the spectrum and the model saved, then Redo: "
                                   "the model's entry \"{}\", its file's \"{}\"",
                                   spectrum_entry(redone.model), spectrum_entry(*file))};
    Snap was = before;
    redone.model = without_spectrum_entry(redone.model);
    was.model = without_spectrum_entry(was.model);
    if (!redone.same_document(was))
        return Failure{
            0, "Undo then Redo gives back the same bytes",
            fmt::format("{} › Undo, a save, then Redo:{}", name, differences(was, redone))};
    const Snap now = snap(*frame_);
    if (auto failure = CheckSpectrumFile(now, now)) return failure;
    if (auto failure = CheckFiles(now)) return failure;
    frame_->OnCommand(undo, 0);
    if (h.is_modified())
        return Failure{0, "the modified mark is right",
                       fmt::format("{} › Undo, a save, Redo, then Undo: the history says changed "
                                   "since the save",
                                   name)};
    if (auto failure = CheckFiles(snap(*frame_))) return failure;
    frame_->OnCommand(redo, 0);
    return std::nullopt;
}

std::optional<Failure> Driver::CheckUnrecorded(const Before& at, const Snap& now, bool recorded) {
    const Snap& before = at.snap;
    if (recorded || before.same_document(now)) return std::nullopt;
    if (chooses_isotope_) {
        // The model as its file reads under the isotope now chosen: the
        // values that follow the isotope's constants, and nothing else.
        const std::string read = ModelSavedAgain(before.model);
        if (read == now.model && before.spectrum == now.spectrum && before.lower == now.lower &&
            before.upper == now.upper && before.flags == now.flags && before.scale == now.scale)
            return std::nullopt;
        return Failure{0, "an isotope choice changes only what follows its constants",
                       "the model as its file reads under the isotope:" +
                           first_difference(read, now.model) + differences(before, now)};
    }
    if (saves_model_) {
        Snap kept = before;
        kept.model = without_spectrum_entry(before.model);
        Snap saved = now;
        saved.model = without_spectrum_entry(now.model);
        if (kept.same_document(saved)) return std::nullopt;
    }
    return Failure{0, "no change is made without a record",
                   "the document changed and neither history moved:" + differences(before, now)};
}

std::optional<Failure> Driver::CheckLinks() {
    const ModelState& d = doc();
    const SpectrumModel& m = d.model;
    const std::vector<double>& v = d.values;
    // No file of the driver holds a cycle: any is one an edit closed.
    for (std::size_t k = 0; k < m.expressions.size(); ++k)
        if (std::u16string cycle = m.cycle_through(k); !cycle.empty())
            return Failure{0, "no cycle of links and expressions is taken",
                           "the model holds the cycle " + to_utf8(cycle)};
    if (!m.dependency_graph().cycle_nodes.empty())
        return Failure{0, "no cycle of links and expressions is taken",
                       "the model's links close a cycle"};
    for (const SubModelPtr& s : m.subspecs) {
        for (std::size_t k = 0; k < s->links.size(); ++k) {
            const ParamLink& l = s->links[k];
            const std::size_t i = s->first_param + k;
            std::optional<double> wanted;
            std::string source;
            if (const ParamRef* p = l.param_source()) {
                const std::size_t from = m.subspecs.at(p->position)->first_param + p->param;
                wanted = l.factor * v.at(from);
                source = fmt::format("{} × parameter {}", l.factor, from);
            } else if (const std::size_t* e = l.expression_source()) {
                const ModelExpression& x = m.expressions.at(*e);
                // The text compiled anew against the model as it is.
                const ModelExpression fresh(x.name, x.text, m);
                source = fmt::format("{} × <{}> = {}", l.factor, to_utf8(x.name), to_utf8(x.text));
                if (!fresh.compiled)
                    return Failure{
                        0, "every linked value follows its link",
                        fmt::format("parameter {} follows {}, which does not compile", i, source)};
                wanted = l.factor * fresh.compiled->value(v);
            }
            if (wanted && !same_bits(*wanted, v.at(i)))
                return Failure{0, "every linked value follows its link",
                               fmt::format("parameter {} is {}, its link {} gives {}", i, v[i],
                                           source, *wanted)};
        }
    }
    return std::nullopt;
}

std::optional<Failure> Driver::CheckFiles(const Snap& now) {
    ModelState& d = doc();
    // The model can be saved: no edit leaves it in a state its file
    // cannot hold.
    if (now.model.starts_with("(not written"))
        return Failure{0, "the model can be saved", now.model};
    // Save, open and save (once for each document and isotope).
    const Isotope* isotope = frame_->CurrentIsotope();
    if (!now.model.starts_with("(not written") &&
        !reopened_.contains({std::hash<std::string>{}(now.model), isotope})) {
        Snap read = now;
        const std::string again = ModelSavedAgain(now.model, &read);
        if (again != now.model)
            return Failure{0, "save, open and save give the same bytes",
                           "the model file:" + first_difference(now.model, again)};
        // The file holds the numbers shown, each to the sixteen digits
        // its format writes (a bound the type gives is not written, a
        // linked value is its link's of the numbers read): none is written
        // or read as another.
        Snap written = now;
        std::vector<bool> linked(now.values.size());
        for (const SubModelPtr& sub : d.model.subspecs)
            for (std::size_t k = 0; k < sub->links.size(); ++k)
                if (!sub->links[k].is_free() && sub->first_param + k < linked.size())
                    linked[sub->first_param + k] = true;
        for (std::size_t i = 0; i < linked.size() && i < read.values.size(); ++i)
            if (linked[i]) written.values[i] = read.values[i];
        const auto as_written = [](std::vector<std::uint64_t>& shown,
                                   const std::vector<std::uint64_t>& read) {
            for (std::size_t i = 0; i < shown.size() && i < read.size(); ++i) {
                const std::uint64_t rounded = std::bit_cast<std::uint64_t>(std::strtod(
                    fmt::format("{:.15e}", std::bit_cast<double>(shown[i])).c_str(), nullptr));
                if (read[i] == rounded) shown[i] = rounded;
            }
        };
        as_written(written.values, read.values);
        as_written(written.lower, read.lower);
        as_written(written.upper, read.upper);
        if (!read.same_document(written))
            return Failure{
                0, "the files hold the numbers shown",
                "the model file reads back as other numbers:" + differences(written, read)};
        reopened_.insert({std::hash<std::string>{}(now.model), isotope});
    }
    if (!d.spectrum.counts.empty() &&
        !reopened_.contains({std::hash<std::string>{}(now.spectrum), nullptr}) &&
        !d.spectrum.reopen_fault()) {
        std::string again;
        SpectrumData reread;
        try {
            reread.load_file(Written(now.spectrum, "again.spc"));
            again = spectrum_bytes(reread);
        } catch (const std::exception& e) {
            again = std::string("(does not open: ") + e.what() + ")";
        }
        if (again != now.spectrum)
            return Failure{0, "save, open and save give the same bytes",
                           "the spectrum file:" + first_difference(now.spectrum, again)};
        const SpectrumData& s = d.spectrum;
        if (bits(reread.x_values) != bits(s.x_values) || bits(reread.counts) != bits(s.counts) ||
            bits(reread.stddevs) != bits(s.stddevs))
            return Failure{0, "the files hold the numbers shown",
                           "the spectrum file reads back as other points or deviations"};
        if (std::string fault = data_entry_fault(d.spectrum, folder_ / "entry.spc"); !fault.empty())
            return Failure{0, "every data entry of the spectrum's file gives its points", fault};
        reopened_.insert({std::hash<std::string>{}(now.spectrum), nullptr});
    }

    // The files the window names hold the document while its histories
    // say that nothing changed since (the model's read under the isotope
    // now chosen).
    if (!d.spectrum_undo.is_modified() && !frame_->spectrum_path.empty() &&
        !d.spectrum.counts.empty()) {
        const std::string file = test::read_bytes(fs::path(frame_->spectrum_path));
        if (file != now.spectrum)
            return Failure{0, "the files the window names hold the document",
                           "the spectrum's file " + to_utf8(frame_->spectrum_path) +
                               " holds:" + first_difference(file, now.spectrum)};
    }
    if (!d.model_undo.is_modified() && !frame_->model_path.empty()) {
        const std::string file = ModelFileRead(test::read_bytes(fs::path(frame_->model_path)));
        if (file != now.model)
            return Failure{0, "the files the window names hold the document",
                           "the model's file " + to_utf8(frame_->model_path) +
                               ", read now, holds:" + first_difference(file, now.model)};
    }
    // The modified marks.
    if (!d.model_undo.is_modified() && !model_reference_.bytes.empty()) {
        const std::string file = ModelFileRead(model_reference_.bytes);
        if (file != now.model)
            return Failure{0, "the modified mark is right",
                           "the model history says unchanged since its file, which holds:" +
                               first_difference(file, now.model)};
    }
    if (!d.spectrum_undo.is_modified() && !spectrum_reference_.empty() &&
        !d.spectrum.counts.empty() && spectrum_reference_ != now.spectrum)
        return Failure{0, "the modified mark is right",
                       "the spectrum history says unchanged since its file, which holds:" +
                           first_difference(spectrum_reference_, now.spectrum)};
    return std::nullopt;
}

std::optional<Failure> Driver::CheckSpectrumFile(const Snap& before, const Snap& now) {
    // Counts generated since the spectrum's file was written or read name
    // no file: a save under the name would overwrite the measurement.
    const UndoStack& h = doc().spectrum_undo;
    if (!frame_->spectrum_path.empty() && h.saved_position() <= h.position())
        for (std::size_t r = h.saved_position(); r < h.position(); ++r)
            if (generated_.contains(h.records()[r].get()))
                return Failure{0, "generated counts name no file",
                               "the spectrum holds counts generated since its file was saved, "
                               "and names " +
                                   to_utf8(frame_->spectrum_path)};
    // A field price goes with the velocity price: a change of channels
    // keeps their ratio, or takes it from the isotope (a calibration);
    // only the user types one without the other.
    if (now.prices != before.prices && now.prices.ratio && before.prices.ratio &&
        now.prices.velocity != before.prices.velocity && !user_prices_ && !prices_back_) {
        const double r = *now.prices.ratio;
        const double span = std::fabs(frame_->CurrentIsotope()->sextet_span);
        const auto near = [](double a, double b) {
            return std::fabs(a - b) <= 1e-9 * std::fabs(b);
        };
        if (!near(r, *before.prices.ratio) && !near(r * span, 1.0))
            return Failure{0, "a field price keeps to the velocity price",
                           fmt::format("ChannelPrice(mm/s) {} → {} and ChannelPrice(kOe) {} → {}",
                                       before.prices.velocity, now.prices.velocity,
                                       before.prices.field, now.prices.field)};
    }
    return std::nullopt;
}

std::optional<Failure> Driver::CheckFits(const Before& at, bool& stated) {
    stated = false;
    if (!fitted_) return std::nullopt;
    ModelState& d = doc();
    const bool running = frame_->FitRunning();
    if (running) {
        if (fit_basis(d, true) != fit_run_basis_)
            return Failure{0, "no fit runs on what it was not started under",
                           "a fit runs on after a change of what it reads:" +
                               first_difference(fit_run_basis_, fit_basis(d, true))};
    } else if (at.running && !stops_fit_ && fit_basis(d, true) == fit_run_basis_) {
        return Failure{0, "a fit runs on while nothing it reads changes",
                       "the fit stopped, and what it reads is as it was at its start"};
    }
    if (running) return std::nullopt;
    // The results table states the χ² of the results the window holds.
    stated = ResultsStated();
    const std::optional<std::string> chi2 = StatedChi2();
    if (chi2 ? !stated : stated && std::isfinite(frame_->fit_reduced_chi2()))
        return Failure{0, "the results table states the fit's χ² while its results hold",
                       fmt::format("the table states {}, and the results {}",
                                   chi2.value_or("no χ²"), stated ? "hold" : "hold no more")};
    const std::string basis = fit_basis(d, false);
    if (stated && basis != fit_results_basis_)
        return Failure{
            0,
            "no fit's results are stated for a model or spectrum they were not made "
            "under",
            fmt::format("the results table states χ²/ν = {} after a change of what the "
                        "fit counted:{}",
                        chi2.value_or("—"), first_difference(fit_results_basis_, basis))};
    if (!stated && at.stated && !ends_results_ && basis == fit_results_basis_)
        return Failure{0, "a fit's results are stated while nothing they count changes",
                       "the results table states no χ², and what the fit counted is as it was"};
    return std::nullopt;
}

// An edit that leaves the document as it was, of one of several kinds in
// turn, through the window: it is no step of either history, changes
// nothing, and leaves a running fit running and a fit's results stated.
std::optional<Failure> Driver::CheckNoChange(const Snap& before, bool stated) {
    ModelState& d = doc();
    const bool running = frame_->FitRunning();
    const std::uint64_t changes = d.change_count();
    const std::size_t boxes_before = boxes.texts.size();
    std::string what;
    const auto answered_as_offered = [this](QDialog& dialog) -> std::optional<int> {
        if (dynamic_cast<CLinkCDlg*>(&dialog) || dynamic_cast<CExpressionEditorDlg*>(&dialog) ||
            dynamic_cast<CPropPageDlg*>(&dialog))
            return test::press_ok(dialog);
        return std::nullopt;
    };
    for (int tried = 0; tried < 5 && what.empty(); ++tried) {
        switch (no_change_kind_++ % 5) {
            case 0: {
                // Exclusions removed between two points none excludes.
                const auto& x = d.spectrum.x_values;
                for (std::size_t i = 0; i + 1 < x.size() && what.empty(); ++i) {
                    const double from = x[i] + (x[i + 1] - x[i]) / 4;
                    const double to = x[i] + (x[i + 1] - x[i]) / 2;
                    const bool excluded = std::any_of(d.model.xranges.begin(),
                                                      d.model.xranges.end(), [&](const XRange& r) {
                                                          return std::max(r.from, r.to) >= x[i] &&
                                                                 std::min(r.from, r.to) <= x[i + 1];
                                                      });
                    if (excluded || !(from < to)) continue;
                    frame_->OnCommand(402, 0);
                    const PlotNotify r{QPoint(), from, to};
                    test::notify(*frame_, control_id::main_plot, plot_code::selection, 0, &r);
                    frame_->OnCommand(403, 0);
                    what = fmt::format("exclusions removed from {} to {}, where there are none",
                                       from, to);
                }
                break;
            }
            case 1: {
                // A range excluded inside one already excluded.
                if (d.model.xranges.empty()) break;
                const XRange& e = d.model.xranges.front();
                const double lo = std::min(e.from, e.to), hi = std::max(e.from, e.to);
                const double from = lo + (hi - lo) / 4, to = lo + (hi - lo) / 2;
                if (!(lo < from && from < to && to < hi)) break;
                const PlotNotify r{QPoint(), from, to};
                test::notify(*frame_, control_id::main_plot, plot_code::selection, 0, &r);
                what = fmt::format("{} to {} excluded inside {} to {}", from, to, lo, hi);
                break;
            }
            case 2: {
                // A value typed as the editor offers it.
                const auto cell = PickCell(static_cast<std::uint32_t>(changes), false);
                if (!cell) break;
                CModelGrid* g = frame_->initial_grid();
                ShowInitialPage();
                Select(cell->row, cell->column);
                const std::u16string text = g->GetEditInfo(cell->row, cell->column).text;
                g->BeginEdit(cell->row, cell->column, text);
                g->CommitEdit();
                what = fmt::format("[{}] column {} typed as offered", cell->row, cell->column);
                break;
            }
            case 3: {
                // A link's factor answered as offered.
                const auto cell = PickCell(static_cast<std::uint32_t>(changes), true);
                if (!cell) break;
                person_ = answered_as_offered;
                ShowInitialPage();
                test::notify(*frame_, control_id::initial_grid, grid_code::activated, cell->row,
                             nullptr, cell->column - 3);
                person_ = nullptr;
                what =
                    fmt::format("the factor of [{}] column {} as offered", cell->row, cell->column);
                break;
            }
            case 4: {
                // An expression answered as offered.
                if (d.model.expressions.empty()) break;
                person_ = answered_as_offered;
                ShowInitialPage();
                test::notify(*frame_, control_id::initial_grid, grid_code::activated,
                             static_cast<int>(d.model.subspecs.size()), nullptr, -2);
                person_ = nullptr;
                what = "the first expression as offered";
                break;
            }
        }
    }
    if (what.empty()) return std::nullopt;
    QCoreApplication::processEvents();
    const Snap now = snap(*frame_);
    std::string fault;
    if (d.change_count() != changes)
        fault = "it was recorded";
    else if (!before.same_document(now))
        fault = "the document changed:" + differences(before, now);
    else if (boxes.texts.size() != boxes_before)
        fault = "a box was shown: " + to_utf8(boxes.texts.back());
    else if (running && !frame_->FitRunning())
        fault = "the running fit stopped";
    else if (stated && !running && !ResultsStated())
        fault = "the fit's results are stated no more";
    if (fault.empty()) return std::nullopt;
    return Failure{0, "an edit that changes nothing is no change",
                   fmt::format("after the step, {}: {}", what, fault)};
}

std::optional<std::string> Driver::StatedChi2() {
    if (!fitted_ || frame_->FitRunning()) return std::nullopt;
    frame_->UpdateUIState();
    if (!frame_->action(361)->isEnabled()) return std::nullopt;
    // The results table states the χ² of a fit while its results hold.
    const fs::path table = folder_ / "results.txt";
    fs::remove(table);
    files.answers = {table.u16string()};
    frame_->OnCommand(361, 0);
    files.answers.clear();
    const std::vector<std::string> row = test::first_data_row(test::read_bytes(table), '\t');
    if (row.size() < 4 || row[3] == to_utf8(no_number)) return std::nullopt;
    return row[3];
}

std::optional<Failure> Driver::CheckUndoRedo(const Snap& before, bool model, const Snap* against,
                                             bool isotope_between) {
    ModelState& d = doc();
    UndoStack& h = model ? d.model_undo : d.spectrum_undo;
    if (!h.can_undo()) return std::nullopt;
    const char* name = model ? "Edit" : "Spectrum";
    const std::size_t position = h.position();
    const std::size_t boxes_before = boxes.texts.size();
    frame_->OnCommand(model ? 257 : 209, 0);
    const Snap undone = snap(*frame_);
    if (h.position() + 1 != position)
        return Failure{
            0, "Undo then Redo gives back the same bytes",
            fmt::format("{} › Undo did not take the last step back{}", name,
                        boxes.texts.size() > boxes_before ? ": " + to_utf8(boxes.texts.back())
                                                          : std::string())};
    if (against && undone != *against)
        return Failure{
            0, "Undo gives back the document before the step",
            fmt::format("{} › Undo of the step's record:{}", name, differences(*against, undone))};
    // Another isotope chosen between them changes nothing of what Redo
    // gives back once the first is chosen again.
    const Isotope* isotope = frame_->CurrentIsotope();
    const std::size_t chosen = static_cast<std::size_t>(isotope - &isotope_table()[0]);
    if (isotope_between) frame_->OnCommand(20001 + (chosen == 1 ? 0 : 1), 0);
    frame_->OnCommand(model ? 258 : 210, 0);
    if (isotope_between) frame_->OnCommand(20001 + static_cast<std::uint32_t>(chosen), 0);
    const Snap redone = snap(*frame_);
    if (redone != before)
        return Failure{
            0, "Undo then Redo gives back the same bytes",
            fmt::format("{} › Undo, then{} Redo:{}", name,
                        isotope_between ? " another isotope," : "", differences(before, redone))};
    if (undone.same_document(before))
        return Failure{0, "no answer without a change is recorded",
                       fmt::format("{} › Undo changed nothing", name)};
    return std::nullopt;
}

// ---- The steps

using test::press_ok;

// A value of the document's own, changed by a factor from the step.
double changed_value(double v, std::uint32_t r) {
    static constexpr double factors[] = {1.5, 0.5, 2, -1, 1.1, 0.9};
    const double f = factors[r % std::size(factors)];
    const double next = v * f;
    return next == v ? v + 0.25 : next;
}

void type_value(Driver& d, const Step& s) {
    const auto cell = d.PickCell(s.a, false);
    if (!cell) return;
    const auto [row, column, i] = *cell;
    d.ShowInitialPage();
    CModelGrid* g = d.f().initial_grid();
    const double value = d.doc().values[i];
    const double next = changed_value(value, s.b);
    // Sometimes with blanks around it or a decimal comma, as a number
    // may be typed.
    std::u16string text = number_text(next);
    if (s.c % 4 == 1) text = u" " + text + u" ";
    if (s.c % 4 == 2) std::replace(text.begin(), text.end(), u'.', u',');
    d.Say(": [{}] column {}, {} over {}", row, column, to_utf8(text), value);
    d.Select(row, column);
    g->BeginEdit(row, column, g->GetEditInfo(row, column).text);
    g->editor()->setText(to_qstring(text));
    g->CommitEdit();
    d.Confirmed();
    d.Expect(fmt::format("parameter {} typed as {}", i, next), [&d, i = i, next] {
        const std::vector<double>& v = d.doc().values;
        return i < v.size() && same_bits(v[i], next);
    });
}

void roll_value(Driver& d, const Step& s) {
    const auto cell = d.PickCell(s.a, false);
    if (!cell) return;
    const auto [row, column, i] = *cell;
    d.ShowInitialPage();
    CModelGrid* g = d.f().initial_grid();
    const int notches = 1 + static_cast<int>(s.b % 3);
    const int delta = s.b & 4 ? -120 : 120;
    const bool enter = s.c % 3 != 0;
    d.Say(": [{}] column {}, {} notch(es) {}, then {}", row, column, notches,
          delta > 0 ? "up" : "down", enter ? "Enter" : "Escape");
    d.Select(row, column);
    g->setFocus();
    g->BeginEdit(row, column, g->GetEditInfo(row, column).text);
    const double value = d.doc().values[i];
    // Each notch shows its value at once: a change a running fit stops
    // for, whether it is entered or taken back.
    d.StopsFit();
    for (int n = 0; n < notches; ++n) {
        QWheelEvent e(QPointF(2, 2), g->editor()->mapToGlobal(QPointF(2, 2)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(g->editor(), &e);
    }
    // A value at its bound rolls no further.
    const std::optional<double> rolled = read_number_field(from_qstring(g->editor()->text()));
    QTest::keyClick(g->editor(), enter ? Qt::Key_Return : Qt::Key_Escape);
    if (enter && rolled && *rolled != value) d.Confirmed();
}

void click_lock(Driver& d, const Step& s) {
    const auto cell = d.PickCell(s.a, false);
    if (!cell) return;
    auto [row, column, i] = *cell;
    // The lock of the whole row, or of one parameter.
    if (s.b % 3 == 0) column = 1;
    d.Say(": [{}] column {}", row, column);
    d.ShowInitialPage();
    d.f().initial_grid()->OnCellClick(row, column);
    d.Confirmed();
}

void bounds(Driver& d, const Step& s) {
    const auto cell = d.PickCell(s.a, false);
    if (!cell) return;
    const auto [row, column, i] = *cell;
    const double v = d.doc().values[i];
    const double lower = d.doc().lower_bounds[i], upper = d.doc().upper_bounds[i];
    struct Bounds {
        std::u16string lower, upper;
    };
    const Bounds choices[] = {
        {u"-inf", u"inf"},
        {number_text(v - std::abs(v) - 1), number_text(v + std::abs(v) + 1)},
        {u"0", u"inf"},
        {number_text(std::min(v / 2, v * 3)), number_text(std::max(v / 2, v * 3))},
        {u"-inf", number_text(v + 1)},
        {number_text(v - 0.5), u"inf"},
        // The wrong way round.
        {number_text(v + 1), number_text(v - 1)},
        {},  // as offered
    };
    const Bounds& b = choices[pick(s.b, std::size(choices))];
    d.ShowInitialPage();
    d.Select(row, column);
    if (b.lower.empty()) {
        d.Say(": [{}] column {}, as offered", row, column);
        d.Person([&d](QDialog& dialog) -> std::optional<int> {
            if (!dynamic_cast<CBoundsDlg*>(&dialog)) return std::nullopt;
            return d.Ok(dialog, false);
        });
    } else {
        d.Say(": [{}] column {}, {} to {} over {} to {}", row, column, to_utf8(b.lower),
              to_utf8(b.upper), lower, upper);
        d.Person([&d, b](QDialog& dialog) -> std::optional<int> {
            auto* bd = dynamic_cast<CBoundsDlg*>(&dialog);
            if (!bd) return std::nullopt;
            const double before_lower = bd->lower, before_upper = bd->upper;
            set_field(dialog, 10001, b.lower);
            set_field(dialog, 10002, b.upper);
            const int r = press_ok(dialog);
            if (r == QDialog::Accepted && (bd->lower != before_lower || bd->upper != before_upper))
                d.Confirmed();
            return r;
        });
        const auto number = [](const std::u16string& t) {
            return t == u"inf"    ? HUGE_VAL
                   : t == u"-inf" ? -HUGE_VAL
                                  : std::strtod(to_utf8(t).c_str(), nullptr);
        };
        d.Expect(fmt::format("the bounds of parameter {}", i),
                 [&d, i = i, lo = number(b.lower), hi = number(b.upper)] {
                     return !d.confirmed() || (same_bits(d.doc().lower_bounds.at(i), lo) &&
                                               same_bits(d.doc().upper_bounds.at(i), hi));
                 });
    }
    d.Command(264);
}

const double link_factors[] = {1, 2, 0.5, -1, 0.25};

// The link factor dialog answered with a factor from the step, or as
// offered.
void answer_link_factor(Driver& d, std::uint32_t r) {
    const bool offered = r % 5 == 4;
    const double factor = link_factors[r % std::size(link_factors)];
    d.Person([&d, offered, factor](QDialog& dialog) -> std::optional<int> {
        if (!dynamic_cast<CLinkCDlg*>(&dialog)) return std::nullopt;
        auto& l = static_cast<CLinkCDlg&>(dialog);
        const double before = l.coefficient;
        if (!offered) set_field(dialog, 10302, number_text(factor));
        const int result = press_ok(dialog);
        if (result == QDialog::Accepted && l.coefficient == before)
            d.AsOffered();
        else if (result == QDialog::Accepted)
            d.Confirmed();
        return result;
    });
    if (offered)
        d.Say(", the factor as offered");
    else
        d.Say(", factor {}", factor);
}

void link_to(Driver& d, const Step& s) {
    const auto cell = d.PickCell(s.a, false);
    if (!cell) return;
    const auto [row, column, i] = *cell;
    d.ShowInitialPage();
    d.Select(row, column);
    const auto targets =
        d.f().GetLinkTargets(static_cast<std::size_t>(row), static_cast<std::size_t>(column - 3));
    if (targets.empty()) return;
    const std::uint32_t k = pick(s.b, targets.size());
    d.Say(": [{}] column {} to {}", row, column, to_utf8(d.doc().model.node_text(targets[k])));
    d.Person([&d, f = s.c](QDialog& dialog) -> std::optional<int> {
        if (!dynamic_cast<CLinkCDlg*>(&dialog)) return std::nullopt;
        set_field(dialog, 10302, number_text(link_factors[f % std::size(link_factors)]));
        return d.Ok(dialog, true);
    });
    if (d.Command(5001 + k) && d.confirmed())
        d.Expect("the link's factor", [&d, row = row, column = column, f = s.c] {
            const auto& subs = d.doc().model.subspecs;
            const auto r = static_cast<std::size_t>(row), k = static_cast<std::size_t>(column - 3);
            return r < subs.size() && k < subs[r]->links.size() &&
                   subs[r]->links[k].factor == link_factors[f % std::size(link_factors)];
        });
}

void unlink(Driver& d, const Step& s) {
    const auto cell = d.PickCell(s.a, true);
    if (!cell) return;
    const auto [row, column, i] = *cell;
    d.Say(": [{}] column {}", row, column);
    d.ShowInitialPage();
    d.Select(row, column);
    if (d.Command(259)) d.Confirmed();
}

void link_factor(Driver& d, const Step& s) {
    const auto cell = d.PickCell(s.a, true);
    if (!cell) return;
    const auto [row, column, i] = *cell;
    d.Say(": double click on [{}] column {}", row, column);
    answer_link_factor(d, s.b);
    d.ShowInitialPage();
    test::notify(d.f(), control_id::initial_grid, grid_code::activated, row, nullptr, column - 3);
}

const char16_t* const expression_names[] = {u"gam", u"twice", u"Twice", u"z", u"w2", u"split"};
const char16_t* const expression_texts[] = {u"Γτ*2",    u"[1:Γ]+1",     u"<twice>*2",
                                            u"[1:I]*2", u"[2:δ]-[1:δ]", u"1",
                                            u"<z>+1",   u"[1:Γ]*[2:I]", u"Γτ*3+<gam>"};

void add_expression(Driver& d, const Step& s) {
    const std::u16string name = expression_names[pick(s.a, std::size(expression_names))];
    const std::u16string text = expression_texts[pick(s.b, std::size(expression_texts))];
    const int rows =
        static_cast<int>(d.doc().model.subspecs.size() + d.doc().model.expressions.size());
    const int row = static_cast<int>(pick(s.c, static_cast<std::size_t>(rows + 1))) - 1;
    d.Say(": {} = {} (row {} selected)", to_utf8(name), to_utf8(text), row);
    d.ShowInitialPage();
    d.Select(row, -1);
    d.Person([&d, name, text](QDialog& dialog) -> std::optional<int> {
        auto* e = dynamic_cast<CExpressionEditorDlg*>(&dialog);
        if (!e) return std::nullopt;
        e->name_edit()->setText(to_qstring(name));
        e->expression_edit()->setText(to_qstring(text));
        return d.Ok(dialog, true);
    });
    d.Command(262);
}

// The parameters that follow expression `k`, as a text reads them.
std::vector<std::u16string> followers_of(const SpectrumModel& m, std::size_t k) {
    std::vector<std::u16string> texts;
    for (const SubModelPtr& s : m.subspecs)
        for (std::size_t p = 0; p < s->links.size(); ++p)
            if (const std::size_t* e = s->links[p].expression_source(); e && *e == k)
                texts.push_back(m.param_ref_text(*s, p));
    return texts;
}

// An expression: half the time one whose name another expression's text
// reads, while there is one, as it is through those that an edit can make
// a name read another; otherwise any.
std::size_t pick_expression(const SpectrumModel& m, std::uint32_t r) {
    const auto& list = m.expressions;
    std::vector<std::size_t> read;
    for (std::size_t k = 0; k < list.size(); ++k)
        for (const ModelExpression& other : list)
            if (&other != &list[k] &&
                other.text.find(u'<' + list[k].name + u'>') != std::u16string::npos) {
                read.push_back(k);
                break;
            }
    if (r % 2 && !read.empty()) return read[pick(r / 2, read.size())];
    return pick(r / 2, list.size());
}

void edit_expression(Driver& d, const Step& s) {
    const auto& list = d.doc().model.expressions;
    if (list.empty()) return;
    const std::size_t k = pick_expression(d.doc().model, s.a);
    // A new name, a new text, both, or neither (OK as offered). A third of
    // the new texts read a parameter that follows the expression: a cycle
    // the edit must refuse.
    const std::uint32_t what = s.c % 4;
    const std::u16string name = expression_names[pick(s.b, std::size(expression_names))];
    std::u16string text = expression_texts[pick(s.b / 7, std::size(expression_texts))];
    if (const auto followers = followers_of(d.doc().model, k);
        s.c / 4 % 3 == 0 && !followers.empty())
        text = followers[pick(s.c / 12, followers.size())] + u"*2";
    const std::u16string old_name = list[k].name;
    d.Say(": <{}> double-clicked", to_utf8(old_name));
    if (what & 1) d.Say(", renamed {}", to_utf8(name));
    if (what & 2) d.Say(", its text {}", to_utf8(text));
    if (what == 0) d.Say(", OK as offered");
    d.Person([&d, what, name, text](QDialog& dialog) -> std::optional<int> {
        auto* e = dynamic_cast<CExpressionEditorDlg*>(&dialog);
        if (!e) return std::nullopt;
        const QString offered_name = e->name_edit()->text();
        const QString offered_text = e->expression_edit()->text();
        if (what & 1) e->name_edit()->setText(to_qstring(name));
        if (what & 2) e->expression_edit()->setText(to_qstring(text));
        return d.Ok(dialog, e->name_edit()->text() != offered_name ||
                                e->expression_edit()->text() != offered_text);
    });
    d.ShowInitialPage();
    test::notify(d.f(), control_id::initial_grid, grid_code::activated,
                 static_cast<int>(d.doc().model.subspecs.size() + k), nullptr, -2);
}

// A row of "Initial parameters": as often an expression's as a
// sub-spectrum's, while there are both; -1 for none.
int pick_row(const SpectrumModel& m, std::uint32_t r) {
    const std::size_t subspecs = m.subspecs.size(), expressions = m.expressions.size();
    if (subspecs + expressions == 0) return -1;
    if (expressions && (r % 2 || subspecs == 0))
        return static_cast<int>(subspecs + pick_expression(m, r / 2));
    return static_cast<int>(pick(r / 2, subspecs));
}

void delete_row(Driver& d, const Step& s) {
    const int row = pick_row(d.doc().model, s.a);
    if (row < 0) return;
    d.Say(": row {}", row);
    d.ShowInitialPage();
    d.Select(row, -1);
    // The Delete key posts the command; the menu runs it.
    if (s.b % 2) {
        d.Say(" by the Delete key");
        d.StopsFit();
        d.f().initial_grid()->setFocus();
        QTest::keyClick(d.f().initial_grid(), Qt::Key_Delete);
        QCoreApplication::processEvents();
    } else {
        d.Command(255);
    }
}

void delete_all_subspectra(Driver& d, const Step&) { d.Command(260); }
void delete_all_expressions(Driver& d, const Step&) { d.Command(272); }

const char16_t* const line_types[] = {u"Lorentz singlet", u"PseudoVoigt doublet",
                                      u"Lorentz doublet", u"Baseline"};

std::uint32_t type_command(std::uint32_t first, std::u16string_view name) {
    return first + static_cast<std::uint32_t>(SubSpecFactory::instance().index_of(name));
}

void add_subspectrum(Driver& d, const Step& s) {
    const std::u16string type = line_types[pick(s.a, std::size(line_types))];
    const int row = static_cast<int>(pick(s.b, d.doc().model.subspecs.size() + 1)) - 1;
    d.Say(": {} after row {}", to_utf8(type), row);
    // A baseline takes the place of the one there: the structure a fit's
    // results count may be as it was, and they end all the same.
    if (type == u"Baseline") d.EndsResults();
    d.ShowInitialPage();
    d.Select(row, -1);
    d.Command(type_command(21001, type));
}

void add_distribution(Driver& d, const Step& s) {
    const std::u16string type = line_types[pick(s.a, 2)];
    static constexpr int counts[] = {5, 10, 20};
    const int count = counts[pick(s.b, std::size(counts))];
    d.Say(": of {}, {} points", to_utf8(type), count);
    d.ShowInitialPage();
    d.Person([count](QDialog& dialog) -> std::optional<int> {
        auto* p = dynamic_cast<CDSParamsDlg*>(&dialog);
        if (!p) return std::nullopt;
        p->count_box()->setEditText(QString::number(count));
        return press_ok(dialog);
    });
    d.Command(type_command(22001, type));
}

void add_variable(Driver& d, const Step&) { d.Command(273); }

// Cut, copy or paste of a row through the Edit menu, the grid focused.
void clipboard(Driver& d, const Step& s) {
    const int row = pick_row(d.doc().model, s.a);
    if (row < 0) return;
    static constexpr std::uint32_t ids[] = {993, 991, 992};
    static constexpr const char* names[] = {"Cut", "Copy", "Paste"};
    const std::uint32_t k = pick(s.b, 3);
    d.Say(": {} at row {}", names[k], row);
    // A pasted baseline takes the place of the one there.
    if (ids[k] == 992) d.EndsResults();
    d.ClickRow(row);
    d.Command(ids[k]);
}

// A row dragged to another place, or its text dropped as a copy.
void drag_row(Driver& d, const Step& s) {
    ModelState& doc = d.doc();
    const bool expression = s.c / 2 % 2 == 0;
    const std::size_t n = expression ? doc.model.expressions.size() : doc.model.subspecs.size();
    if (n == 0) return;
    const std::size_t from = expression ? pick_expression(doc.model, s.a) : pick(s.a, n);
    std::size_t to = pick(s.b, n + 1);
    const bool move = s.c % 2 == 0;
    // Two in three expressions moved go to the row of another of their
    // name, past which the name reads the other one.
    if (expression && move && s.b % 3)
        for (std::size_t k = 0; k < n; ++k)
            if (k != from && doc.model.expressions[k].name == doc.model.expressions[from].name)
                to = k;
    std::u16string text;
    if (expression)
        doc.copy_expression([&](std::u16string_view, std::u16string_view t) { text = t; }, from);
    else
        text = doc.subspec_text(from, true);
    const std::size_t first_row = expression ? doc.model.subspecs.size() : 0;
    d.Say(": {} {} {} to row {}", expression ? "expression" : "sub-spectrum", from,
          move ? "moved" : "dropped as a copy", first_row + to);
    // A dropped baseline takes the place of the one there; a sub-spectrum
    // moved to another row (the baseline's stays) takes its values along,
    // which a fit's results give by row, even where it is like the one it
    // passes.
    if (!expression && !move) d.EndsResults();
    if (!expression && move && from != to && from != 0 && to != 0 && to < n) d.EndsResults();
    d.ShowInitialPage();
    d.f().initial_grid()->DropText(static_cast<int>(first_row + to), expression, text,
                                   move ? static_cast<std::int64_t>(from) : -1);
}

// The settings the properties dialogs are given: a free variable's step
// and name, a line's level count, the model's comment, title and
// background, a spectrum's sample and comment; some with a blank at the
// end, as typed.
struct Setting {
    const char16_t* key;
    const char16_t* value;
};
const Setting settings[] = {
    {u"Step", u"0.25"},
    {u"Step", u"0.5"},
    {u"Name", u"T"},
    {u"Name", u"T "},
    {u"Levels", u"7"},
    {u"Levels", u"3"},
    {u"Comment", u"a note"},
    {u"Comment", u"a note "},
    {u"Title", u"Iron"},
    {u"Title", u"Iron "},
    {u"BackgroundColor", u"255"},
    {u"Sample", u"foil"},
    {u"Sample", u"foil "},
    {u"Sample", u"test "},
    {u"ChannelPrice(mm/s)", u"0.12"},
};

// A properties dialog answered: the setting's key typed over when the
// dialog has it, else the first entry's value kept; OK.
// The entries as their file reads them back: the model's and the
// spectrum's own entries without the blanks around a value; a
// sub-spectrum's settings as they are.
KWList as_read(KWList list, bool entries) {
    if (!entries) return list;
    for (KWEntry& e : list) trim(e.second.value);
    return list;
}

std::function<std::optional<int>(QDialog&)> properties_person(Driver& d, std::uint32_t r,
                                                              bool entries) {
    return [&d, r, entries](QDialog& dialog) -> std::optional<int> {
        auto* page = dynamic_cast<CPropPageDlg*>(&dialog);
        if (!page) return std::nullopt;
        const KWList offered = as_read(page->working_copy(), entries);
        for (std::size_t k = 0; k < std::size(settings); ++k) {
            const Setting& s = settings[(r + k) % std::size(settings)];
            const int row = property_row(*page, s.key);
            if (row < 0) continue;
            page->grid()->SetCellText(row, 1, s.value);
            d.Say(", {} = \"{}\"", to_utf8(s.key), to_utf8(s.value));
            break;
        }
        return d.Ok(dialog, as_read(page->working_copy(), entries) != offered);
    };
}

// A typed entry of the model's own: a component's, an expression's or an
// exclusion range's line changed.
std::function<std::optional<int>(QDialog&)> model_entry_person(Driver& d, std::uint32_t r) {
    return [&d, r](QDialog& dialog) -> std::optional<int> {
        auto* page = dynamic_cast<CPropPageDlg*>(&dialog);
        if (!page) return std::nullopt;
        CPropPageDlg::CPPGrid* g = page->grid();
        std::vector<int> lines;
        for (int row = 0; row < g->VisibleCount(); ++row)
            for (const std::u16string_view key : {u"Component = ", u"Expression = ", u"XRange = "})
                if (g->Item(row).first.starts_with(key)) lines.push_back(row);
        if (lines.empty()) return press_ok(dialog);
        const int row = lines[pick(r, lines.size())];
        std::u16string value = g->Item(row).second.value;
        const std::u16string key = g->Item(row).first;
        // An expression's text with "+1"; a component's first number after
        // "=", or an exclusion range's first end, times 1.25.
        if (key.starts_with(u"Expression = ")) {
            value += u"+1";
        } else {
            const std::size_t at = key.starts_with(u"XRange") ? 0 : value.find(u'=') + 1;
            if (at == std::u16string::npos + 1) return press_ok(dialog);
            std::size_t end = at;
            while (end < value.size() && value[end] != u' ' && value[end] != u'|') ++end;
            const std::optional<double> v = read_number_field(value.substr(at, end - at));
            if (!v) return press_ok(dialog);
            value.replace(at, end - at, number_text(*v * 1.25 + 0.125));
        }
        d.Say(", {} typed as \"{}\"", to_utf8(key), to_utf8(value));
        g->SetCellText(row, 1, value);
        return d.Ok(dialog, true);
    };
}

void subspectrum_properties(Driver& d, const Step& s) {
    const std::size_t n = d.doc().model.subspecs.size();
    if (n == 0) return;
    const std::size_t row = pick(s.a, n);
    const SubModel& sub = *d.doc().model.subspecs[row];
    d.Say(": [{}] {}", row, to_utf8(sub.subspec->name()));
    if (sub.is_distribution()) {
        // The point count, and the line's settings through its own
        // properties (then the count dialog OK or cancelled).
        static constexpr int counts[] = {5, 10, 12, 20};
        const int count = counts[pick(s.b, std::size(counts))];
        const bool line = s.c % 2 == 1;
        const bool ok = s.c % 4 != 3;
        d.Say(", {} points{}{}", count, line ? ", the line's properties" : "",
              ok ? "" : ", then Cancel");
        // The line's settings change when their own dialog is answered.
        if (line) d.ChangesFromInnerDialog();
        auto settings_person = properties_person(d, s.b, false);
        d.Person([&d, count, line, ok, settings_person](QDialog& dialog) -> std::optional<int> {
            if (auto* p = dynamic_cast<CDSParamsDlg*>(&dialog)) {
                if (line) p->properties_button()->click();
                if (!ok) return QDialog::Rejected;
                const QString before = p->count_box()->currentText();
                p->count_box()->setEditText(QString::number(count));
                const int r = press_ok(dialog);
                if (r == QDialog::Accepted && before != QString::number(count)) d.Confirmed();
                return r;
            }
            return settings_person(dialog);
        });
    } else {
        d.Person(properties_person(d, s.b, false));
    }
    d.ShowInitialPage();
    d.Select(static_cast<int>(row), -1);
    d.Command(265);
}

const std::uint32_t colours[] = {0x123456, 0x00FF00, 0x3366CC, 0x800000};

void subspectrum_colour(Driver& d, const Step& s) {
    const std::size_t n = d.doc().model.subspecs.size();
    if (n == 0) return;
    const std::size_t row = pick(s.a, n);
    const std::uint32_t colour = colours[pick(s.b, std::size(colours))];
    d.Say(": [{}] {:06X}", row, colour);
    d.ShowInitialPage();
    d.Select(static_cast<int>(row), -1);
    d.files.color = colour;
    if (d.Command(278) && d.doc().model.subspecs.size() > row &&
        colour != d.doc().model.subspecs[row]->color)
        d.Confirmed();
}

void model_properties(Driver& d, const Step& s) {
    if (s.c % 3 == 0) {
        d.Say(": a component or expression line typed over");
        d.Person(model_entry_person(d, s.a));
        // A typed line puts a whole model in place.
        d.EndsResults();
    } else {
        d.Person(properties_person(d, s.a, true));
    }
    d.Command(256);
}

void background_colour(Driver& d, const Step& s) {
    const std::uint32_t colour = colours[pick(s.a, std::size(colours))];
    d.Say(": {:06X}", colour);
    const bool change = colour != d.doc().background_color();
    d.files.color = colour;
    if (d.Command(340) && change) d.Confirmed();
}

void emission(Driver& d, const Step&) {
    if (d.Command(263)) d.Confirmed();
}

// ---- Distributions

DistViewNotify dist_where(Driver& d, const Step& s, std::uint64_t ordinal, bool range) {
    const SubModel* sub = d.doc().model.nth_distribution(ordinal);
    const double n = sub ? static_cast<double>(sub->point_count()) : 0;
    if (!range) return {QPoint(5, 5), 3, 0.5, ordinal};
    const double a = std::floor(static_cast<double>(s.b % 100) / 100 * n);
    const double b = a + static_cast<double>(s.c % 7);
    return {QPoint(5, 5), a, b, ordinal};
}

// A command of a distribution plot's context menu, over a range of points
// or the whole distribution.
void dist_menu(Driver& d, const Step& s, std::uint32_t id, const char* name) {
    const std::size_t n = d.Distributions();
    if (n == 0) return;
    const std::uint64_t ordinal = pick(s.a, n);
    const bool range = s.c % 2 == 1;
    const DistViewNotify where = dist_where(d, s, ordinal, range);
    d.Say(": {} of distribution {}", name, ordinal);
    if (range) d.Say(" over points {} to {}", where.a, where.b);
    // Lock, Unlock, Weight..., Clear..., Clear and lock... and Lock shape
    // stop a fit first; the clears end its results.
    static constexpr std::uint32_t stopping[] = {266, 267, 268, 269, 274, 277};
    if (std::find(std::begin(stopping), std::end(stopping), id) != std::end(stopping)) d.StopsFit();
    if (id == 269 || id == 274) d.EndsResults();
    d.popup.choose = id;
    d.ShowInitialPage();
    test::dist_notify(d.f(), range ? dist_code::selection : dist_code::context, where);
}

// The points dialog answered with a range from the step or as offered.
void answer_points(Driver& d, std::uint32_t r) {
    d.Person([r](QDialog& dialog) -> std::optional<int> {
        auto* p = dynamic_cast<CDistPointsDlg*>(&dialog);
        if (!p) return std::nullopt;
        if (r % 3 == 1)
            p->range_edit()->setText(
                QString::fromStdString(fmt::format("{}-{}", 1 + r % 5, 3 + r % 11)));
        return press_ok(dialog);
    });
}

void dist_lock(Driver& d, const Step& s) {
    answer_points(d, s.b);
    dist_menu(d, s, s.b % 2 ? 267 : 266, s.b % 2 ? "Unlock" : "Lock");
}

void dist_lock_shape(Driver& d, const Step& s) { dist_menu(d, s, 277, "Lock shape"); }

void dist_weight_or_clear(Driver& d, const Step& s) {
    static constexpr std::uint32_t ids[] = {268, 269, 274};
    static constexpr const char* names[] = {"Weight...", "Clear...", "Clear and lock..."};
    const std::uint32_t k = pick(s.b / 3, 3);
    static constexpr const char* values[] = {"5", "*2", "0.5", "", "0"};
    const std::string value = values[pick(s.b, std::size(values))];
    d.Person([&d, value](QDialog& dialog) -> std::optional<int> {
        auto* w = dynamic_cast<CDistWeightDlg*>(&dialog);
        if (!w) return std::nullopt;
        if (!value.empty()) w->value_edit()->setText(QString::fromStdString(value));
        d.Say(", \"{}\" for points {}", w->value_edit()->text().toStdString(),
              w->range_edit()->text().toStdString());
        return press_ok(dialog);
    });
    dist_menu(d, s, ids[k], names[k]);
}

void dist_link(Driver& d, const Step& s) {
    const std::size_t n = d.Distributions();
    if (n < 2) return;
    const SubModel* source = d.doc().model.nth_distribution(pick(s.b, n));
    const double factor = link_factors[(s.c / 2) % std::size(link_factors)];
    d.Person([&d, factor](QDialog& dialog) -> std::optional<int> {
        if (!dynamic_cast<CLinkCDlg*>(&dialog)) return std::nullopt;
        set_field(dialog, 10302, number_text(factor));
        return d.Ok(dialog, true);
    });
    const std::size_t position = source->position;
    dist_menu(d, s, 23001 + static_cast<std::uint32_t>(position), "Link to");
    d.Say(" [{}], factor {}", position, factor);
}

void dist_unlink(Driver& d, const Step& s) { dist_menu(d, s, 275, "Unlink"); }

void dist_info(Driver& d, const Step& s) {
    d.Person([&d, r = s.b](QDialog& dialog) -> std::optional<int> {
        auto* i = dynamic_cast<CDistStatsDlg*>(&dialog);
        if (!i) return std::nullopt;
        if (r % 3 != 0) {
            const std::string ranges = r % 3 == 1 ? fmt::format("{}-{}", 1 + r % 4, 2 + r % 9)
                                                  : fmt::format("1-2,{}-{}", 3 + r % 2, 4 + r % 3);
            i->ranges_edit()->setText(QString::fromStdString(ranges));
            d.Say(", ranges {}", ranges);
        } else {
            d.Say(", as offered");
        }
        return press_ok(dialog);
    });
    dist_menu(d, s, 270, "Info...");
}

void dist_paint(Driver& d, const Step& s) {
    const std::size_t n = d.Distributions();
    if (n == 0) return;
    const std::uint64_t ordinal = pick(s.a, n);
    const SubModel* sub = d.doc().model.nth_distribution(ordinal);
    const double point = static_cast<double>(pick(s.b, sub->point_count())) + 0.3;
    const double height = static_cast<double>(s.c % 11) / 10;
    d.Say(": distribution {}, point {} to {}", ordinal, point, height);
    d.StopsFit();
    d.EndsResults();
    d.ShowInitialPage();
    test::dist_notify(d.f(), dist_code::paint, {QPoint(), point, height, ordinal});
}

void dist_point_typed(Driver& d, const Step& s) {
    const std::size_t n = d.Distributions();
    if (n == 0) return;
    const std::uint64_t ordinal = pick(s.a, n);
    const SubModel* sub = d.doc().model.nth_distribution(ordinal);
    const int point = static_cast<int>(pick(s.b, sub->point_count()));
    const double total = d.doc().model.total_area(d.doc().values);
    const bool offered = s.c % 3 == 0;
    const double share = static_cast<double>(s.c % 40) / 2;
    d.Say(": distribution {}, point {}, {}", ordinal, point,
          offered ? std::string("as offered") : fmt::format("{} %", share));
    d.StopsFit();
    d.EndsResults();
    d.Person([&d, offered, share](QDialog& dialog) -> std::optional<int> {
        if (!dynamic_cast<CYValDlg*>(&dialog)) return std::nullopt;
        if (!offered) set_field(dialog, 11702, number_text(share));
        return d.Ok(dialog, offered ? std::optional(false) : std::nullopt);
    });
    d.ShowInitialPage();
    test::dist_notify(d.f(), dist_code::click, {QPoint(point, 0), 0, total, ordinal});
}

// ---- The plot

void exclusion_range(Driver& d, const Step& s) {
    const auto& x = d.doc().spectrum.x_values;
    if (x.size() < 2) return;
    const bool remove = s.c % 3 == 0;
    const double span = x.back() - x.front();
    const double from = x.front() + span * static_cast<double>(s.a % 100) / 100;
    const double to = from + span * static_cast<double>(1 + s.b % 30) / 100;
    d.Say(": {} {} to {}", remove ? "exclusions removed from" : "excluded", from, to);
    d.Command(remove ? 402 : 401);
    const PlotNotify r{QPoint(), from, to};
    test::notify(d.f(), control_id::main_plot, plot_code::selection, 0, &r);
    d.Command(403);
}

void typed_point(Driver& d, const Step& s) {
    const std::size_t n = d.doc().spectrum.counts.size();
    if (n == 0) return;
    const int index = static_cast<int>(pick(s.a, n));
    const bool offered = s.c % 4 == 0;
    // Seventeen digits: a number written shorter reads back as another.
    const double value = d.doc().spectrum.counts[static_cast<std::size_t>(index)] * 0.5 + 1.0 / 3;
    d.Say(": point {}, {}", index + 1,
          offered ? std::string("as offered") : fmt::format("{}", value));
    d.StopsFit();
    d.Person([&d, offered, value](QDialog& dialog) -> std::optional<int> {
        if (!dynamic_cast<CYValDlg*>(&dialog)) return std::nullopt;
        if (!offered) set_field(dialog, 11702, number_text(value));
        return d.Ok(dialog, !offered);
    });
    d.ShowInitialPage();
    test::notify(d.f(), control_id::main_plot, plot_code::point_click, index);
    if (!offered && d.confirmed())
        d.Expect(fmt::format("point {} typed as {}", index + 1, value), [&d, index, value] {
            const auto& c = d.doc().spectrum.counts;
            return static_cast<std::size_t>(index) < c.size() &&
                   same_bits(c[static_cast<std::size_t>(index)], value);
        });
}

// ---- The spectrum

void generate(Driver& d, const Step& s) {
    static constexpr int counts[] = {64, 200, 100, 2};
    const int count = counts[pick(s.a, std::size(counts))];
    const bool range = s.b % 2 == 1;
    d.Say(": {} points{}", count, range ? " from -5 to 5" : "");
    d.Person([count, range](QDialog& dialog) -> std::optional<int> {
        if (!dynamic_cast<CVRangeDlg*>(&dialog)) return std::nullopt;
        if (range) {
            set_field(dialog, 10001, u"-5");
            set_field(dialog, 10002, u"5");
        }
        set_field(dialog, 10003, number_text(count));
        // Counts without noise: a replay gives the same.
        if (auto* noise = dialog.findChild<QCheckBox*>()) noise->setChecked(false);
        return press_ok(dialog);
    });
    const std::size_t changes = d.doc().spectrum_undo.changes();
    if (d.Command(204) && d.doc().spectrum_undo.changes() != changes) d.Generated();
}

void use_difference(Driver& d, const Step&) { d.Command(205); }
void decimate(Driver& d, const Step&) { d.Command(207); }
void invert(Driver& d, const Step&) { d.Command(217); }

void filter(Driver& d, const Step& s) {
    const double width = s.a % 2 ? 0.5 : 0.2;
    d.Say(": {} mm/s", width);
    d.Person([width](QDialog& dialog) -> std::optional<int> {
        if (!dynamic_cast<CFilterDlg*>(&dialog)) return std::nullopt;
        set_field(dialog, 10501, number_text(width));
        return press_ok(dialog);
    });
    d.Command(211);
}

// The dialog answered as offered; asked again after a box, cancelled.
void deconvolution(Driver& d, const Step&) {
    d.Person([asked = 0](QDialog& dialog) mutable -> std::optional<int> {
        if (!dynamic_cast<CDeconvolutionDlg*>(&dialog) || asked++ > 0) return std::nullopt;
        return press_ok(dialog);
    });
    d.Command(214);
}

void transform(Driver& d, const Step& s) {
    const auto& presets = find_expression_presets(u"Transform");
    if (presets.empty()) return;
    const std::uint32_t k = pick(s.a, std::min<std::size_t>(presets.size(), 99));
    static constexpr const char16_t* values[] = {u"2", u"0.5", u"1", u"-1"};
    const std::u16string value = values[pick(s.b, std::size(values))];
    d.Say(": {}, every variable {}", to_utf8(presets[k].name), to_utf8(value));
    d.Person([value](QDialog& dialog) -> std::optional<int> {
        auto* page = dynamic_cast<CPropPageDlg*>(&dialog);
        if (!page) return std::nullopt;
        for (int row = 0; row < page->grid()->VisibleCount(); ++row)
            page->grid()->SetCellText(row, 1, value);
        return press_ok(dialog);
    });
    d.Command(1001 + k);
}

void add_spectrum(Driver& d, const Step& s) {
    const auto& files = d.spectrum_files();
    const fs::path& p = files[pick(s.a, files.size())];
    d.Say(": {}", p.filename().string());
    d.boxes.yes_no = s.b % 2 ? MessageAnswer::yes : MessageAnswer::no;
    d.files.answers = {p.u16string()};
    d.Command(212);
}

void load_calibration(Driver& d, const Step& s) {
    const auto& files = d.spectrum_files();
    const fs::path& p = files[pick(s.a, files.size())];
    d.Say(": {}{}", p.filename().string(), s.b % 2 ? ", converted" : "");
    d.boxes.yes_no = s.b % 2 ? MessageAnswer::yes : MessageAnswer::no;
    d.files.answers = {p.u16string()};
    d.Command(208);
}

void clear_spectrum(Driver& d, const Step&) { d.Command(213); }
void delete_points_in_ranges(Driver& d, const Step&) { d.Command(216); }
void calibrate(Driver& d, const Step&) { d.Command(231); }

void spectrum_properties(Driver& d, const Step& s) {
    d.TypesPrices();
    d.Person(properties_person(d, s.a, true));
    d.Command(206);
}

void spectrum_undo(Driver& d, const Step&) {
    d.TakesPricesBack();
    d.Command(209);
}
void spectrum_redo(Driver& d, const Step&) {
    d.TakesPricesBack();
    d.Command(210);
}
void model_undo(Driver& d, const Step&) { d.Command(257); }
void model_redo(Driver& d, const Step&) { d.Command(258); }

// ---- Isotopes, fits, files

void isotope(Driver& d, const Step& s) {
    const std::size_t n = std::min<std::size_t>(isotope_table().size(), 3);
    const int k = static_cast<int>(pick(s.a, n));
    d.ChoosesIsotope();
    if (s.b % 2) {
        d.Say(": {} from the toolbar", to_utf8(isotope_table()[static_cast<std::size_t>(k)].name));
        d.f().isotope_combo()->setCurrentIndex(k);
        d.f().OnCommand(control_id::isotope_combo, 1);
    } else {
        d.Say(": {} from the menu", to_utf8(isotope_table()[static_cast<std::size_t>(k)].name));
        d.Command(20001 + static_cast<std::uint32_t>(k));
    }
}

void fit_one_step(Driver& d, const Step&) { d.Fit(352); }
void fit_to_end(Driver& d, const Step&) { d.Fit(351); }
void fit_stop(Driver& d, const Step&) { d.Command(353); }
void fit_accept(Driver& d, const Step&) { d.Command(355); }
void fit_area(Driver& d, const Step&) { d.Command(359); }

void save_model(Driver& d, const Step&) { d.SaveModel(); }
void save_spectrum(Driver& d, const Step&) { d.SaveSpectrum(); }

// A save, then the last step before it taken back: the history says
// changed since the file, until a Redo, or a new change in its place.
template <bool model>
void save_then_undo(Driver& d, const Step&) {
    if (model ? !d.SaveModel() : !d.SaveSpectrum()) return;
    d.Say(", then Undo");
    if (!model) d.TakesPricesBack();
    d.Command(model ? 257 : 209);
}

void open_model(Driver& d, const Step&) {
    d.Say(": {}", d.last_model().filename().string());
    d.Opens();
    d.OpenModel(d.last_model());
}

void open_spectrum(Driver& d, const Step& s) {
    const auto& files = d.spectrum_files();
    const std::uint32_t k = pick(s.a, files.size() + 1);
    const fs::path p = k == files.size() ? d.last_spectrum() : files[k];
    d.Say(": {}", p.filename().string());
    d.Opens();
    d.OpenSpectrum(p);
}

// Model › Add model...: the last model saved (or opened) added to this one.
void add_model(Driver& d, const Step&) {
    d.Say(": {}", d.last_model().filename().string());
    d.files.answers = {d.last_model().u16string()};
    d.Command(279);
}

// An expression preset of a sub-spectrum's type, one or all of them.
void expression_preset(Driver& d, const Step& s) {
    const std::size_t n = d.doc().model.subspecs.size();
    if (n == 0) return;
    const std::size_t row = pick(s.a, n);
    const auto& presets = find_expression_presets(d.doc().model.subspecs[row]->subspec->name());
    if (presets.empty()) return;
    const std::uint32_t k = pick(s.b, presets.size() + 1);
    d.Say(": [{}] {}", row, k == presets.size() ? std::string("all") : to_utf8(presets[k].name));
    d.ShowInitialPage();
    d.Select(static_cast<int>(row), -1);
    d.Command(k == presets.size() ? 800 : 801 + k);
}

// Save, open and save again through the window: the same bytes.
template <bool model>
void save_open_save(Driver& d, const Step&) {
    d.Opens();
    const auto save = [&d] { return model ? d.SaveModel() : d.SaveSpectrum(); };
    const std::optional<std::string> first = save();
    if (!first) return;
    if (model)
        d.OpenModel(d.last_model());
    else
        d.OpenSpectrum(d.last_spectrum());
    const std::optional<std::string> second = save();
    if (second && *second != *first)
        d.Fail(
            "save, open and save give the same bytes",
            (model ? "the model file:" : "the spectrum file:") + first_difference(*first, *second));
}

const std::vector<StepKind>& step_kinds() {
    static const std::vector<StepKind> kinds = {
        {"Value typed", 8, type_value},
        {"Value rolled with the wheel", 4, roll_value},
        {"Lock clicked", 4, click_lock},
        {"Bounds...", 3, bounds},
        {"Link to", 4, link_to},
        {"Unlink", 3, unlink},
        {"Link factor", 3, link_factor},
        {"Add expression...", 3, add_expression},
        {"Expression edited", 5, edit_expression},
        {"Delete", 3, delete_row},
        {"Delete all subspectra", 2, delete_all_subspectra},
        {"Delete all expressions", 2, delete_all_expressions},
        {"Add subspectrum", 2, add_subspectrum},
        {"Add distribution", 2, add_distribution},
        {"Add variable", 2, add_variable},
        {"Edit", 3, clipboard},
        {"Row dragged", 5, drag_row},
        {"Subspectrum properties", 4, subspectrum_properties},
        {"Subspectrum colour", 3, subspectrum_colour},
        {"Model properties", 4, model_properties},
        {"Background color...", 3, background_colour},
        {"Emission spectrum", 2, emission},
        {"Distribution lock", 2, dist_lock},
        {"Distribution", 2, dist_lock_shape},
        {"Distribution", 2, dist_weight_or_clear},
        {"Distribution", 2, dist_link},
        {"Distribution", 2, dist_unlink},
        {"Distribution", 2, dist_info},
        {"Distribution painted", 2, dist_paint},
        {"Distribution point typed", 2, dist_point_typed},
        {"Plot selection", 3, exclusion_range},
        {"Data point typed", 3, typed_point},
        {"Generate from model...", 2, generate},
        {"Use difference as data", 2, use_difference},
        {"Decimate by 2", 2, decimate},
        {"Invert", 2, invert},
        {"Filter...", 2, filter},
        {"Deconvolution...", 2, deconvolution},
        {"Transform", 2, transform},
        {"Add spectrum...", 2, add_spectrum},
        {"Load calibration data...", 2, load_calibration},
        {"Clear spectrum", 2, clear_spectrum},
        {"Delete data points in ignored ranges", 2, delete_points_in_ranges},
        {"Calibrate", 2, calibrate},
        {"Spectrum properties", 3, spectrum_properties},
        {"Spectrum undo", 3, spectrum_undo, true},
        {"Spectrum redo", 2, spectrum_redo, true},
        {"Undo", 5, model_undo, true},
        {"Redo", 3, model_redo, true},
        {"Isotope", 3, isotope, true},
        {"Fit one iteration", 2, fit_one_step, true},
        {"Fit run to completion", 2, fit_to_end, true},
        {"Fit stop", 2, fit_stop},
        {"Accept fit results", 2, fit_accept},
        {"Fit area", 2, fit_area},
        {"Add model...", 2, add_model},
        {"Expression preset", 2, expression_preset},
        {"Save model", 2, save_model, true},
        {"Save spectrum", 2, save_spectrum, true},
        {"Open model", 2, open_model, true},
        {"Open spectrum", 2, open_spectrum, true},
        {"Save model, then Undo", 2, save_then_undo<true>, true},
        {"Save spectrum, then Spectrum undo", 2, save_then_undo<false>, true},
        {"Save, open and save the model", 2, save_open_save<true>, true},
        {"Save, open and save the spectrum", 2, save_open_save<false>, true},
    };
    return kinds;
}

// The seeds fall into twenty shares, one test each: seed s into share
// (s - 1) % 20. A share gives its sequences their fit mode: ten have no fit
// of their own, four a fit waiting and six a fit's results stated. A fit's
// thread, at the lowest priority, is slow on a busy machine: the shares are
// small, so that no test waits long on it.
constexpr std::size_t kShares = 20;
constexpr FitMode kShareModes[kShares] = {
    FitMode::none,    FitMode::none,    FitMode::none,    FitMode::none,    FitMode::none,
    FitMode::none,    FitMode::none,    FitMode::none,    FitMode::none,    FitMode::none,
    FitMode::waiting, FitMode::waiting, FitMode::waiting, FitMode::waiting, FitMode::results,
    FitMode::results, FitMode::results, FitMode::results, FitMode::results, FitMode::results};

std::size_t share_of(std::uint64_t seed) { return static_cast<std::size_t>((seed - 1) % kShares); }

// The sequence of a seed: its opening (a spectrum file and a model file,
// and the fit mode of its share),
// then from 4 to 12 steps, each of a kind drawn by the kinds' weights; after
// the first, a third of them of the kinds that observe the steps before.
Sequence sequence_of(std::uint64_t seed) {
    const std::vector<StepKind>& kinds = step_kinds();
    std::uint32_t total = 0, observing = 0;
    for (const StepKind& k : kinds) {
        total += static_cast<std::uint32_t>(k.weight);
        if (k.observes) observing += static_cast<std::uint32_t>(k.weight);
    }
    Random random(seed);
    Sequence sequence;
    sequence.opening.spectrum = static_cast<std::uint32_t>(random.next());
    sequence.opening.model = static_cast<std::uint32_t>(random.next());
    sequence.opening.fit = kShareModes[share_of(seed)];
    sequence.steps.resize(4 + random.below(9));
    for (Step& s : sequence.steps) {
        const bool observe = &s != &sequence.steps.front() && random.below(3) == 0;
        const auto weight = [&](std::size_t k) {
            return observe && !kinds[k].observes ? 0u : static_cast<std::uint32_t>(kinds[k].weight);
        };
        std::uint32_t r = random.below(observe ? observing : total);
        while (r >= weight(s.kind)) {
            r -= weight(s.kind);
            ++s.kind;
        }
        s.a = static_cast<std::uint32_t>(random.next());
        s.b = static_cast<std::uint32_t>(random.next());
        s.c = static_cast<std::uint32_t>(random.next());
    }
    return sequence;
}

// The failing steps with as many left out as still fail the same check:
// runs of half of them, then ever shorter runs from every step on, down to
// single steps, until none can go. The opening stays.
Sequence shortest_failing(Driver& driver, Sequence sequence, const std::string& check) {
    std::vector<Step>& steps = sequence.steps;
    const auto fails = [&](std::vector<Step> s) {
        const std::optional<Failure> f =
            driver.Run(Sequence{sequence.opening, std::move(s)}, nullptr, false);
        return f && f->check == check;
    };
    for (std::size_t chunk = std::max<std::size_t>(steps.size() / 2, 1); chunk >= 1; chunk /= 2) {
        bool removed = true;
        while (removed) {
            removed = false;
            for (std::size_t at = 0; at < steps.size();) {
                std::vector<Step> fewer = steps;
                fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(at),
                            fewer.begin() +
                                static_cast<std::ptrdiff_t>(std::min(at + chunk, steps.size())));
                if (!fewer.empty() && fails(fewer)) {
                    steps = std::move(fewer);
                    removed = true;
                } else {
                    ++at;
                }
            }
        }
        if (chunk == 1) break;
    }
    return sequence;
}

std::optional<std::uint64_t> environment_number(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::strtoull(v, nullptr, 10);
}

// Many sequences of every kind of edit the histories record, with isotope
// choices, fits, saves and reopens between them: after every step the
// window keeps its promises (Driver::Check). Each test runs the seeds of
// one share among the suite's (1 to 300, or OST_HISTORY_SEQUENCES, or the
// one OST_HISTORY_SEED), so that the tests run side by side; a failure
// prints its seed and its shortest failing part.
void run_seeds(std::size_t share) {
    Driver driver;
    std::vector<std::uint64_t> seeds;
    if (const auto one = environment_number("OST_HISTORY_SEED")) {
        seeds.push_back(*one);
    } else {
        const std::uint64_t count = environment_number("OST_HISTORY_SEQUENCES").value_or(300);
        for (std::uint64_t s = 1; s <= count; ++s) seeds.push_back(s);
    }
    std::erase_if(seeds, [share](std::uint64_t s) { return s == 0 || share_of(s) != share; });
    const bool print = seeds.size() == 1;
    std::size_t steps_run = 0;
    for (const std::uint64_t seed : seeds) {
        const Sequence sequence = sequence_of(seed);
        if (print)
            std::printf("seed %llu, from %s:\n", static_cast<unsigned long long>(seed),
                        driver.Describe(sequence.opening).c_str());
        const std::optional<Failure> failure = driver.Run(sequence, nullptr, print);
        steps_run += failure ? failure->step + 1 : sequence.steps.size();
        if (!failure) continue;
        Sequence shortest{sequence.opening,
                          std::vector<Step>(sequence.steps.begin(),
                                            sequence.steps.begin() +
                                                static_cast<std::ptrdiff_t>(failure->step + 1))};
        shortest = shortest_failing(driver, shortest, failure->check);
        std::vector<std::string> said;
        const std::optional<Failure> again = driver.Run(shortest, &said, false);
        std::string text;
        for (std::size_t i = 0; i < said.size(); ++i)
            text += fmt::format("\n  {}. {}", i + 1, said[i]);
        if (!again) text += "\n(these steps, run again, did not fail)";
        ADD_FAILURE() << "seed " << seed << ": " << failure->check << " (at step "
                      << failure->step + 1 << " of " << sequence.steps.size()
                      << ")\nshortest failing sequence (" << shortest.steps.size()
                      << " steps, from " << driver.Describe(shortest.opening) << "):" << text
                      << "\n"
                      << (again ? again->detail : failure->detail);
    }
    std::printf("%zu sequences, %zu steps\n", seeds.size(), steps_run);
}

TEST(HistorySequences, WithoutAFitOfTheirOwn1) { run_seeds(0); }
TEST(HistorySequences, WithoutAFitOfTheirOwn2) { run_seeds(1); }
TEST(HistorySequences, WithoutAFitOfTheirOwn3) { run_seeds(2); }
TEST(HistorySequences, WithoutAFitOfTheirOwn4) { run_seeds(3); }
TEST(HistorySequences, WithoutAFitOfTheirOwn5) { run_seeds(4); }
TEST(HistorySequences, WithoutAFitOfTheirOwn6) { run_seeds(5); }
TEST(HistorySequences, WithoutAFitOfTheirOwn7) { run_seeds(6); }
TEST(HistorySequences, WithoutAFitOfTheirOwn8) { run_seeds(7); }
TEST(HistorySequences, WithoutAFitOfTheirOwn9) { run_seeds(8); }
TEST(HistorySequences, WithoutAFitOfTheirOwn10) { run_seeds(9); }
TEST(HistorySequences, BesideAWaitingFit1) { run_seeds(10); }
TEST(HistorySequences, BesideAWaitingFit2) { run_seeds(11); }
TEST(HistorySequences, BesideAWaitingFit3) { run_seeds(12); }
TEST(HistorySequences, BesideAWaitingFit4) { run_seeds(13); }
TEST(HistorySequences, WithAFitsResultsStated1) { run_seeds(14); }
TEST(HistorySequences, WithAFitsResultsStated2) { run_seeds(15); }
TEST(HistorySequences, WithAFitsResultsStated3) { run_seeds(16); }
TEST(HistorySequences, WithAFitsResultsStated4) { run_seeds(17); }
TEST(HistorySequences, WithAFitsResultsStated5) { run_seeds(18); }
TEST(HistorySequences, WithAFitsResultsStated6) { run_seeds(19); }

}  // namespace
}  // namespace ost::history_sequences_tests
