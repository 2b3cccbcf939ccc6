// The program's entry: start-up in its fixed order, the model self-test or
// the main window with its message loop, and shut-down.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace ost {

class CMainFrame;

struct ProgramOptions {
    // The isotope table; empty: "isotope.txt" beside the program.
    std::optional<std::filesystem::path> isotope_file;
    // Runs once the main window is shown (tests drive the window from it).
    std::function<void(CMainFrame&)> on_shown;
};

// The process exit code: 1 after the main window closed, 0 after the
// self-test ("test-all-models" as first argument), 1 when the isotope
// table cannot be read.
int program_main(int argc, char** argv, const ProgramOptions& options = {});

}  // namespace ost
