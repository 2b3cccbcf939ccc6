// The message of the exception a call throws, for tests that compare it.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace ost::test {

// What f throws, or "<no error>" when it returns.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace ost::test
