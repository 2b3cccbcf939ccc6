// What the window tests share: scripted file dialogs, waiting for the
// event loop, the message texts and a person at the keyboard.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/document/model_state.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/message_box.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/dist_view.h"
#include "app/ui/prop_page_dlg.h"
#include "core/fit/fit_model.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"
#include "tests/app/document/document_fixtures.h"
#include "tests/app/shell/shell_fakes.h"

namespace ost {

using test::ScriptedBoxes;

// File dialogs answered from a script: each call takes the next answer
// (nothing: cancelled).
class ScriptedFiles : public FileDialogService {
public:
    ScriptedFiles() { previous_ = replace_file_dialog_service(this); }
    ~ScriptedFiles() override { replace_file_dialog_service(previous_); }
    std::optional<std::u16string> ask_open_file(const FileDialogRequest& r) override {
        return next(r);
    }
    std::optional<std::u16string> ask_save_file(const FileDialogRequest& r) override {
        return next(r);
    }
    std::optional<std::u16string> ask_folder(QWidget*, const std::u16string& initial) override {
        requests.push_back({nullptr, {}, {}, initial, {}});
        return take();
    }
    std::optional<std::uint32_t> ask_color(QWidget*, std::uint32_t, CustomColors& c) override {
        if (change_custom) c[3] = 0x123456;
        return color;
    }
    std::deque<std::optional<std::u16string>> answers;
    std::vector<FileDialogRequest> requests;
    bool change_custom = false;
    std::optional<std::uint32_t> color;  // the colour chosen; nothing: cancelled

private:
    std::optional<std::u16string> next(const FileDialogRequest& r) {
        requests.push_back(r);
        return take();
    }
    std::optional<std::u16string> take() {
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    FileDialogService* previous_;
};

// Processes events until done() holds; false after `ms`, which only ends a
// runaway: a loaded machine may take many times the usual time. Between
// polls the thread sleeps, leaving the processor to the threads it waits for.
template <class F>
bool wait_until(F done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done()) QThread::msleep(1);
    }
    return true;
}

// The engine's fit of the document's model from `start`, with the
// parameters the document fits free: what the window's fit should show.
struct EngineFit {
    std::vector<double> out;
    double chi2 = 0;
};
inline EngineFit engine_fit(const ModelState& doc, const std::vector<double>& start,
                            const FitSettings& settings) {
    std::vector<bool> mask(doc.flags.size());
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = doc.is_param_fitted(i);
    SpectrumModel model = doc.model.detached_copy();
    EngineFit r;
    DenseMatrix cov, vec;
    double reduced = 0;
    int iterations = 0;
    FitExitCode code{};
    fit_model(model, doc.spectrum, start, mask, doc.lower_bounds, doc.upper_bounds, settings, r.out,
              cov, vec, r.chi2, reduced, iterations, code, nullptr);
    return r;
}

