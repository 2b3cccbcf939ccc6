// Shared inputs of the relaxation tests: the shipped Fe57, instances and
// plain evaluation helpers.
#pragma once

#include <pthread.h>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/spectrum/isotope.h"
#include "core/subspec/sub_spec_impl.h"
#include "core/text/text_utils.h"
#include "testing/model_fixtures.h"

namespace ost::test {

using testing::fe57;

template <class T>
SubSpecPtr make() {
    return testing::make_fe57<T>();
}

// A many-state model with n levels.
template <class T>
SubSpecPtr make_levels(int n) {
    SubSpecPtr s = make<T>();
    static_cast<SubSpecImpl<T>*>(s.get())->points = n;
    return s;
}

inline std::vector<double> eval(const SubSpecPtr& s, const std::vector<double>& x,
                                const std::vector<double>& p) {
    std::vector<double> out(x.size());
    s->calc(x, p, out.data());
    return out;
}

inline double eval_at(const SubSpecPtr& s, double x, const std::vector<double>& p) {
    return eval(s, {x}, p)[0];
}

inline std::vector<double> axis(double from, double to, size_t n) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = from + (to - from) * double(i) / double(n - 1);
    return x;
}

// Trapezoid integral of the curve on [from, to].
inline double area(const SubSpecPtr& s, const std::vector<double>& p, double from = -400,
                   double to = 400, size_t n = 80001) {
    const std::vector<double> x = axis(from, to, n);
    const std::vector<double> f = eval(s, x, p);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += (i == 0 || i + 1 == n) ? f[i] / 2 : f[i];
    return sum * (to - from) / double(n - 1);
}

// A Lorentzian of full width gamma and area a at x0.
inline double lorentz(double x, double x0, double gamma, double a) {
    const double h = gamma / 2;
    return a / M_PI * h / (h * h + (x - x0) * (x - x0));
}

// Runs job on a new thread with a stack of the given size and waits for it;
// false when the thread could not be started.
inline bool run_on_stack(size_t stack_bytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const bool started =
        pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&job)) == 0;
    if (started) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return started;
}

// The nine relaxation types in their menu order.
inline const std::u16string kRelaxationTypes[] = {
    u"Two state paramagnetic relaxation",
    u"Two state magnetic relaxation",
    u"Two state relaxation",
    u"Single-ion spin relaxation [S=5/2]",
    u"Many-state spin relaxation",
    u"Many-state superparamagnetic relaxation",
    u"Isotropic magnetic hyperfine field relaxation",
    u"Isotropic electric field gradient relaxation",
    u"Anisotropic electric field gradient relaxation",
};

}  // namespace ost::test
