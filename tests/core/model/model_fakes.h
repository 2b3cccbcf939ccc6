// Small sub-spectra for model tests, beside the real Lorentz line and baselines.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/model/spectrum_model.h"
#include "core/subspec/baseline.h"
#include "core/subspec/lorentz.h"

namespace ost::test {

inline SubSpecPtr lorentz() {
    SubSpecPtr p;
    return SubSpecImpl<LorenzLine>::create(p, nullptr, nullptr);
}

inline SubSpecPtr plain_baseline() {
    SubSpecPtr p;
    return SubSpecImpl<BaseLine>::create(p, nullptr, nullptr);
}

inline SubSpecPtr auto_baseline() {
    SubSpecPtr p;
    return SubSpecImpl<AutoBaseLine2>::create(p, nullptr, nullptr);
}

// value(x) = Σ p[j]·x^j over named parameters; optional side interfaces by flags.
class PolySubSpec : public ISubSpec, public ISubSpecDesc, public IModelExtVars {
public:
    // The order of the names sets the powers: the first is the constant term. A fake with the
    // single parameter x therefore has the value p[0] at every point.
    PolySubSpec(std::u16string name, std::vector<std::u16string> params) : name_(std::move(name)) {
        for (const auto& n : params)
            descs_.push_back(make_param_desc(n, u"%.3f", 0, -param_inf, param_inf, true));
    }

    std::u16string description_text;
    // (name, expression) pairs handed out by exportVars.
    std::vector<std::pair<std::u16string, std::u16string>> exports;
    // Each call of calc notes its thread in `threads` and, while fewer than
    // meet_threads threads have called it, waits for the next; after a
    // minute (a runaway) no call waits any more.
    mutable std::size_t meet_threads = 0;
    // calc (not calcDerivs) throws "probe failed" for a first parameter above it.
    double throw_above = std::numeric_limits<double>::infinity();
    // Guards threads and meet_threads during calc. It is mutable because calc is const.
    mutable std::mutex mutex;
    mutable std::set<std::thread::id> threads;
    mutable std::condition_variable met;

    size_t paramCount() const override { return descs_.size(); }
    size_t shapeParamCount() const override { return descs_.size(); }
    void calc(std::span<const double> x, std::span<const double> p, double* out) const override {
        // The throw comes before the lock, so a failing call is not noted among the threads.
        if (!p.empty() && p[0] > throw_above) throw std::runtime_error("probe failed");
        {
            // The inner block releases the lock before the sums start, so the threads that met can
            // compute side by side.
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            met.notify_all();
            // With meet_threads at 0 the condition already holds and nobody waits. With 2 the
            // first thread sleeps, giving up the lock, until the second has entered its id and
            // wakes it.
            if (!met.wait_for(lock, std::chrono::minutes(1),
                              [&] { return threads.size() >= meet_threads; }))
                meet_threads = 0;
        }
        for (size_t i = 0; i < x.size(); ++i) {
            // xp runs through the powers of x, starting at 1. For x = 2 and p = {1, 3, 5} the sum
            // is 1 + 6 + 20 = 27.
            double v = 0, xp = 1;
            for (size_t j = 0; j < descs_.size(); ++j, xp *= x[i]) v += p[j] * xp;
            out[i] = v;
        }
    }
    void calcDerivs(std::span<const double> x, std::span<const double> p,
                    std::span<double> out) const override {
        const size_t n = descs_.size();
        for (size_t i = 0; i < x.size(); ++i) {
            // Each point takes n + 1 slots: the value, then one derivative for each parameter,
            // which is x^j. For p = {1, 4} and x = 3 the record is 13, 1, 3.
            double* rec = out.data() + i * (n + 1);
            double v = 0, xp = 1;
            for (size_t j = 0; j < n; ++j, xp *= x[i]) {
                v += p[j] * xp;
                rec[1 + j] = xp;
            }
            rec[0] = v;
        }
    }
    void initialGuess(const SpectrumEstimate&, std::span<double>) const override {}
    const ParamDesc& paramDesc(size_t index) const override { return descs_.at(index); }
    std::u16string name() const override { return name_; }
    std::vector<int64_t> paramGroups() const override { return {}; }
    SubSpecPtr clone() const override { return SubSpecPtr(new PolySubSpec(*this)); }

    std::u16string description() const override { return description_text; }
    void exportVars(size_t component,
                    std::function<void(std::u16string, std::u16string)> add) const override {
        // The pairs go out in list order, whatever component is asked for.
        for (const auto& [n, e] : exports) add(n, e);
    }

private:
    // Written by hand because a mutex and a condition variable cannot be copied. A clone keeps
    // only name and parameters; its description, exports, meeting count and throw limit return to
    // their defaults.
    PolySubSpec(const PolySubSpec& o) : ISubSpec(), name_(o.name_), descs_(o.descs_) {}

    std::u16string name_;
    std::vector<ParamDesc> descs_;
};

inline SubSpecPtr poly(std::u16string name, std::vector<std::u16string> params,
                       PolySubSpec** raw = nullptr) {
    auto* p = new PolySubSpec(std::move(name), std::move(params));
    // The raw pointer does not own the object and is valid only as long as the returned pointer or
    // a copy of it lives.
    if (raw) *raw = p;
    return SubSpecPtr(p);
}

inline std::vector<double> linspace(double a, double b, size_t n) {
    std::vector<double> v(n);
    // Both ends are included, so 0 to 1 in 5 points steps by 0.25. A single point gives a, which
    // avoids dividing by zero.
    for (size_t i = 0; i < n; ++i)
        v[i] = n > 1 ? a + (b - a) * static_cast<double>(i) / static_cast<double>(n - 1) : a;
    return v;
}

}  // namespace ost::test
