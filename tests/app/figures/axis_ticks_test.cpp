#include "app/figures/axis_ticks.h"

#include <climits>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/shortest.h"

namespace ost {
namespace {

TEST(AxisTicks, StepsOfOneTwoOrFiveStrictlyBelowTheEnd) {
    struct Case {
        double a, b, n;
        std::vector<double> ticks;
    };
    const Case cases[] = {
        {0, 10, 5, {0, 2, 4, 6, 8}},  // 10 is the end, not a tick
        {-3, 7, 4, {0, 5}},
        {-1.2, 1.3, 5, {-1, -0.5, 0, 0.5, 1}},
        {-0.37, 0.41, 3, {0}},
        {1, 1, 10, {}},   // empty interval
        {2, 1, 10, {}},   // reversed
        {0, 1, 1.5, {}},  // fewer than two ticks wanted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.n);
        const TickRun r = axis_ticks(c.a, c.b, c.n);
        EXPECT_EQ(r.values(), c.ticks);
        if (c.ticks.empty()) {
            EXPECT_EQ(r.first, 0);
            EXPECT_EQ(r.step, 0);
            EXPECT_EQ(r.end, 0);
        } else {
            EXPECT_EQ(r.end, c.b);
        }
    }
    // The first tick of a run starting just below zero is +0, never −0.
    const TickRun r = axis_ticks(-3, 7, 4);
    EXPECT_FALSE(std::signbit(r.first));
    EXPECT_EQ(r.step, 5);
}

TEST(AxisTicks, DecimalsFollowTheStep) {
    EXPECT_EQ(tick_decimals(0.1), 1);
    EXPECT_EQ(tick_decimals(0.25), 1);
    EXPECT_EQ(tick_decimals(2), 0);
    EXPECT_EQ(tick_decimals(50), -1);
    EXPECT_EQ(tick_decimals(1e-7), 7);
    EXPECT_EQ(tick_decimals(0), INT_MIN);
    EXPECT_EQ(tick_decimals(-1), INT_MIN);
}

TEST(AxisTicks, LabelsByDecimals) {
    struct Case {
        double value;
        int decimals;
        const char* label;
    };
    const Case cases[] = {
        {0.1, INT_MIN, "0.1"},
        {250, -1, "250"},
        {250, 0, "250"},
        {0.5, 1, "0.5"},
        {-1.25, 2, "-1.25"},
        {0.123456, 5, "0.12346"},
        {0.0000012, 6, "1.20e-06"},
        {0.0000012, 7, "1.20e-06"},
        // A zero that comes out of the step arithmetic with a sign.
        {-0.0, 0, "0"},
        {-0.0, 2, "0.00"},
        {-1e-17, 1, "0.0"},
        {-0.0, 7, "0.00e+00"},
        {-0.4, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.decimals);
        EXPECT_EQ(format_tick_label_utf8(c.value, c.decimals), c.label);
        const std::string s = c.label;
        EXPECT_EQ(format_tick_label(c.value, c.decimals), std::u16string(s.begin(), s.end()));
    }
    // A value that is not finite is no number, in either form of a run.
    for (const double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(v);
        for (const TickLabelForm form : {TickLabelForm{2, -1}, TickLabelForm{INT_MIN, 3}}) {
            EXPECT_EQ(format_tick_label_utf8(v, form), no_number_utf8);
            EXPECT_EQ(format_tick_label(v, form), no_number);
        }
    }
    // The labels of a run that crosses zero.
    const TickRun r = axis_ticks(-3, 7, 4);
    auto labels = [](const TickRun& run) {
        std::vector<std::string> out;
        for (double v : run.values())
            out.push_back(format_tick_label_utf8(v, tick_decimals(run.step)));
        return out;
    };
    EXPECT_EQ(labels(r), (std::vector<std::string>{"0", "5"}));
    // Steps that are not exact in binary still label cleanly.
    EXPECT_EQ(labels(axis_ticks(0, 1, 10)),
              (std::vector<std::string>{"0.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7",
                                        "0.8", "0.9"}));
    EXPECT_EQ(labels(axis_ticks(1000, 2600, 3.5)),
              (std::vector<std::string>{"1000", "1500", "2000", "2500"}));
}

// The labels of a run in its form: fixed up to twelve characters, all in
// the exponent form beyond, with the digits that tell the ticks apart.
TEST(AxisTicks, LabelsOfOneRunShareTheirForm) {
    struct Case {
        double a, b, n;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {0, 1e300, 5, {"0.00e+00", "2.00e+299", "4.00e+299", "6.00e+299", "8.00e+299"}},
        {-1e300, 1e300, 4, {"-5.00e+299", "0.00e+00", "5.00e+299"}},
        {1e17,
         1e17 + 1e14,
         5,
         {"1.0000e+17", "1.0002e+17", "1.0004e+17", "1.0006e+17", "1.0008e+17"}},
        {0, 4e12, 4, {"0.00e+00", "1.00e+12", "2.00e+12", "3.00e+12"}},
        // Twelve characters and fewer: as the step's decimals write them.
        {0, 4e11, 4, {"0", "100000000000", "200000000000", "300000000000"}},
        {9.5e5, 1.25e6, 3, {"1000000", "1100000", "1200000"}},
        {-1.2, 1.3, 5, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        {0, 3e-6, 3, {"0.00e+00", "1.00e-06", "2.00e-06"}},
        // A small step far from zero: digits down to the step's.
        {1 - 1e-12,
         1 + 1.5e-12,
         3,
         {"9.999999999990e-01", "1.000000000000e+00", "1.000000000001e+00"}},
        {-2e-7, 2e-7, 2, {"-2.00e-07", "0.00e+00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.n);
        const TickRun run = axis_ticks(c.a, c.b, c.n);
        const TickLabelForm form = tick_label_form(run);
        std::vector<std::string> labels;
        for (double v : run.values()) {
            labels.push_back(format_tick_label_utf8(v, form));
            const std::string& s = labels.back();
            EXPECT_EQ(format_tick_label(v, form), std::u16string(s.begin(), s.end()));
        }
        EXPECT_EQ(labels, c.labels);
    }
    EXPECT_EQ(tick_label_form(axis_ticks(0, 4e11, 4)).decimals, -11);
    EXPECT_EQ(tick_label_form(TickRun{}).exponent_decimals, -1);
}

// Labels of the run's ticks on an axis [a, b] drawn over width pixels, each
// starting 2 px right of its tick, char_px pixels per character.
std::vector<LabelSpan> label_spans(const TickRun& run, double a, double b, double width,
                                   double char_px) {
    std::vector<LabelSpan> out;
    for (double v : run.values()) {
        const double x = (v - a) * width / (b - a) + 2;
        const std::string text = format_tick_label_utf8(v, tick_decimals(run.step));
        out.push_back({x, x + char_px * static_cast<double>(text.size())});
    }
    return out;
}

TEST(AxisTicks, SpacedLabelsKeepApartAndInside) {
    struct Case {
        double a, b, width, char_px;
        std::vector<double> labelled;
    };
    const Case cases[] = {
        {0, 10, 300, 7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // room for all
        {0, 10, 300, 28, {0, 2, 4, 6, 8}},                // 2 px apart: every second
        {0, 10, 300, 58, {0, 5}},                         // every fifth
        {0, 9.5, 300, 14, {0, 1, 2, 3, 4, 5, 6, 7, 8}},   // 9 would pass the right edge
        {-2.5, 2.5, 300, 7, {-2, -1, 0, 1, 2}},           // whole numbers of a 0.5 step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.char_px);
        const TickRun run = axis_ticks(c.a, c.b, c.width / 30);
        const std::vector<LabelSpan> spans = label_spans(run, c.a, c.b, c.width, c.char_px);
        const std::vector<double> ticks = run.values();
        std::vector<double> labelled;
        for (std::size_t i : spaced_tick_labels(run, spans, 0, c.width, 4))
            labelled.push_back(ticks.at(i));
        EXPECT_EQ(labelled, c.labelled);
    }
    // Ticks 6, 7, 8 whose labels overlap even two apart, and no multiple
    // of five among them: the first label alone.
    const std::vector<LabelSpan> wide{{0, 100}, {50, 150}, {100, 200}};
    EXPECT_EQ(spaced_tick_labels({6, 1, 8.5}, wide, 0, 1000, 4), std::vector<std::size_t>{0});
    // None inside the room: none drawn.
    EXPECT_TRUE(spaced_tick_labels({6, 1, 8.5}, wide, 300, 1000, 4).empty());
}

}  // namespace
}  // namespace ost
