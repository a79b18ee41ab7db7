// The window as assistive technology reads it, through the interfaces Qt hands a screen reader:
// the window's role and name, and each field's value, range and step, read and set.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "fixtures/field_host.h"
#include "fixtures/rows.h"
#include "fixtures/started_form.h"
#include "fixtures/temp_config.h"
#include "ui/spin_field.h"
#include "ui/tform1.h"

namespace vantrel {
namespace {

using testing_support::BeepCounter;
using testing_support::PrintTo;
using testing_support::RowName;
using testing_support::TempConfig;

// Qt caches the interface and owns it, so callers hold a plain pointer and must not delete it. A
// null object gives a null interface.
QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// Gives null both when the object has no interface and when its interface offers no value, so a
// caller has one case to check.
QAccessibleValueInterface* ValueOf(QObject* object) {
    QAccessibleInterface* const accessible = Accessible(object);
    return accessible == nullptr ? nullptr : accessible->valueInterface();
}

// Searches the form's whole tree of children by object name and type. A wrong name, or a child of
// another type, gives null, so the tests assert the result before using it.
SpinField* Field(TForm1& form, const char* name) {
    return form.findChild<SpinField*>(QString::fromLatin1(name));
}

class AccessibilityTest : public testing::Test {
protected:
    // As a fixture member it exists before a test body starts its form and outlives that form,
    // which is a local of the body.
    TempConfig m_config;
};

struct FieldRow {
    const char* name;
    const char* field;
    double shown;  // at the first start
    double minimum;
    double maximum;
    double step;
};

class FieldValue : public AccessibilityTest, public testing::WithParamInterface<FieldRow> {};

TEST_P(FieldValue, ReadsTheShownNumberItsRangeAndItsStep) {
    const auto form = testing_support::StartForm1();
    const FieldRow& row = GetParam();
    SpinField* const field = Field(*form, row.field);
    ASSERT_NE(field, nullptr);
    QAccessibleInterface* const accessible = Accessible(field);
    ASSERT_NE(accessible, nullptr);
    // Qt's own spin box interface: its role, its name from the label, and its text.
    EXPECT_EQ(accessible->role(), QAccessible::SpinBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromLatin1(row.name));
    EXPECT_NE(accessible->textInterface(), nullptr);
    // The label's own text keeps its colon, as in "ID :", while the field's name above comes
    // without it. The size is asserted before front() is called, because front() on an empty list
    // is undefined.
    const auto labels = accessible->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), QString::fromLatin1(row.name) + " :");

    QAccessibleValueInterface* const value = accessible->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), row.shown);
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), row.minimum);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), row.maximum);
    EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), row.step);

    // Typed and stepped, it reads the number the field then shows. (That a change is heard as
    // it happens needs a listening screen reader: desktop_window_test.py hears it through the
    // real bus.)
    field->setFocus(Qt::TabFocusReason);
    // The digit has to replace the text that tab focus selects: added to the 20 in Up Limit it
    // would not read 9. No Enter follows, so the value is read while the edit is still open.
    QTest::keyClicks(field, "9");
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 9);
    QTest::keyClick(field, Qt::Key_Down);
    // One step down from 9 is 8, or 8.9 in the Offset row. The field may reach 8.9 by other
    // arithmetic than 9 - 0.1, so a tiny difference between the doubles is allowed.
    EXPECT_NEAR(value->currentValue().toDouble(), 9 - row.step, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Rows, FieldValue,
                         testing::Values(FieldRow{"COM Port", "SpinEdit1", 1, 1, 16, 1},
                                         FieldRow{"ID", "SpinEdit2", 1, 1, 255, 1},
                                         FieldRow{"Up Limit", "PBSpinEdit1", 20, -100, 100, 1},
                                         FieldRow{"Down Limit", "PBSpinEdit2", 0, -100, 100, 1},
                                         FieldRow{"Offset", "PBSuperSpin1", 0, -15, 15, 0.1}),
                         [](const testing::TestParamInfo<FieldRow>& row) {
                             // Test names cannot hold spaces, as "COM Port" does, so the object
                             // name is used instead.
                             return std::string(row.param.field);
                         });

struct SetRow {
    const char* name;
    const char* field;
    double given;
    const char* shown;
    int beeps;
};

class SetThroughTheInterface : public AccessibilityTest,
                               public testing::WithParamInterface<SetRow> {};

TEST_P(SetThroughTheInterface, KeepsTheFieldsRules) {
    const auto form = testing_support::StartForm1();
    const SetRow& row = GetParam();
    SpinField* const field = Field(*form, row.field);
    ASSERT_NE(field, nullptr);
    BeepCounter beeps;
    ValueOf(field)->setCurrentValue(row.given);
    EXPECT_EQ(testing_support::EditOf(*field)->text(), QString::fromLatin1(row.shown));
    EXPECT_EQ(beeps.Count(), row.beeps);
}

// NaN compares false with both ends of a range, so a clamp made of comparisons alone would let it
// through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The whole-number fields clamp silently (17 becomes 16), while the offset field clamps with a
// beep (20 becomes 15.0). Offset rounding comes before its range check: 15.04 rounds to 15.0,
// which is in range, so there is no beep. NaN leaves the starting 0 in place and beeps in both
// kinds of field.
INSTANTIATE_TEST_SUITE_P(
    Rows, SetThroughTheInterface,
    testing::Values(SetRow{"PortInRange", "SpinEdit1", 7, "7", 0},
                    SetRow{"PortAboveRange", "SpinEdit1", 17, "16", 0},
                    SetRow{"IdBelowRange", "SpinEdit2", 0, "1", 0},
                    SetRow{"IdFarBeyondAnyInteger", "SpinEdit2", 1e300, "255", 0},
                    SetRow{"LimitRoundedToWhole", "PBSpinEdit1", 37.6, "38", 0},
                    SetRow{"LimitBelowRange", "PBSpinEdit2", -250, "-100", 0},
                    SetRow{"LimitNotANumber", "PBSpinEdit2", kNaN, "0", 1},
                    SetRow{"OffsetOnItsGrid", "PBSuperSpin1", -2.26, "-2.3", 0},
                    SetRow{"OffsetGridBeforeRange", "PBSuperSpin1", 15.04, "15.0", 0},
                    SetRow{"OffsetAboveRange", "PBSuperSpin1", 20, "15.0", 1},
                    SetRow{"OffsetBelowRange", "PBSuperSpin1", -15.1, "-15.0", 1},
                    SetRow{"OffsetNotANumber", "PBSuperSpin1", kNaN, "0.0", 1}),
    RowName());

TEST_F(AccessibilityTest, WindowReadsAsAWindowNamedByItsTitle) {
    const auto form = testing_support::StartForm1();
    QAccessibleInterface* const window = Accessible(form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Vantrel v0.2");
    // Its children are the controls, as before: the labels, the bevel, the fields, the buttons.
    EXPECT_EQ(window->childCount(), 14);
    // The fields and the other widgets keep Qt's own roles.
    EXPECT_EQ(Accessible(form->findChild<QLabel*>("Label1"))->role(), QAccessible::StaticText);
}

}  // namespace
}  // namespace vantrel
