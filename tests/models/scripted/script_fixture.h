// The script state of a test process: the shipped support library, the
// shipped example models and the shipped isotope table, set up once; and
// folders of throw-away model scripts.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/process_log.h"
#include "core/model/sub_spec_factory.h"
#include "core/spectrum/isotope.h"
#include "models/scripted/lua_host.h"

namespace ost::test {

inline std::filesystem::path script_resources() {
    return std::filesystem::path(OST_RESOURCES_DIR) / "models";
}

// The shipped examples, in the order start-up loads them.
inline constexpr std::u16string_view example_names[] = {
    u"Gauss line [script]", u"Lorentz singlet [script]", u"Lorentz sextet [script]"};

inline void load_examples() {
    static const bool done = [] {
        lua_setup(script_resources());
        for (const char* f : {"gauss.lua", "lorentz.lua", "sextet.lua"})
            lua_load_model(script_resources() / f);
        return true;
    }();
    (void)done;
}

// A time limit no loaded machine runs into, for tests of values rather
// than of limits; the default again afterwards.
class GenerousTimeLimit {
public:
    GenerousTimeLimit() { set_evaluation_time_limit(std::chrono::minutes(5)); }
    ~GenerousTimeLimit() { set_evaluation_time_limit(std::chrono::milliseconds(0)); }
    GenerousTimeLimit(const GenerousTimeLimit&) = delete;
    GenerousTimeLimit& operator=(const GenerousTimeLimit&) = delete;
};

// Closes the script state after the last test, which releases what the
// scripts still hold (the sextet's built-in lines).
class CloseScriptState : public ::testing::Environment {
public:
    void TearDown() override { lua_shutdown(); }
};
inline const bool close_script_state_registered =
    (::testing::AddGlobalTestEnvironment(new CloseScriptState), true);

inline const Isotope& fe57() {
    static const bool loaded = [] {
        if (isotope_table().empty())
            isotope_table_load(isotope_table(),
                               std::filesystem::path(OST_RESOURCES_DIR) / "isotope.txt");
        return true;
    }();
    (void)loaded;
    return isotope_table().front();
}

inline SubSpecPtr make_script(std::u16string_view name, const Isotope* isotope = nullptr) {
    load_examples();
    return SubSpecFactory::instance().create_by_name(name, isotope);
}

// What the process log gained since the object was made: the text after a
// line of its own, which it appends (the lines before may repeat).
class LogWatch {
public:
    LogWatch() {
        static std::atomic<int> count{0};
        marker_ = "-- log watch " + std::to_string(count++) + " --\r\n";
        log_append(std::string_view(marker_).substr(0, marker_.size() - 2));
    }
    std::string added() const {
        const std::string now = log_text();
        const size_t at = now.rfind(marker_);
        return at == std::string::npos ? now : now.substr(at + marker_.size());
    }

private:
    std::string marker_;
};

// A folder of model scripts, removed again at the end of the test.
class ScriptDir {
public:
    ScriptDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("ost-scripts-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScriptDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path write(const std::string& name, std::string_view text) const {
        const auto p = path_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A valid model script with one parameter "a" and the given body of F.
inline std::string simple_model(std::string_view name, std::string_view f_body) {
    return "return { name = \"" + std::string(name) +
           "\", params = { { name = \"a\", value = 1 } }, F = function(x, p) " +
           std::string(f_body) + " end }\n";
}

}  // namespace ost::test
