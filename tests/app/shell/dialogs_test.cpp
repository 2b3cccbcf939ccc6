// The property dialog and the small modal dialogs offscreen: what each
// field accepts, what OK does with a bad field, and what reaches the
// caller.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/platform/message_box.h"
#include "app/platform/qt_text.h"
#include "app/report/statistics_list.h"
#include "app/shell/command_dialogs.h"
#include "app/shell/main_frame.h"
#include "app/ui/dist_dialogs.h"
#include "app/ui/expression_editor.h"
#include "app/ui/prop_page_dlg.h"
#include "app/ui/small_dialogs.h"
#include "core/model/model_interfaces.h"
#include "core/model/spectrum_model.h"
#include "core/spectrum/spectrum_estimate.h"
#include "core/subspec/setting_rules.h"
#include "core/text/message_texts.h"
#include "core/text/text_utils.h"
#include "tests/app/shell/frame_fixtures.h"
#include "tests/app/shell/shell_fakes.h"

namespace ost {
namespace {

using test::ScriptedBoxes;
using test::ScriptedDialogs;

// OK pressed with a field's text; true when the dialog closed.
bool ok_with(CSmallDialog& d, int id, const QString& text) {
    d.field(id)->setText(text);
    return test::pressed_ok(d);
}

// A field refused on OK: the text typed and the one box that says why.
struct Refusal {
    int id;
    std::u16string text;
    std::optional<std::u16string> said;
};

// The refusals of one field: each text with message `id` of that text and
// the further inserts.
template <class... Inserts>
void refusals(std::vector<Refusal>& out, int field, std::initializer_list<const char16_t*> texts,
              std::uint32_t id, const Inserts&... inserts) {
    for (const char16_t* t : texts) out.push_back({field, t, format_message(id, t, inserts...)});
}

// Each text, typed alone into its field, is refused with its one box,
// captioned with the program's name; the field gets its text back after.
void expect_refused(CSmallDialog& d, ScriptedBoxes& boxes, std::span<const Refusal> cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        boxes.texts.clear();
        boxes.captions.clear();
        const QString before = d.field(c.id)->text();
        EXPECT_FALSE(ok_with(d, c.id, to_qstring(c.text)));
        EXPECT_EQ(boxes.texts, std::vector<std::u16string>{c.said.value()});
        EXPECT_EQ(boxes.captions, std::vector<std::u16string>{message(50000)});
        d.field(c.id)->setText(before);
    }
    EXPECT_EQ(boxes.beeps, 0);
    boxes.texts.clear();
}

// Every number field reads its whole text or nothing: no hexadecimal, no
// number cut short, a decimal comma read as the point.
TEST(NumberFields, WhatReads) {
    struct Case {
        std::u16string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {u"0", 0.0},     {u"0.0", 0.0},    {u"  0  ", 0.0}, {u"\t1.5e3", 1500.0},
        {u"-2.5", -2.5}, {u"0x10", {}},    {u"abc", {}},    {u"1.5x", {}},
        {u"", {}},       {u"   ", {}},     {u".0", 0.0},    {u"inf", {}},
        {u"-inf", {}},   {u"nan", {}},     {u"1e999", {}},  {u"1,5", 1.5},
        {u"1.5abc", {}}, {u"3x", {}},      {u"2e", {}},     {u"0x1", {}},
        {u"1,5,0", {}},  {u"0,25 ", 0.25}, {u"+3", 3.0},    {u"1 000", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_qstring(c.text).toStdString());
        EXPECT_EQ(read_number_field(c.text), c.value);
    }
    const Case bounds[] = {
        {u"-inf", -std::numeric_limits<double>::infinity()},
        {u" INF ", std::numeric_limits<double>::infinity()},
        {u"1.5", 1.5},
        {u"1,5", 1.5},
        {u"1.5abc", {}},
        {u"0x10", {}},
        {u"3x", {}},
        {u"nan", {}},
        {u"infinity", {}},
        {u"", {}},
    };
    for (const Case& c : bounds) {
        SCOPED_TRACE(to_qstring(c.text).toStdString());
        EXPECT_EQ(read_bound_field(c.text), c.value);
    }
    EXPECT_EQ(read_integer_field(u" 42 ", false), 42);
    EXPECT_EQ(read_integer_field(u"-5", false), std::nullopt);
    EXPECT_EQ(read_integer_field(u"-5", true), -5);
    EXPECT_EQ(read_integer_field(u"5x", true), std::nullopt);
    // An integer field reads as a number field does, then takes whole
    // numbers in its range.
    EXPECT_EQ(read_integer_field(u"+0", false), 0);
    EXPECT_EQ(read_integer_field(u"-0", false), 0);
    EXPECT_EQ(read_integer_field(u"40,0", false), 40);
    EXPECT_EQ(read_integer_field(u"2,5", false), std::nullopt);
    EXPECT_EQ(read_integer_field(u"0x10", false), std::nullopt);
    EXPECT_EQ(read_integer_field(u"4294967295", false), 4294967295LL);
    EXPECT_EQ(read_integer_field(u"4294967296", false), std::nullopt);
    EXPECT_EQ(read_integer_field(u"-2147483648", true), -2147483648LL);
    EXPECT_EQ(read_integer_field(u"2147483648", true), std::nullopt);
    EXPECT_EQ(format_field(0.37, 1), u"0.4");
    EXPECT_EQ(format_field(1e-8, 1), u"1e-08");
}

// A text reads as the same number, or as none, in every kind of field: a
// dialog's number field, a bound, a distribution point's value, a
// setting and a grid cell; a refusal quotes the text.
TEST(NumberFields, EveryKindReadsATextAlike) {
    struct Case {
        std::u16string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {u"-0", 0.0},  {u".0", 0.0},  {u"+0", 0.0},   {u"1e-400", 0.0}, {u"0,5", 0.5},
        {u" 2 ", 2.0}, {u"0x10", {}}, {u"1e999", {}}, {u"abc", {}},
    };
    ScriptedBoxes boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.text));
        boxes.texts.clear();
        CYValDlg field(1);
        EXPECT_EQ(ok_with(field, 11702, to_qstring(c.text)), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(field.value, *c.value);
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0].substr(0, c.text.size() + 19),
                      u"\"" + c.text + u"\" is not a number.");
        }

        CBoundsDlg bounds(-1, 10);
        EXPECT_EQ(ok_with(bounds, 10001, to_qstring(c.text)), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(bounds.lower, *c.value);
        }

        CDistWeightDlg point(true, 0, 0, 5, 1);
        point.value_edit()->setText(to_qstring(c.text));
        EXPECT_EQ(test::pressed_ok(point), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(point.choice.value, *c.value);
        }

        const std::optional<SettingValue> setting = read_setting(SettingRule{}, c.text);
        EXPECT_EQ(setting.has_value(), c.value.has_value());
        if (setting) {
            EXPECT_EQ(setting->number, *c.value);
        }

        EXPECT_EQ(parse_entered_number(c.text, u"δ"), c.value);
    }
}

