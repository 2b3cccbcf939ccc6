#include "app/shell/program.h"

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/platform/message_box.h"
#include "app/platform/message_loop.h"
#include "app/platform/settings.h"
#include "app/platform/ui_helpers.h"
#include "app/shell/main_frame.h"
#include "app/shell/startup.h"
#include "app/ui/d2d_window.h"
#include "core/base/evaluation_limits.h"
#include "core/base/huge_pages.h"
#include "core/model/model_self_test.h"
#include "core/spectrum/isotope.h"
#include "core/text/data_files.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "models/register_models.h"
#include "models/script_models.h"

namespace ost {

namespace {

std::u16string product() { return format_message(50000).value_or(u"Ostrafel"); }

void error_box(std::u16string_view text) {
    message_box(nullptr, text, product(), MessageIcon::error);
}

// The message loop with the main window; its exit code.
int Run(int argc, char** argv, const ProgramOptions& options) {
    if (argc >= 2 && std::strcmp(argv[1], "test-all-models") == 0) {
        run_model_selftest();
        std::error_code ec;
        auto log = std::filesystem::absolute(model_test_log_name, ec);
        std::printf("Model test log: %s\n", ec ? model_test_log_name : log.string().c_str());
        return 0;
    }
    CMessageLoop loop;
    auto frame = std::make_unique<CMainFrame>();
    frame->OnCreate();
    frame->resize(1100, 760);
    frame->show();
    if (options.on_shown) {
        CMainFrame* f = frame.get();
        QTimer::singleShot(0, f, [f, &options] { options.on_shown(*f); });
    }
    const int code = loop.Run();
    frame.reset();
    return code;
}

}  // namespace

int program_main(int argc, char** argv, const ProgramOptions& options) {
    // Each fit's work arrays reuse the memory of the fit before.
    keep_freed_memory();
    // 1. The user-interface language of the message texts.
    set_ui_language(settings_read_dword(u"Language").value_or(0));
    // 2. The user's locale, but a point as decimal separator.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");

    // The self-test runs headless: no application object, no window.
    const bool self_test = argc >= 2 && std::strcmp(argv[1], "test-all-models") == 0;
    std::optional<QApplication> app;
    if (!self_test) {
        if (!QCoreApplication::instance()) app.emplace(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setOrganizationName(settings_organisation);
        QApplication::setApplicationName(settings_application);
        QApplication::setWindowIcon(program_icon());
        // Qt's standard buttons and dialogs in the language of the texts.
        install_qt_translations(ui_language());
        // The application object resets the numeric locale.
        std::setlocale(LC_NUMERIC, "C");
    }

    register_models();
    load_language_menu_list();
    load_expression_presets();

    // The first script model that fails ends the loading; start-up goes on.
    // "ScriptTimeLimit" (seconds) bounds every script call; 0 or none
    // keeps the default.
    set_evaluation_time_limit(
        std::chrono::seconds(settings_read_dword(u"ScriptTimeLimit").value_or(0)));
    try {
        load_script_models();
    } catch (const std::runtime_error& e) {
        error_box(from_utf8(e.what()));
    }

    int exit_code = 0;
    bool run = true;
    try {
        const std::filesystem::path path =
            options.isotope_file ? *options.isotope_file
                                 : std::filesystem::path(find_data_file(u"isotope.txt"));
        isotope_table_load(isotope_table(), path);
    } catch (const std::runtime_error& e) {
        error_box(format_message(50042, from_utf8(e.what())).value_or(u""));
        exit_code = 1;
        run = false;
    }
    if (run) {
        try {
            exit_code = Run(argc, argv, options);
        } catch (const std::runtime_error& e) {
            error_box(from_utf8(e.what()));
        }
    }

    // Shut-down: the windows are gone; the drawing resources, the
    // application and the script state go in this order.
    app.reset();
    d2d_release_resources();
    unload_script_models();
    return exit_code;
}

}  // namespace ost
