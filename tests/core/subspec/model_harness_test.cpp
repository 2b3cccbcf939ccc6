// The harness must catch the faults it exists for.
#include "tests/core/subspec/model_harness.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "core/subspec/lorentz.h"

namespace ost {
namespace {

// Feeds the harness a Lorentz singlet with one deliberately broken property and checks that a
// reported failure names it. A Fault picks the breakage, row() wraps it in a table row, and
// failures_of() runs check_model with gtest's failures captured, so that an expected failure does
// not fail this test. The wrapper with no fault has to come through silently; without that, a
// message could stem from the wrapper itself.
enum class Fault { none, value_ulps, derivative, coarse_derivative, area, unaligned, unwritten };

// A Lorentz singlet wrapper that breaks one property on purpose.
class FaultyLine final : public ISubSpec, public DefaultArea {
public:
    explicit FaultyLine(Fault f) : fault_(f) {
        SubSpecImpl<LorenzLine>::create(inner_, nullptr, nullptr);
    }

    size_t paramCount() const override { return 3; }
    size_t shapeParamCount() const override { return 3; }
    // The area fault scales calc and calcDerivs by the same 0.985, so values and partials still
    // agree and only the integral gives it away: 1.5 % low against a tolerance of 0.1 %.
    void calc(std::span<const double> x, std::span<const double> p, double* out) const override {
        inner_->calc(x, p, out);
        if (fault_ == Fault::area)
            for (size_t i = 0; i < x.size(); ++i) out[i] *= 0.985;
    }
    // Each point owns four slots: the value, then the partials of parameters 0 to 2. Apart from
    // the area fault, the damage is done only here, which leaves calc as the sound reference.
    void calcDerivs(std::span<const double> x, std::span<const double> p,
                    std::span<double> out) const override {
        inner_->calcDerivs(x, p, out);
        if (fault_ == Fault::area)
            for (size_t i = 0; i < x.size(); ++i)
                for (size_t k = 0; k < 4; ++k) out[4 * i + k] *= 0.985;
        for (size_t i = 0; i < x.size(); ++i) {
            double* rec = &out[4 * i];
            switch (fault_) {
                case Fault::value_ulps:
                    // One point in the middle is enough to show that the comparison covers the
                    // whole grid. Adding 3 to the bit pattern moves the value 3 ulps, just past
                    // the 2 allowed.
                    if (i == x.size() / 2) {
                        uint64_t b;
                        std::memcpy(&b, rec, 8);
                        b += 3;
                        std::memcpy(rec, &b, 8);
                    }
                    break;
                case Fault::derivative:
                    rec[2] *= 1.001;
                    break;
                case Fault::coarse_derivative:
                    rec[2] *= 1.05;
                    break;
                case Fault::unaligned:
                    // True for a buffer 8 bytes off a 16-byte boundary, so the same input gives
                    // other bits there than in an aligned buffer.
                    if ((reinterpret_cast<uintptr_t>(out.data()) & 15) != 0) rec[3] += 1e-3;
                    break;
                default:
                    break;
            }
        }
        // Has to follow the loop and the inner call, which fill this slot. An empty x has no slot
        // 1 to mark.
        if (fault_ == Fault::unwritten && !x.empty()) std::memcpy(&out[1], &sentinel_bits, 8);
    }
    void initialGuess(const SpectrumEstimate& e, std::span<double> p) const override {
        inner_->initialGuess(e, p);
    }
    const ParamDesc& paramDesc(size_t i) const override { return inner_->paramDesc(i); }
    std::u16string name() const override { return u"faulty"; }
    std::vector<int64_t> paramGroups() const override { return inner_->paramGroups(); }
    SubSpecPtr clone() const override { return SubSpecPtr(new FaultyLine(fault_)); }

private:
    // Copied with memcpy, since passing the pattern through a double could alter its bits.
    static constexpr uint64_t sentinel_bits = 0x7ff4dead0000beefULL;
    Fault fault_;
    SubSpecPtr inner_;
};

testing::ModelCase row(Fault f) {
    return {"faulty", [f] { return SubSpecPtr(new FaultyLine(f)); }, {1, 0.2, 0.5}};
}

// The messages of every failure the check reports, intercepted.
std::vector<std::string> failures_of(const testing::ModelCase& c) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        testing::check_model(c);
    }
    std::vector<std::string> out;
    for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i).message());
    return out;
}

// A substring match on purpose: one fault may trigger several messages, and the others are of no
// interest.
bool any_contains(const std::vector<std::string>& msgs, const std::string& text) {
    for (const auto& m : msgs)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

TEST(ModelHarness, PassesASoundModel) { EXPECT_TRUE(failures_of(row(Fault::none)).empty()); }

TEST(ModelHarness, CatchesEachFault) {
    const struct {
        Fault fault;
        const char* message;
    } cases[] = {
        {Fault::value_ulps, "differ by 3 ulps"},
        {Fault::derivative, "central difference"},
        {Fault::area, "area"},
        {Fault::unaligned, "aligned and unaligned outputs differ"},
        {Fault::unwritten, "left point 0 slot 1 unwritten"},
    };
    for (const auto& c : cases) {
        const auto msgs = failures_of(row(c.fault));
        EXPECT_TRUE(any_contains(msgs, c.message)) << c.message;
    }
}

// A column declared a one-sided quotient is held to that quotient, loosely:
// the sound δ column passes with either step sign, a δ off by 5 % does not.
TEST(ModelHarness, QuotientColumns) {
    for (double step : {1e-3, -1e-3}) {
        testing::ModelCase sound = row(Fault::none);
        // Quotient columns count parameters, so column 1 is slot 2 of the record, the one
        // coarse_derivative scales. Its 5 % exceeds the 2 % quotient tolerance; the 0.1 % of the
        // derivative fault would not.
        sound.quotients = {{1, step}};
        EXPECT_TRUE(failures_of(sound).empty()) << step;
    }
    testing::ModelCase off = row(Fault::coarse_derivative);
    off.quotients = {{1, 1e-3}};
    EXPECT_TRUE(any_contains(failures_of(off), "one-sided quotient"));
}

}  // namespace
}  // namespace ost
