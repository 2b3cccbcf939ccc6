// Program entry.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "core/model/model_self_test.h"
#include "core/text/data_files.h"
#include "core/text/isotope.h"
#include "models/register_models.h"
#include "models/scripted/lua_host.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");

    ost::register_models();
    ost::load_expression_presets();

    // The first script that fails ends the loading; start-up goes on.
    try {
        ost::load_script_models();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }

    try {
        std::filesystem::path path(ost::find_data_file(u"isotope.txt"));
        ost::isotope_table_load(ost::isotope_table(), path);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "Can't load isotope definitions: %s\n", e.what());
        ost::lua_shutdown();
        return 1;
    }

    if (argc > 1 && std::strcmp(argv[1], "test-all-models") == 0) {
        ost::run_model_selftest();
        std::error_code ec;
        auto log = std::filesystem::absolute(ost::model_test_log_name, ec);
        std::printf("Model test log: %s\n", ec ? ost::model_test_log_name : log.string().c_str());
        ost::lua_shutdown();
        return 0;
    }
    std::fprintf(stderr, "ostrafel: the main window is not built yet\n");
    ost::lua_shutdown();
    return 1;
}
