// Program entry: prepares the process, runs the model self-test or the main
// window, and tears down in order. A normal close ends with exit code 1,
// the self-test with 0, a failed isotope table with 1.
#include <QApplication>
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
#include "app/shell/main_frame.h"
#include "app/shell/startup.h"
#include "app/ui/d2d_window.h"
#include "core/model/model_self_test.h"
#include "core/text/data_files.h"
#include "core/text/isotope.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "models/register_models.h"
#include "models/scripted/lua_host.h"

namespace {

std::u16string product() { return ost::format_message(50000).value_or(u"Ostrafel"); }

void error_box(std::u16string_view text) {
    ost::message_box(nullptr, text, product(), ost::MessageIcon::error);
}

// The message loop with the main window; its exit code.
int Run(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "test-all-models") == 0) {
        ost::run_model_selftest();
        std::error_code ec;
        auto log = std::filesystem::absolute(ost::model_test_log_name, ec);
        std::printf("Model test log: %s\n", ec ? ost::model_test_log_name : log.string().c_str());
        return 0;
    }
    ost::CMessageLoop loop;
    auto frame = std::make_unique<ost::CMainFrame>();
    frame->OnCreate();
    frame->resize(1100, 760);
    frame->show();
    const int code = loop.Run();
    frame.reset();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. The user-interface language of the message texts.
    ost::set_ui_language(ost::settings_read_dword(u"Language").value_or(0));
    // 2. The user's locale, but a point as decimal separator.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");

    // The self-test runs headless: no application object, no window.
    const bool self_test = argc >= 2 && std::strcmp(argv[1], "test-all-models") == 0;
    std::optional<QApplication> app;
    if (!self_test) {
        app.emplace(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setOrganizationName(ost::settings_organisation);
        QApplication::setApplicationName(ost::settings_application);
        std::setlocale(LC_NUMERIC, "C");
    }

    ost::register_models();
    ost::load_language_menu_list();
    ost::load_expression_presets();

    // The first script model that fails ends the loading; start-up goes on.
    try {
        ost::load_script_models();
    } catch (const std::runtime_error& e) {
        error_box(ost::from_utf8(e.what()));
    }

    int exit_code = 0;
    bool run = true;
    try {
        std::filesystem::path path(ost::find_data_file(u"isotope.txt"));
        ost::isotope_table_load(ost::isotope_table(), path);
    } catch (const std::runtime_error& e) {
        error_box(ost::format_message(50042, ost::from_utf8(e.what())).value_or(u""));
        exit_code = 1;
        run = false;
    }
    if (run) {
        try {
            exit_code = Run(argc, argv);
        } catch (const std::runtime_error& e) {
            error_box(ost::from_utf8(e.what()));
        }
    }

    // Shut-down: the windows are gone; the drawing resources, the
    // application and the script state go in this order.
    ost::d2d_release_resources();
    app.reset();
    ost::lua_shutdown();
    return exit_code;
}