// Each refusal says what is wrong, the dialog stays open with the focus on
// the field, and the values stay as they were.
TEST(SmallDialogs, ModellingRangeSaysWhatIsWrong) {
    ScriptedBoxes boxes;
    CVRangeDlg d(nullptr, -10, 10, 512, false);
    std::vector<Refusal> cases;
    refusals(cases, 10003, {u"31", u"8193", u"0", u"many", u"40x"}, 50111, 32u, 8192u);
    refusals(cases, 10001, {u"nan", u"0x10"}, 50107);
    refusals(cases, 10002, {u"3x", u""}, 50107);
    cases.push_back({10001, u"10", message(50112)});
    cases.push_back({10002, u"-20", message(50112)});
    expect_refused(d, boxes, cases);
    EXPECT_EQ(d.points, 512);
    EXPECT_EQ(d.vmin, -10);
    EXPECT_TRUE(ok_with(d, 10003, "32"));
    EXPECT_EQ(d.points, 32);
    EXPECT_TRUE(ok_with(d, 10003, "8192"));
    EXPECT_EQ(d.points, 8192);
    d.field(10001)->setText("-20.5");
    EXPECT_TRUE(ok_with(d, 10002, "-20"));
    EXPECT_EQ(d.vmin, -20.5);
    EXPECT_EQ(d.vmax, -20);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(SmallDialogs, BoundsMayBeInfinite) {
    ScriptedBoxes boxes;
    CBoundsDlg d(-std::numeric_limits<double>::infinity(), 0.1);
    EXPECT_EQ(d.field(10001)->text(), QStringLiteral("-inf"));
    EXPECT_EQ(d.field(10002)->text(), QStringLiteral("0.1"));
    d.field(10002)->setText("INF");
    EXPECT_TRUE(ok_with(d, 10001, "-INF"));
    EXPECT_TRUE(std::isinf(d.lower) && d.lower < 0);
    EXPECT_TRUE(std::isinf(d.upper) && d.upper > 0);
    EXPECT_TRUE(boxes.texts.empty());
    // Each refusal names what is wrong; the bounds stay as they were.
    d.field(10001)->setText("1");
    d.field(10002)->setText("2");
    std::vector<Refusal> cases = {{10001, u"2", message(50117)}};  // Max must exceed Min
    refusals(cases, 10001, {u"nan", u"x", u"1.5abc", u"0x10"}, 50116);
    refusals(cases, 10002, {u"3x"}, 50116);
    expect_refused(d, boxes, cases);
    EXPECT_TRUE(std::isinf(d.lower));
    EXPECT_TRUE(ok_with(d, 10001, "1,5"));
    EXPECT_EQ(d.lower, 1.5);
    EXPECT_EQ(d.upper, 2);
}

TEST(SmallDialogs, FitSettings) {
    ScriptedBoxes boxes;
    FitSettings s;
    s.max_iterations = 50;
    s.gradient_tol = 1e-3;
    {
        CFitSettingsDlg d(s);
        EXPECT_EQ(d.field(10106)->text(), QStringLiteral("50"));
        // Iterations 1 to 10000, tolerances of 0 or more, a damping
        // factor above 0, whose box gives an example it takes.
        std::vector<Refusal> cases;
        refusals(cases, 10106, {u"0", u"10001", u"-5", u"ten", u""}, 50111, 1u, 10000u);
        refusals(cases, 10101, {u"1e-8x"}, 50114, u"1e-8");
        refusals(cases, 10102, {u"-1"}, 50114, u"1e-8");
        refusals(cases, 10103, {u"0x1"}, 50114, u"1e-8");
        refusals(cases, 10107, {u"abc", u"-1", u"0", u"1e-5x"}, 50113, u"1e-5");
        expect_refused(d, boxes, cases);
        EXPECT_EQ(format_message(50113, u"-1", u"1e-5")->find(u"-1.5e-3"), std::u16string::npos);
        EXPECT_EQ(s.max_iterations, 50u);
        // Defaults then Cancel leaves the caller's settings alone.
        d.OnDefaults();
        EXPECT_EQ(d.field(10106)->text(), QStringLiteral("1000"));
        d.reject();
        EXPECT_EQ(s.max_iterations, 50u);
    }
    const bool cores = use_all_cpu_cores.load();
    {
        CFitSettingsDlg d(s);
        d.all_cores()->setChecked(false);
        d.field(10101)->setText("0");
        d.field(10107)->setText("2,5e-4");
        EXPECT_TRUE(ok_with(d, 10106, "10000"));
        EXPECT_EQ(d.settings.max_iterations, 10000u);
        EXPECT_EQ(d.settings.gradient_tol, 0);
        EXPECT_EQ(d.settings.lambda0, 2.5e-4);
        EXPECT_FALSE(use_all_cpu_cores.load());
    }
    use_all_cpu_cores.store(cores);
}

TEST(SmallDialogs, OneFieldDialogs) {
    ScriptedBoxes boxes;
    {
        // The width the Filter command opens with is taken (it filters
        // nothing).
        CFilterDlg opened(50072, 0);
        EXPECT_EQ(opened.field(10501)->text(), QStringLiteral("0"));
        EXPECT_TRUE(test::pressed_ok(opened));
        EXPECT_EQ(opened.width, 0);
        EXPECT_TRUE(boxes.texts.empty());
    }
    CFilterDlg f(50072, 0.37);
    EXPECT_EQ(f.field(10501)->text(), QStringLiteral("0.4"));
    // A filter width of 0 or more; each refusal says so.
    std::vector<Refusal> widths;
    refusals(widths, 10501, {u"", u"abc", u"-1", u"0.3x"}, 50114, u"0.5");
    expect_refused(f, boxes, widths);
    EXPECT_EQ(f.width, 0.37);
    EXPECT_TRUE(ok_with(f, 10501, "0,3"));
    EXPECT_EQ(f.width, 0.3);
    boxes.texts.clear();

    int runs = 0;
    ScriptedDialogs script([&](QDialog& d) {
        ++runs;
        auto& s = static_cast<CSmallDialog&>(d);
        QLineEdit* e = s.findChild<QLineEdit*>();
        EXPECT_FALSE(ok_with(s, e->objectName().toInt(), "1.5x"));
        EXPECT_TRUE(ok_with(s, e->objectName().toInt(), "2.5"));
        return d.result();
    });
    EXPECT_EQ(CYValDlg::Run(nullptr, 1234.5678901), 2.5);
    EXPECT_EQ(CLinkCDlg::Run(nullptr, u"[1] Γ = ", u" × [2:Γ]", 1.0), 2.5);
    EXPECT_EQ(runs, 2);

    CDeconvolutionDlg dc(0.1, 0.5, 0.7);
    dc.field(11651)->setText("bad");
    EXPECT_FALSE(ok_with(dc, 11652, "0.6"));
    EXPECT_TRUE(dc.field(11651)->hasFocus() || !dc.isVisible());
    EXPECT_TRUE(ok_with(dc, 11651, "0.2"));
    EXPECT_EQ(dc.probability, 0.6);
    EXPECT_EQ(dc.line_width, 0.2);
    // A line width above 0; a probability and a fraction above 0, at most 1.
    std::vector<Refusal> refused;
    refusals(refused, 11651, {u"-0.1", u"0", u"abc"}, 50113, u"0.097");
    refusals(refused, 11652, {u"1.5", u"0"}, 50115, u"0.5");
    refusals(refused, 11653, {u"-0.2", u"2"}, 50115, u"0.77");
    expect_refused(dc, boxes, refused);
    EXPECT_EQ(dc.probability, 0.6);
    EXPECT_TRUE(ok_with(dc, 11652, "1"));
    EXPECT_EQ(dc.probability, 1);
}

// A small dialog is wide enough for its title, in a title bar's bold font,
// beside the title bar's icon and buttons.
TEST(SmallDialogs, TitlesShowWhole) {
    CBoundsDlg bounds(0, 1);
    CFilterDlg filter(50072, 0);
    CYValDlg point(1);
    CDistPointsDlg points(0, 1, 5);
    CDistWeightDlg weights(false, 0, 1, 5, 1);
    for (QDialog* d :
         std::initializer_list<QDialog*>{&bounds, &filter, &point, &points, &weights}) {
        SCOPED_TRACE(d->windowTitle().toStdString());
        d->show();
        QFont bold = d->font();
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(d->windowTitle());
        EXPECT_GE(d->width(), title + 5 * QFontMetrics(d->font()).height());
        d->hide();
    }
}

// On screen, a refused field has the focus and the dialog stays open.
TEST(SmallDialogs, RefusedFieldTakesTheFocus) {
    ScriptedBoxes boxes;
    CFitSettingsDlg d(FitSettings{});
    d.show();
    QApplication::setActiveWindow(&d);
    d.field(10101)->setFocus();
    EXPECT_FALSE(ok_with(d, 10107, "-1"));
    EXPECT_TRUE(wait_until([&] { return d.field(10107)->hasFocus(); }));
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// What a widget is called in a focus order: a field's id, a button's text.
std::string focus_name(const QWidget* w) {
    if (!w) return "(none)";
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text().isEmpty() ? "(box)" : b->text().toStdString();
    return w->objectName().toStdString();
}

// Each small dialog opens with the focus on its first field, its text
// selected; Tab goes through the fields in order, then to the buttons, and
// round to the first field again.
TEST(SmallDialogs, TabGoesThroughTheFieldsThenTheButtons) {
    struct Case {
        std::function<std::unique_ptr<CSmallDialog>()> make;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {[] { return std::make_unique<CBoundsDlg>(-std::numeric_limits<double>::infinity(), 2); },
         {"10001", "10002", "OK", "Cancel"}},
        {[] { return std::make_unique<CLinkCDlg>(u"[1] Γ = ", u" × [2:Γ]", 1.0); },
         {"10302", "OK", "Cancel"}},
        {[] { return std::make_unique<CFilterDlg>(50072, 0); }, {"10501", "OK", "Cancel"}},
        {[] { return std::make_unique<CVRangeDlg>(nullptr, -10, 10, 1024, true); },
         {"10001", "10002", "10003", "Noise", "OK", "Cancel"}},
        {[] { return std::make_unique<CYValDlg>(1234.5); }, {"11702", "OK", "Cancel"}},
        {[] { return std::make_unique<CFitSettingsDlg>(FitSettings{}); },
         {"10101", "10102", "10103", "10106", "10107", "(box)", "Defaults", "OK", "Cancel"}},
        {[] { return std::make_unique<CDeconvolutionDlg>(0.097, 0.5, 0.77); },
         {"11651", "11652", "11653", "OK", "Cancel"}},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<CSmallDialog> d = c.make();
        SCOPED_TRACE(d->windowTitle().toStdString());
        QString selected;
        std::vector<std::string> order;
        test::KeyboardDialogs person([&](QDialog&) {
            if (auto* e = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
                selected = e->selectedText();
            for (std::size_t i = 0; i <= c.order.size(); ++i) {
                order.push_back(focus_name(QApplication::focusWidget()));
                test::type_keys(QStringLiteral("\t"));
            }
            test::type_keys(QStringLiteral("\x1b"));
        });
        EXPECT_EQ(dialog_service().run(*d), QDialog::Rejected);
        EXPECT_EQ(person.left_open, 0);
        std::vector<std::string> round = c.order;
        round.push_back(c.order.front());
        EXPECT_EQ(order, round);
        EXPECT_FALSE(selected.isEmpty());
        EXPECT_EQ(selected.toStdString(),
                  d->field(std::stoi(c.order.front()))->text().toStdString());
    }
}

// A person at the keyboard: each command's dialog takes what is typed into
// its fields (typing replaces the text a field opens with, Tab moves on,
// Return presses OK) and the document or the settings get it.
TEST(SmallDialogs, WhatIsTypedReachesTheDocument) {
    ScriptedBoxes boxes;
    test::KeptDialogs kept;
    test::load_isotopes();
    CMainFrame frame;
    frame.OnCreate();
    frame.resize(900, 700);
    frame.show();
    frame.OnCommand(23102, 0);
    frame.OnCommand(23202, 0);
    ModelState& doc = frame.document();
    // A parameter of sub-spectrum 1 that can follow a named expression.
    doc.add_expression(0, u"k", u"1.5");
    std::size_t p = 0;
    while (frame.GetLinkTargets(1, p).empty()) ++p;
    frame.initial_grid()->SetCurrentCell(1, static_cast<int>(p) + 3);
    const std::size_t index = doc.model.subspecs[1]->first_param + p;
    const FitSettings settings = frame.fit_settings();
    double fs = 0.77, chi = 0.5, gamma_s = 0.097;
    std::u16string comment;

    struct Case {
        const char* dialog;
        std::function<void()> open;
        QString keys;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"Variable bounds", [&] { frame.OnCommand(264, 0); }, "0.1\t1.0\n",
         [&] {
             EXPECT_EQ(doc.lower_bounds[index], 0.1);
             EXPECT_EQ(doc.upper_bounds[index], 1.0);
         }},
        {"Link coefficient", [&] { frame.OnCommand(5001, 0); }, "0.5\n",
         [&] { EXPECT_EQ(doc.model.subspecs[1]->links.at(p).factor, 0.5); }},
        {"Modeling", [&] { frame.OnCommand(204, 0); }, "-5\t5\t512\n",
         [&] {
             ASSERT_EQ(doc.spectrum.counts.size(), 512u);
             EXPECT_NEAR(doc.spectrum.x_values.front(), -5, 0.1);
             EXPECT_NEAR(doc.spectrum.x_values.back(), 5, 0.1);
         }},
        {"Filter parameters", [&] { frame.OnCommand(211, 0); }, "2\n",
         [&] {
             kw_get_string(doc.spectrum.document, u"Comment", &comment);
             EXPECT_NE(comment.find(u"Filter (2.00)"), std::u16string::npos);
         }},
        {"Data point",
         [&] {
             frame.OnNotify(Notify{control_id::main_plot, 201, 3});
         },
         "7\n", [&] { EXPECT_EQ(doc.spectrum.counts.at(3), 7); }},
        {"Fit Settings", [&] { frame.OnCommand(358, 0); }, "1e-6\t\t\t50\n",
         [&] {
             EXPECT_EQ(frame.fit_settings().gradient_tol, 1e-6);
             EXPECT_EQ(frame.fit_settings().step_tol, settings.step_tol);
             EXPECT_EQ(frame.fit_settings().max_iterations, 50u);
         }},
        {"Deconvolution", [&] { command_dialogs().deconvolution(&frame, fs, chi, gamma_s); },
         "0.2\t0.6\t0.8\n",
         [&] {
             EXPECT_EQ(gamma_s, 0.2);
             EXPECT_EQ(chi, 0.6);
             EXPECT_EQ(fs, 0.8);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        QString title;
        test::KeyboardDialogs person([&](QDialog& d) {
            title = d.windowTitle();
            test::type_keys(c.keys);
        });
        c.open();
        EXPECT_EQ(title.toStdString(), c.dialog);
        EXPECT_EQ(person.left_open, 0);
        c.check();
    }
    EXPECT_TRUE(boxes.texts.empty());

    // A number refused keeps the dialog open with the focus on its field.
    bool kept_open = false;
    test::KeyboardDialogs person([&](QDialog& d) {
        test::type_keys("abc\n");
        kept_open = d.isVisible() &&
                    QApplication::focusWidget() == static_cast<CSmallDialog&>(d).field(10001);
        if (QWidget* w = QApplication::focusWidget())
            QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        test::type_keys("-2\n");
    });
    frame.OnCommand(264, 0);
    EXPECT_TRUE(kept_open);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{format_message(50116, u"abc").value()});
    EXPECT_EQ(doc.lower_bounds[index], -2);
    EXPECT_EQ(doc.upper_bounds[index], 1.0);
    frame.StopFit();
}

TEST(SmallDialogs, LogShowsTheEndAndErrorsShowTheirText) {
    std::string log;
    for (int i = 0; i < 2000; ++i) log += "line " + std::to_string(i) + "\n";
    CMultilineTextDlg d(log);
    d.show();
    QScrollBar* bar = d.edit()->verticalScrollBar();
    // The view moves to the end 50 ms after opening.
    EXPECT_TRUE(
        wait_until([&] { return bar->maximum() > 0 && bar->value() >= bar->maximum() - 1; }));
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_GE(bar->value(), bar->maximum() - 1);

    ScriptedDialogs script([](QDialog& dialog) {
        auto* label = static_cast<CExpressionSyntaxErrorDlg&>(dialog).text_label();
        EXPECT_EQ(label->text(), QStringLiteral("Unknown name «x»"));
        return int(QDialog::Accepted);
    });
    CExpressionSyntaxErrorDlg::Show(nullptr, "Unknown name «x»");
}

TEST(SaveFailureText, KeepsItsLineBreak) {
    const auto text = format_message(50016, u"/tmp/a.mdl", u"No space");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(u"a.mdl\nError:"), std::u16string::npos);
}

KWList sample_list() {
    return {{u"Visible", {u"1", 0}},
            {u"Hidden", {u"2", 2}},
            {u"Transient", {u"3", 1}},
            {u"Locked", {u"4", 4}}};
}

TEST(PropertyDialog, RowsAndEdits) {
    KWList list = sample_list();
    CPropPageDlg d(list, false);
    CPropPageDlg::CPPGrid& g = *d.grid();
    ASSERT_EQ(g.GetItemCount(), 4);  // three shown entries and the new-entry row
    EXPECT_EQ(g.GetCellText(1, 0), u"Transient");
    EXPECT_EQ(g.GetCellText(3, 0), u"");
    EXPECT_EQ(g.GetCellText(3, 1), std::nullopt);
    EXPECT_EQ(g.GetLastEditColumn(3), 0);
    EXPECT_THROW(g.Item(3), std::out_of_range);
    // Editing a key leaves the transient bit; editing the value clears it.
    g.SetCellText(1, 0, u"Renamed");
    EXPECT_EQ(d.working_copy()[2].second.flags & 1, 1u);
    g.SetCellText(1, 1, u"33");
    EXPECT_EQ(d.working_copy()[2].second.flags & 1, 0u);
    // A read-only entry takes nothing.
    EXPECT_FALSE(g.GetEditInfo(2, 1).editable);
    g.SetCellText(2, 1, u"x");
    EXPECT_EQ(d.working_copy()[3].second.value, u"4");
    // A key typed on the new-entry row and Enter adds an entry.
    d.show();
    g.setFocus();
    g.SetCurrentCell(3, 0);
    QTest::keyClicks(&g, QStringLiteral("N"));
    ASSERT_TRUE(g.EditorVisible());
    QTest::keyClicks(g.editor(), QStringLiteral("ew"));
    QTest::keyClick(g.editor(), Qt::Key_Return);
    EXPECT_EQ(g.GetItemCount(), 5);
    EXPECT_EQ(d.working_copy().back().first, u"New");
    EXPECT_EQ(d.working_copy().back().second.value, u"");
    // Enter on an empty new-entry row adds nothing.
    g.SetCellText(4, 0, u"");
    EXPECT_EQ(g.GetItemCount(), 5);
    EXPECT_EQ(list.size(), 4u);  // nothing reaches the caller before OK
    d.accept();
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list[2].first, u"Renamed");
}

TEST(PropertyDialog, CancelAndReadOnly) {
    KWList list = sample_list();
    {
        CPropPageDlg d(list, false);
        d.grid()->SetCellText(0, 1, u"changed");
        d.reject();
    }
    EXPECT_EQ(list, sample_list());
    KWList hidden = {{u"A", {u"1", 2}}};
    CPropPageDlg only(hidden, false);
    EXPECT_EQ(only.grid()->GetItemCount(), 1);
    CPropPageDlg ro(list, true, u"Information");
    EXPECT_EQ(ro.windowTitle(), QStringLiteral("Information"));
    EXPECT_FALSE(ro.ok_button()->isEnabled());
    EXPECT_FALSE(ro.grid()->GetEditInfo(0, 1).editable);
    EXPECT_FALSE(ro.grid()->GetEditInfo(3, 0).editable);
    ro.accept();
    EXPECT_NE(ro.result(), QDialog::Accepted);
}

// Enter on the grid presses OK while no cell is being edited; in the
// read-only dialog it does nothing.
TEST(PropertyDialog, EnterOnTheGridPressesOk) {
    for (const bool read_only : {false, true}) {
        KWList list = sample_list();
        CPropPageDlg d(list, read_only);
        d.show();
        QApplication::setActiveWindow(&d);
        CPropPageDlg::CPPGrid& g = *d.grid();
        g.setFocus();
        g.SetCurrentCell(0, 1);
        d.setResult(-1);
        if (!read_only) {
            QTest::keyClicks(&g, QStringLiteral("7"));  // an edit: Enter commits it only
            ASSERT_TRUE(g.EditorVisible());
            QTest::keyClick(g.editor(), Qt::Key_Return);
            EXPECT_EQ(d.result(), -1);
            EXPECT_TRUE(d.isVisible());
            g.setFocus();
        }
        QTest::keyClick(&g, Qt::Key_Return);
        EXPECT_EQ(d.result(), read_only ? -1 : int(QDialog::Accepted)) << read_only;
        EXPECT_EQ(list[0].second.value, read_only ? sample_list()[0].second.value : u"7");
    }
}

// The statistics show their labels whole, in either language.
TEST(PropertyDialog, StatisticsLabelsAreShownWhole) {
    for (const std::uint32_t language : {0x409u, 0x419u}) {
        set_ui_language(language);
        KWList list = spectrum_statistics_list(SpectrumEstimate{});
        CPropPageDlg d(list, true, u"Information");
        d.show();
        CPropPageDlg::CPPGrid& g = *d.grid();
        const QFontMetrics fm(g.font());
        EXPECT_LE(g.columnWidth(0), g.viewport()->width()) << language;
        for (int row = 0; row < static_cast<int>(list.size()); ++row) {
            const QString key = to_qstring(list[static_cast<std::size_t>(row)].first);
            // The cell draws its text 2 pixels in from either side.
            const int room = g.visualRect(g.model()->index(row, 0)).width() - 4;
            EXPECT_LE(fm.horizontalAdvance(key), room) << key.toStdString();
        }
    }
    set_ui_language(0x409);
}

// The resizable dialogs cannot be made smaller than they open.
TEST(ResizableDialogs, KeepTheirOpeningSize) {
    KWList list = sample_list();
    CPropPageDlg properties(list, false);
    SpectrumModel model;
    CExpressionEditorDlg expressions(model, nullptr, u"", u"");
    for (QDialog* d : std::initializer_list<QDialog*>{&properties, &expressions}) {
        d->show();
        const QSize opening = d->size();
        d->resize(120, 90);
        EXPECT_GE(d->width(), opening.width()) << d->windowTitle().toStdString();
        EXPECT_GE(d->height(), opening.height()) << d->windowTitle().toStdString();
        d->hide();
    }
}

TEST(SmallDialogs, AboutShowsTheProgramIcon) {
    CAboutDlg about;
    auto* icon = about.findChild<QLabel*>(QStringLiteral("10001"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_GE(icon->pixmap().width(), 32);
}

}  // namespace
}  // namespace ost