namespace test {

// A folder of the process's own under the temporary folder, made once for
// each tag.
inline std::filesystem::path temp_folder(const std::string& tag) {
    std::filesystem::path d = std::filesystem::temp_directory_path() /
                              (tag + "_" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(d);
    return d;
}

// A notification of a view of the window, as the view sends it.
inline void notify(CMainFrame& f, int from, std::uint32_t code, int item,
                   const void* record = nullptr, int sub_item = 0) {
    Notify n;
    n.from = from;
    n.code = code;
    n.item = item;
    n.sub_item = sub_item;
    n.point = QPoint(40, 40);
    n.record = record;
    f.OnNotify(n);
}

// A distribution plot's notification of r.
inline void dist_notify(CMainFrame& f, std::uint32_t code, DistViewNotify r) {
    notify(f, control_id::extra_panel, code, r.where.x(), &r);
}

// A shown window of the given size with the example document.
inline std::unique_ptr<CMainFrame> example_window(int width, int height) {
    auto frame = std::make_unique<CMainFrame>();
    frame->OnCreate();
    frame->resize(width, height);
    frame->show();
    build_example(frame->document());
    frame->RefreshViews(refresh::reset | refresh::structure);
    return frame;
}

// Runs the fit (a waiting one on from its step) to its end after three
// steps in all: its results with their errors, soon even in a sanitizer
// build.
inline void run_three_steps(CMainFrame& frame) {
    FitSettings settings = frame.fit_settings();
    settings.max_iterations = 3;
    frame.set_fit_settings(settings);
    frame.OnCommand(351, 0);
}

// Keeps the command dialogs and gives them back when it ends; meanwhile a
// file is opened through the file dialog service (ScriptedFiles).
class KeptDialogs {
public:
    KeptDialogs() : saved_(command_dialogs()) {
        command_dialogs().open_file = [](const FileDialogRequest& r, const Isotope*) {
            return file_dialog_service().open_file(r);
        };
    }
    ~KeptDialogs() { command_dialogs() = saved_; }
    KeptDialogs(const KeptDialogs&) = delete;
    KeptDialogs& operator=(const KeptDialogs&) = delete;
    // The dialogs as they were.
    const CommandDialogs& saved() const { return saved_; }

private:
    CommandDialogs saved_;
};

// Keys as a person types them, each to the widget that has the focus then:
// '\t' is Tab, '\n' Return, '\x1b' Escape, any other character itself.
inline void type_keys(const QString& keys) {
    for (const QChar c : keys) {
        QWidget* w = QApplication::focusWidget();
        if (!w) return;
        if (c == u'\t')
            QTest::keyClick(w, Qt::Key_Tab);
        else if (c == u'\n')
            QTest::keyClick(w, Qt::Key_Return);
        else if (c == u'\x1b')
            QTest::keyClick(w, Qt::Key_Escape);
        else
            QTest::keyClicks(w, QString(c));
    }
}

// Modal dialogs run as the program runs them (exec), with a person at the
// keyboard: `person` acts once the dialog is shown, active and a widget in
// it has the focus. A dialog the person leaves open is cancelled and
// counted, so that a fault fails a test instead of hanging it.
class KeyboardDialogs : public DialogService {
public:
    explicit KeyboardDialogs(std::function<void(QDialog&)> person) : person_(std::move(person)) {
        previous_ = replace_dialog_service(this);
    }
    ~KeyboardDialogs() override { replace_dialog_service(previous_); }
    KeyboardDialogs(const KeyboardDialogs&) = delete;
    KeyboardDialogs& operator=(const KeyboardDialogs&) = delete;
    int show_modal(QDialog& d) override {
        QTimer::singleShot(0, &d, [this, &d] {
            const bool ready = wait_until([&] {
                QWidget* f = QApplication::focusWidget();
                return d.isActiveWindow() && f && d.isAncestorOf(f);
            });
            if (ready) person_(d);
            if (d.isVisible()) {
                ++left_open;
                d.reject();
            }
        });
        return d.exec();
    }
    int left_open = 0;

private:
    std::function<void(QDialog&)> person_;
    DialogService* previous_;
};

// The row of the first sub-spectrum whose type name begins with `type`.
inline int row_of(const ModelState& doc, std::u16string_view type) {
    const auto& list = doc.model.subspecs;
    for (std::size_t row = 0; row < list.size(); ++row)
        if (list[row]->subspec->name().starts_with(type)) return static_cast<int>(row);
    ADD_FAILURE() << to_utf8(type);
    return 0;
}

// A distribution of a line with settings (its level count) as the last
// sub-spectrum of the window's model.
inline void add_line_with_settings(CMainFrame& f) {
    ModelState& d = f.document();
    SubSpecPtr line = make(u"Many-state spin relaxation");
    ASSERT_TRUE(line);
    ASSERT_TRUE(side_interface<ISubSpecData>(line)->init({}));
    SubSpecPtr dist = make_distribution(line);
    const std::int64_t distributed[] = {1};
    distribution_of(dist.get())->setup(5, distributed);
    d.add_new_subspec(d.model.subspecs.size(), *d.spectrum.estimate(false), dist, true);
    f.RefreshViews(refresh::reset | refresh::structure);
}

// The person at a distribution's dialog: "Properties...", the line's level
// count set to 7 there, then Cancel. `runs` counts the dialogs answered.
inline std::function<int(QDialog&)> line_settings_person(int& runs) {
    return [&runs](QDialog& d) {
        ++runs;
        if (auto* p = dynamic_cast<CDSParamsDlg*>(&d)) {
            p->properties_button()->click();
            return static_cast<int>(QDialog::Rejected);
        }
        auto& page = dynamic_cast<CPropPageDlg&>(d);
        page.grid()->SetCellText(0, 1, u"7");
        return press_ok(page);
    };
}

// Writes text as UTF-8 to folder/name; returns the file's path.
inline std::u16string text_file(const std::filesystem::path& folder, const std::string& name,
                                std::u16string_view text) {
    const std::filesystem::path p = folder / name;
    std::ofstream(p, std::ios::binary) << to_utf8(text);
    return p.u16string();
}

}  // namespace test

}  // namespace ost
