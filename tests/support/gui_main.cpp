// Test main of the window suites: the Qt application object (offscreen
// unless told otherwise), temporary files and settings in a fresh folder
// of the test's own, and the sub-spectrum registry, before any test runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "models/register_models.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Fresh: an earlier process of the same number may have left files
    // that a test would find. In memory where the system keeps a folder
    // there: the settings are synced to their disk at every write, which
    // a busy disk can hold up for minutes.
    std::error_code ec;
    const std::filesystem::path memory = "/dev/shm";
    const auto folder =
        (std::filesystem::is_directory(memory, ec) ? memory
                                                   : std::filesystem::temp_directory_path()) /
        ("ost_gui_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder, ec);
    const auto config = folder / "config";
    std::filesystem::create_directories(config);
    setenv("TMPDIR", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Brenvik");
    QApplication::setApplicationName("Ostrafel");
    std::setlocale(LC_NUMERIC, "C");
    ost::register_models();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(folder, ec);
    return result;
}
