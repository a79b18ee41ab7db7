/*
 * Drives IntegerSpinField through real Qt events in a host window that also holds a button, so
 * that focus can come and go. The tests keep three things apart: reading the text, which neither
 * limits nor changes it; writing a value, which limits it; and leaving the field, which corrects
 * only readable numbers out of range. Parameterised rows cover values, keys and steps, while
 * single tests cover focus, the held arrow, the context menu and the wheel. Most bodies show a
 * field, enter it or put text in it, act, then compare text, focus or the beep count.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLocale>
#include <QMenu>
#include <QTimer>
#include <chrono>

#include "fixtures/field_host.h"
#include "fixtures/rows.h"
#include "ui/arrow_repeat.h"
#include "ui/integer_spin_field.h"

namespace vantrel {
namespace {

using testing_support::ArrowCentre;
using testing_support::BeepCounter;
using testing_support::EditOf;
using testing_support::EnterByTab;
using testing_support::FieldHost;
using testing_support::PrintTo;
using testing_support::RowName;
using testing_support::TypeKeys;
using Arrow = SpinField::Arrow;

enum class Kind { ComPort, DeviceId, Limit };

// Builds a field from its lower bound, upper bound and a flag that is set for Limit alone. Besides
// the wider range, the tests expect different behaviour of Limit fields: Escape beeps, a mouse
// press that brings the focus in selects all, and clearing gives the lower bound.
IntegerSpinField* Make(Kind kind) {
    switch (kind) {
        case Kind::ComPort:
            return new IntegerSpinField(1, 16, false);
        case Kind::DeviceId:
            return new IntegerSpinField(1, 255, false);
        case Kind::Limit:
            break;
    }
    return new IntegerSpinField(-100, 100, true);
}

class IntegerFieldTest : public testing::Test {
protected:
    // Uses EXPECT_TRUE for the activation because gtest's ASSERT macros return without a value and
    // so cannot stand in a function that returns one. A test therefore runs on even if the window
    // did not become active.
    IntegerSpinField& Show(Kind kind) {
        IntegerSpinField& field = m_host.Place(Make(kind));
        EXPECT_TRUE(m_host.ShowActive());
        return field;
    }
    // The text as if typed or pasted, the field not entered.
    static void Put(IntegerSpinField& field, const char* text) {
        // Setting the line edit's text directly passes by the key handling, so letters or a lone
        // sign can get in without a beep, which typing would not allow for letters.
        EditOf(field)->setText(QString::fromLatin1(text));
    }

    FieldHost m_host;
    BeepCounter m_beeps;
};

// Reading: the text as typed, not limited; anything unreadable is the lower bound, silently.
struct ReadRow {
    const char* name;
    Kind kind;
    const char* text;
    // What Value() must return, which may lie outside the field's range: 500 is read as 500 in a
    // field of -100 to 100.
    std::int32_t value;
};

// Takes WithParamInterface and not TestWithParam, since IntegerFieldTest already derives from
// testing::Test and TestWithParam would bring in a second copy of that base.
class IntegerRead : public IntegerFieldTest, public testing::WithParamInterface<ReadRow> {};

TEST_P(IntegerRead, ValueOfText) {
    const ReadRow& row = GetParam();
    IntegerSpinField& field = Show(row.kind);
    Put(field, row.text);
    EXPECT_EQ(field.Value(), row.value);
    // Reading must leave the text alone, even where the value is a fallback: "abc" still shows
    // after it was read as 1.
    EXPECT_EQ(field.text(), row.text);
    EXPECT_EQ(m_beeps.Count(), 0);
}

// Leading blanks, a plus sign and hexadecimal with $ are readable, but a blank at the end is not:
// " 5" reads 5 and "5 " falls back to 1. 2147483648 is one more than 32 bits hold and gives the
// lower bound, while -2147483648 just fits. That value is written as -2147483647 - 1 because the
// literal 2147483648 is no int.
INSTANTIATE_TEST_SUITE_P(Rows, IntegerRead,
                         testing::Values(ReadRow{"LimitAboveRange", Kind::Limit, "500", 500},
                                         ReadRow{"LimitBelowRange", Kind::Limit, "-500", -500},
                                         ReadRow{"LeadingZeros", Kind::DeviceId, "007", 7},
                                         ReadRow{"PlusSign", Kind::Limit, "+5", 5},
                                         ReadRow{"LeadingBlank", Kind::ComPort, " 5", 5},
                                         ReadRow{"Hexadecimal", Kind::DeviceId, "$A", 10},
                                         ReadRow{"EmptyComPort", Kind::ComPort, "", 1},
                                         ReadRow{"LettersInId", Kind::DeviceId, "abc", 1},
                                         ReadRow{"LoneSignInLimit", Kind::Limit, "-", -100},
                                         ReadRow{"FractionInLimit", Kind::Limit, "1.5", -100},
                                         ReadRow{"TrailingBlank", Kind::ComPort, "5 ", 1},
                                         ReadRow{"Beyond32Bits", Kind::Limit, "2147483648", -100},
                                         ReadRow{"Lowest32Bit", Kind::Limit, "-2147483648",
                                                 -2147483647 - 1}),
                         RowName());

// Writing: limited to the range, shown as plain decimal.
struct WriteRow {
    const char* name;
    Kind kind;
    std::int32_t value;
    const char* text;
};

class IntegerWrite : public IntegerFieldTest, public testing::WithParamInterface<WriteRow> {};

TEST_P(IntegerWrite, TextOfValue) {
    const WriteRow& row = GetParam();
    IntegerSpinField& field = Show(row.kind);
    field.SetValue(row.value);
    EXPECT_EQ(field.text(), row.text);
}

INSTANTIATE_TEST_SUITE_P(Rows, IntegerWrite,
                         testing::Values(WriteRow{"ComPortAboveRange", Kind::ComPort, 20, "16"},
                                         WriteRow{"IdZero", Kind::DeviceId, 0, "1"},
                                         WriteRow{"UpLimit500", Kind::Limit, 500, "100"},
                                         WriteRow{"Negative", Kind::Limit, -5, "-5"},
                                         WriteRow{"Lowest", Kind::Limit, -2147483647 - 1, "-100"},
                                         WriteRow{"InRange", Kind::DeviceId, 255, "255"}),
                         RowName());

// Writing compares the shown text and not the value. With "5" shown, writing 5 must not set the
// text again, as QLineEdit::setText would drop the selection. "+5" has the same value but is not
// the plain form, so the same call rewrites it to "5".
TEST_F(IntegerFieldTest, WritingTheShownFormLeavesTextAndSelectionAlone) {
    IntegerSpinField& field = Show(Kind::Limit);
    field.SetValue(5);
    EnterByTab(field);
    field.SetValue(5);
    EXPECT_EQ(EditOf(field)->selectedText(), "5");
    Put(field, "+5");
    field.SetValue(5);
    EXPECT_EQ(field.text(), "5");
}

// A lower bound equal to the upper one switches the limiting off; otherwise this field could show
// nothing but 3.
TEST_F(IntegerFieldTest, EqualBoundsLimitNothing) {
    IntegerSpinField& field = m_host.Place(new IntegerSpinField(3, 3, false));
    field.SetValue(70);
    EXPECT_EQ(field.text(), "70");
}

// Leaving: out of range gives the nearer bound; anything else stays as typed.
struct LeaveRow {
    const char* name;
    Kind kind;
    const char* typed;
    const char* shown;
};

class IntegerLeave : public IntegerFieldTest, public testing::WithParamInterface<LeaveRow> {};

TEST_P(IntegerLeave, ByTab) {
    const LeaveRow& row = GetParam();
    IntegerSpinField& field = Show(row.kind);
    EnterByTab(field);
    Put(field, row.typed);
    // The key goes to the field and not to its line edit, because the field itself holds the
    // focus. The button is next in the tab order, so it must have the focus afterwards.
    QTest::keyClick(&field, Qt::Key_Tab);
    EXPECT_TRUE(m_host.Button()->hasFocus());
    EXPECT_EQ(field.text(), row.shown);
    EXPECT_EQ(m_beeps.Count(), 0);
}

// Runs the same rows as ByTab, since the correction may not depend on how the focus moves away.
TEST_P(IntegerLeave, ByClickOnAnotherControl) {
    const LeaveRow& row = GetParam();
    IntegerSpinField& field = Show(row.kind);
    EnterByTab(field);
    Put(field, row.typed);
    QTest::mouseClick(m_host.Button(), Qt::LeftButton);
    EXPECT_TRUE(m_host.Button()->hasFocus());
    EXPECT_EQ(field.text(), row.shown);
}

// Unreadable text reads as the lower bound, which lies in the range, so leaving does not touch it:
// an empty ComPort field stays empty. 9999999999 belongs here too, because it does not fit 32
// bits, whereas 256 in a DeviceId field is readable and becomes 255.
INSTANTIATE_TEST_SUITE_P(Rows, IntegerLeave,
                         testing::Values(LeaveRow{"UpLimit500", Kind::Limit, "500", "100"},
                                         LeaveRow{"BelowLowerBound", Kind::Limit, "-101", "-100"},
                                         LeaveRow{"PlusSignStays", Kind::Limit, "+5", "+5"},
                                         LeaveRow{"LeadingZerosStay", Kind::DeviceId, "007", "007"},
                                         LeaveRow{"EmptyStays", Kind::ComPort, "", ""},
                                         LeaveRow{"LettersStay", Kind::DeviceId, "abc", "abc"},
                                         LeaveRow{"ComPortZero", Kind::ComPort, "0", "1"},
                                         LeaveRow{"IdAboveRange", Kind::DeviceId, "256", "255"},
                                         LeaveRow{"Beyond32BitsStays", Kind::Limit, "9999999999",
                                                  "9999999999"}),
                         RowName());

// Activating another window takes the focus from the field as well, so losing the focus is not
// enough to count as leaving. The 500 must survive the trip to the other window and back, and only
// the Tab at the end turns it into 100.
TEST_F(IntegerFieldTest, WindowGoingToTheBackIsNotLeaving) {
    IntegerSpinField& field = Show(Kind::Limit);
    EnterByTab(field);
    Put(field, "500");
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    // Activation may arrive later through the event loop; without this wait the text could be
    // checked before the field has lost the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(field.text(), "500");
    QApplication::setActiveWindow(&m_host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host));
    EXPECT_TRUE(field.hasFocus());
    EXPECT_EQ(field.text(), "500");
    QTest::keyClick(&field, Qt::Key_Tab);
    EXPECT_EQ(field.text(), "100");
}

// Keys: digits, signs, the decimal separator and control characters but Enter go in.
struct KeyRow {
    const char* name;
    Kind kind;
    // Sent key by key through TypeKeys. Control characters name keys: \x11 steps up and \x12 steps
    // down, as the rows from 9 to 11 and from 9 to 8 show.
    const char* keys;
    const char* text;
    int beeps;
};

class IntegerKeys : public IntegerFieldTest, public testing::WithParamInterface<KeyRow> {};

TEST_P(IntegerKeys, Typed) {
    const KeyRow& row = GetParam();
    IntegerSpinField& field = Show(row.kind);
    // Entering by Tab selects this 9, so the first accepted character replaces it: the keys 12
    // give "12" and not "912". Rows without such a character, as Enter or Escape, still show 9,
    // and the step rows count from it.
    field.SetValue(9);
    EnterByTab(field);
    TypeKeys(field, row.keys);
    EXPECT_EQ(field.text(), row.text);
    EXPECT_EQ(m_beeps.Count(), row.beeps);
    EXPECT_TRUE(field.hasFocus());
}

// A refused key costs one beep and the rest goes on: 1a2 gives "12". Signs are let in wherever
// they stand, so "+-5-" gets through here and is judged only when the text is read.
INSTANTIATE_TEST_SUITE_P(
    Rows, IntegerKeys,
    testing::Values(KeyRow{"Digits", Kind::ComPort, "12", "12", 0},
                    KeyRow{"LetterRefused", Kind::ComPort, "1a2", "12", 1},
                    KeyRow{"SignsNotExamined", Kind::Limit, "+-5-", "+-5-", 0},
                    KeyRow{"DecimalSeparatorAccepted", Kind::Limit, "1.5", "1.5", 0},
                    KeyRow{"CommaRefused", Kind::Limit, "1,5", "15", 1},
                    KeyRow{"BlankRefused", Kind::DeviceId, " 7", "7", 1},
                    KeyRow{"BackspaceAccepted", Kind::DeviceId, "123\b", "12", 0},
                    KeyRow{"EnterBeeps", Kind::ComPort, "\r", "9", 1},
                    KeyRow{"EscapeInComPort", Kind::ComPort, "\x1b", "9", 0},
                    KeyRow{"EscapeInLimitBeeps", Kind::Limit, "\x1b", "9", 1},
                    KeyRow{"UpSteps", Kind::Limit, "\x11\x11", "11", 0},
                    KeyRow{"DownSteps", Kind::Limit, "\x12", "8", 0}),
    RowName());

TEST_F(IntegerFieldTest, CommaLocaleTakesTheCommaAndRefusesTheFullStop) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    IntegerSpinField& field = Show(Kind::Limit);
    EnterByTab(field);
    TypeKeys(field, "1,5.");
    // The default locale belongs to the whole process, so it must be put back, or later rows such
    // as CommaRefused would be judged by the German separator.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(field.text(), "1,5");
    EXPECT_EQ(m_beeps.Count(), 1);
}

// Only typed keys are filtered. A paste takes the clipboard text whole, letter and blank included,
// without a beep, and the unreadable result then reads as the lower bound 1.
TEST_F(IntegerFieldTest, PastedTextIsNotFiltered) {
    IntegerSpinField& field = Show(Kind::DeviceId);
    QApplication::clipboard()->setText(QStringLiteral("x 7"));
    EnterByTab(field);
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "x 7");
    EXPECT_EQ(m_beeps.Count(), 0);
    EXPECT_EQ(field.Value(), 1);
}

// Stepping by keys and arrows: the value read plus or minus one, limited, no wrap-around.
struct StepRow {
    const char* name;
    Kind kind;
    const char* before;
    // Only the sign counts: above 0 steps up, anything else steps down.
    int direction;
    const char* after;
};

class IntegerStep : public IntegerFieldTest, public testing::WithParamInterface<StepRow> {};

TEST_P(IntegerStep, ByKey) {
    const StepRow& row = GetParam();
    IntegerSpinField& field = Show(row.kind);
    EnterByTab(field);
    Put(field, row.before);
    QTest::keyClick(&field, row.direction > 0 ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_EQ(field.text(), row.after);
    EXPECT_EQ(m_beeps.Count(), 0);
}

// The field is not entered beforehand, so the click has to bring the focus in itself as well as
// step.
TEST_P(IntegerStep, ByArrowClick) {
    const StepRow& row = GetParam();
    IntegerSpinField& field = Show(row.kind);
    Put(field, row.before);
    QTest::mouseClick(&field, Qt::LeftButton, {},
                      ArrowCentre(field, row.direction > 0 ? Arrow::Up : Arrow::Down));
    EXPECT_EQ(field.text(), row.after);
    EXPECT_TRUE(field.hasFocus());
}

// The step starts from the value as read and is limited afterwards. "abc" reads 1 and goes up to
// 2; empty text reads 1, goes down to 0 and is lifted back to 1; 500 goes down to 499 and is cut
// to 100. Adding one to 2147483647 must not overflow 32 bits, or the result would not be 255.
INSTANTIATE_TEST_SUITE_P(
    Rows, IntegerStep,
    testing::Values(StepRow{"Up", Kind::Limit, "95", 1, "96"},
                    StepRow{"Down", Kind::Limit, "-5", -1, "-6"},
                    StepRow{"NoWrapAtTop", Kind::Limit, "100", 1, "100"},
                    StepRow{"NoWrapAtBottom", Kind::ComPort, "1", -1, "1"},
                    StepRow{"MalformedUpIsLowerBoundPlusOne", Kind::ComPort, "abc", 1, "2"},
                    StepRow{"EmptyDownIsLowerBound", Kind::DeviceId, "", -1, "1"},
                    StepRow{"AboveRangeUp", Kind::Limit, "500", 1, "100"},
                    StepRow{"AboveRangeDown", Kind::Limit, "500", -1, "100"},
                    StepRow{"PlusSignRewritten", Kind::Limit, "+5", 1, "6"},
                    StepRow{"Highest32BitUp", Kind::DeviceId, "2147483647", 1, "255"}),
    RowName());

// Pressing an arrow moves the focus at once, which makes the first field correct its 500 to 100,
// while the second field's own step waits for the release. The second field is moved down so that
// the two do not overlap.
TEST_F(IntegerFieldTest, ArrowPressTakesTheFocusFromTheFieldBeforeIt) {
    IntegerSpinField& first = m_host.Place(Make(Kind::Limit));
    IntegerSpinField& second = m_host.Place(Make(Kind::Limit));
    second.move(0, 40);
    ASSERT_TRUE(m_host.ShowActive());
    EnterByTab(first);
    Put(first, "500");
    second.SetValue(7);
    QTest::mousePress(&second, Qt::LeftButton, {}, ArrowCentre(second, Arrow::Down));
    EXPECT_TRUE(second.hasFocus());
    EXPECT_EQ(first.text(), "100");
    EXPECT_EQ(second.text(), "7") << "the step comes on release";
    QTest::mouseRelease(&second, Qt::LeftButton, {}, ArrowCentre(second, Arrow::Down));
    EXPECT_EQ(second.text(), "6");
}

// Neither arrow may act: the press was on Up and the release on Down, so the text would show 8 or
// 6 if one of them counted.
TEST_F(IntegerFieldTest, ReleaseAwayFromTheArrowDoesNotStep) {
    IntegerSpinField& field = Show(Kind::Limit);
    field.SetValue(7);
    QTest::mousePress(&field, Qt::LeftButton, {}, ArrowCentre(field, Arrow::Up));
    QTest::mouseMove(&field, ArrowCentre(field, Arrow::Down));
    QTest::mouseRelease(&field, Qt::LeftButton, {}, ArrowCentre(field, Arrow::Down));
    EXPECT_EQ(field.text(), "7");
}

TEST_F(IntegerFieldTest, OtherButtonsOnTheArrowsDoNothing) {
    IntegerSpinField& field = Show(Kind::Limit);
    field.SetValue(7);
    // The focus is parked on the button so that a right or middle click that took it would be
    // noticed.
    m_host.Button()->setFocus();
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mouseClick(&field, button, {}, ArrowCentre(field, Arrow::Up));
    }
    EXPECT_EQ(field.text(), "7");
    EXPECT_TRUE(m_host.Button()->hasFocus());
}

// Fires the repeat by hand, so the count does not depend on the clock. From 95, the first firing
// gives 96, one with the pointer away gives nothing, two more give 98 and the release gives 99.
// The first delay is 400 ms and the next 100 ms.
TEST_F(IntegerFieldTest, HeldArrowRepeatsWhileThePointerIsOverIt) {
    IntegerSpinField& field = Show(Kind::Limit);
    field.SetValue(95);
    auto* repeat = field.findChild<ArrowRepeat*>();
    ASSERT_NE(repeat, nullptr);
    const QPoint up = ArrowCentre(field, Arrow::Up);
    QTest::mousePress(&field, Qt::LeftButton, {}, up);
    EXPECT_EQ(repeat->PendingDelay(), std::chrono::milliseconds(400));
    repeat->Fire();
    EXPECT_EQ(field.text(), "96");
    EXPECT_EQ(repeat->PendingDelay(), std::chrono::milliseconds(100));
    QTest::mouseMove(&field, QPoint(2, 2));
    // Moving off the arrow pauses the repeat without ending it: once the pointer is back, firing
    // steps again with no new press.
    repeat->Fire();
    EXPECT_EQ(field.text(), "96") << "the pointer left the arrow";
    QTest::mouseMove(&field, up);
    repeat->Fire();
    repeat->Fire();
    EXPECT_EQ(field.text(), "98");
    QTest::mouseRelease(&field, Qt::LeftButton, {}, up);
    EXPECT_EQ(field.text(), "99") << "the release steps once more";
    repeat->Fire();
    EXPECT_EQ(field.text(), "99") << "released";
}

TEST_F(IntegerFieldTest, HeldArrowStopsAtTheBoundInRealTime) {
    IntegerSpinField& field = Show(Kind::Limit);
    field.SetValue(95);
    const QPoint up = ArrowCentre(field, Arrow::Up);
    QTest::mousePress(&field, Qt::LeftButton, {}, up);
    // Five steps at 400 ms and then four times 100 ms need about 0.8 s. The loop allows roughly 3
    // s, so a slow machine does not fail, and it ends early once 100 is shown.
    for (int i = 0; i < 300 && field.text() != "100"; ++i) {
        QTest::qWait(10);
    }
    EXPECT_EQ(field.text(), "100");
    QTest::mouseRelease(&field, Qt::LeftButton, {}, up);
    EXPECT_EQ(field.text(), "100");
    EXPECT_EQ(m_beeps.Count(), 0);
}

// A press in a line edit normally places the caret and drops the selection, so selecting all on
// focus must outlast the click that caused it. That holds only for the press that brings the focus
// in.
TEST_F(IntegerFieldTest, LimitFieldSelectsAllWhenAMousePressBringsTheFocusIn) {
    IntegerSpinField& limit = Show(Kind::Limit);
    limit.SetValue(42);
    m_host.Button()->setFocus();
    QTest::mouseClick(EditOf(limit), Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_TRUE(limit.hasFocus());
    EXPECT_EQ(EditOf(limit)->selectedText(), "42");
    // A second press, the field already entered, places the caret.
    QTest::mouseClick(EditOf(limit), Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_FALSE(EditOf(limit)->hasSelectedText());
}

TEST_F(IntegerFieldTest, PlainFieldPlacesTheCaretWhenAMousePressBringsTheFocusIn) {
    IntegerSpinField& field = Show(Kind::DeviceId);
    field.SetValue(42);
    m_host.Button()->setFocus();
    QTest::mouseClick(EditOf(field), Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_TRUE(field.hasFocus());
    EXPECT_FALSE(EditOf(field)->hasSelectedText());
}

// Uses a plain field on purpose: entering by keyboard selects all there too, unlike entering by
// mouse. Shift+Tab arrives in Qt as Key_Backtab.
TEST_F(IntegerFieldTest, EnteringByKeyboardSelectsAll) {
    IntegerSpinField& field = Show(Kind::DeviceId);
    field.SetValue(42);
    m_host.Button()->setFocus();
    QTest::keyClick(m_host.Button(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(field.hasFocus());
    EXPECT_EQ(EditOf(field)->selectedText(), "42");
}

TEST_F(IntegerFieldTest, ClearGivesTheLowerBoundInLimitFieldsOnly) {
    IntegerSpinField& limit = Show(Kind::Limit);
    limit.SetValue(42);
    limit.clear();
    EXPECT_EQ(limit.text(), "-100");
    // Never shown, as clearing needs no focus. It is a child of m_host, which deletes it.
    auto* plain = new IntegerSpinField(1, 16, false, &m_host);
    plain->SetValue(3);
    plain->clear();
    EXPECT_EQ(plain->text(), "");
}

// Opens the field's context menu, triggers the action named choice (none when empty), and
// returns the names of the menu's actions.
QStringList RunMenu(IntegerSpinField& field, const QString& choice) {
    QStringList seen;
    // Queued before the event is sent, because the open menu keeps sendEvent from returning until
    // it closes; the timer then runs in the menu's own event loop. That is also why seen may be
    // captured by reference.
    QTimer::singleShot(0, [&seen, choice] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                seen << action->text();
            }
            if (action->text() == choice) {
                action->trigger();
            }
        }
        // Ends the menu's event loop, without which sendEvent would not come back.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 5),
                            EditOf(field)->mapToGlobal(QPoint(3, 5)));
    QApplication::sendEvent(EditOf(field), &event);
    return seen;
}

// Entering by Tab selects the whole text, so Delete empties the field, and an emptied Limit field
// shows its lower bound, as it does after clear().
TEST_F(IntegerFieldTest, MenuDeleteInALimitFieldGivesTheLowerBound) {
    IntegerSpinField& limit = Show(Kind::Limit);
    limit.SetValue(42);
    EnterByTab(limit);
    EXPECT_EQ(RunMenu(limit, "&Delete"),
              QStringList({"&Undo", "Cu&t", "&Copy", "&Paste", "&Delete", "Select &All"}));
    EXPECT_EQ(limit.text(), "-100");
}

// The popup takes the focus for a while, yet the field must not correct its text, so 500 stays
// although it is above 100.
TEST_F(IntegerFieldTest, OpeningTheMenuIsNotLeaving) {
    IntegerSpinField& limit = Show(Kind::Limit);
    EnterByTab(limit);
    Put(limit, "500");
    RunMenu(limit, QString());
    EXPECT_EQ(limit.text(), "500");
}

// A plain Qt spin box with the focus would step on this event, one wheel notch of 120, and show 8.
TEST_F(IntegerFieldTest, WheelDoesNotStep) {
    IntegerSpinField& field = Show(Kind::Limit);
    field.SetValue(7);
    EnterByTab(field);
    QWheelEvent wheel(QPointF(5, 5), field.mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&field, &wheel);
    EXPECT_EQ(field.text(), "7");
}

}  // namespace
}  // namespace vantrel
