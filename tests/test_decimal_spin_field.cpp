/*
 * Drives a one-decimal spin field with the range -15 to 15 through simulated keys, mouse, focus
 * changes and the clipboard, and checks its text, value, focus and beeps. Each test gets its own
 * window, field and clock, and the clock moves by hand, so held keys and arrows need no waiting.
 * SetValue rounds but does not limit; keys and pasted text follow the typing rules; the range is
 * applied when the field is left or stepped. Tests that depend on focus show the window first,
 * since focus needs an active one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLocale>
#include <string>
#include <vector>

#include "fixtures/box_answerer.h"
#include "fixtures/field_host.h"
#include "fixtures/rows.h"
#include "settings/errors.h"
#include "ui/arrow_repeat.h"
#include "ui/decimal_spin_field.h"

namespace vantrel {
namespace {

using testing_support::ArrowCentre;
using testing_support::BeepCounter;
using testing_support::BoxAnswerer;
using testing_support::EditOf;
using testing_support::EnterByTab;
using testing_support::FieldHost;
using testing_support::PrintTo;
using testing_support::RowName;
using testing_support::TypeKeys;
using Arrow = SpinField::Arrow;

const QLocale kGerman(QLocale::German, QLocale::Germany);

// Common ground for the tests and for the parameterised suites, which add a row type to it. The
// parts are built anew for each test, but the default locale belongs to the whole process and has
// to be put back.
class DecimalFieldTest : public testing::Test {
protected:
    DecimalFieldTest() : m_field(m_host.Place(new DecimalSpinField(-15, 15))) {
        // The field asks this lambda for the time, so adding to m_now is how a test lets time
        // pass. It captures the fixture, which therefore has to outlive the field's last use of
        // the clock.
        m_field.SetClock([this] { return m_now; });
    }
    // Without this, a test that switched to German would leave the comma as the decimal separator
    // for the tests after it.
    ~DecimalFieldTest() override { QLocale::setDefault(QLocale::c()); }

    void Show() { EXPECT_TRUE(m_host.ShowActive()); }
    // Puts text into the field and the caret at caret (the whole text selected for -1).
    void Put(const char* text, int caret = -1) {
        // Goes straight to the inner edit, past the typing rules and the rounding of SetValue, so
        // that a text such as "0.25" or "" can stand in the field.
        EditOf(m_field)->setText(QString::fromLatin1(text));
        if (caret < 0) {
            EditOf(m_field)->selectAll();
        } else {
            EditOf(m_field)->setCursorPosition(caret);
        }
    }
    // Changing the default locale does not tell existing widgets about it, so the event is sent by
    // hand. sendEvent delivers it before returning: the field has adapted by the next line, and
    // the event may live on the stack.
    void UseLocale(const QLocale& locale) {
        QLocale::setDefault(locale);
        QEvent change(QEvent::LocaleChange);
        QApplication::sendEvent(&m_field, &change);
    }

    // Must stay declared before m_field: members are initialised in this order, and m_field's
    // initialiser calls Place on the host.
    FieldHost m_host;
    DecimalSpinField& m_field;
    BeepCounter m_beeps;
    // In milliseconds. Time stands still unless a test adds to it.
    qint64 m_now = 100000;
};

// Reading: thousands separators removed, "" and "-" as 0, neither rounded nor limited.
struct ReadRow {
    const char* name;
    const char* text;
    long double value;
};

class DecimalRead : public DecimalFieldTest, public testing::WithParamInterface<ReadRow> {};

TEST_P(DecimalRead, ValueOfText) {
    const ReadRow& row = GetParam();
    Put(row.text);
    EXPECT_EQ(m_field.Value(), row.value);
    // Reading must leave the text as it is; rewriting belongs to leaving the field.
    EXPECT_EQ(m_field.text(), row.text);
}

// Half-typed texts have a value too: "" and "-" give 0, and "1.0E" gives 1 as if the exponent were
// absent. "99.0" stays 99 although the range ends at 15.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecimalRead,
    testing::Values(ReadRow{"OneDecimal", "1.5", 1.5L}, ReadRow{"Tenths", "-0.3", -0.3L},
                    ReadRow{"Empty", "", 0}, ReadRow{"LoneMinus", "-", 0},
                    ReadRow{"ThousandsRemoved", "1,234.5", 1234.5L},
                    ReadRow{"NotRounded", "0.25", 0.25L}, ReadRow{"NotLimited", "99.0", 99},
                    ReadRow{"Exponent", "1.5E1", 15}, ReadRow{"ExponentWithoutDigits", "1.0E", 1}),
    RowName());

// The exponent 4932 is within what an 80-bit long double can hold, but its largest value is about
// 1.19E4932, so 9.9E4932 overflows.
TEST_F(DecimalFieldTest, TextBeyondTheFloatingPointRangeRaisesTheConversionError) {
    Put("9.9E4932");
    try {
        // Reached in the normal course, this call throws and FAIL is skipped; the cast marks the
        // unused result as intended.
        static_cast<void>(m_field.Value());
        FAIL() << "no error";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'9.9E4932' is not a valid floating point value");
    }
}

// The same field reads by the new separators once it has handled the locale change.
TEST_F(DecimalFieldTest, CommaLocaleReadsTheComma) {
    UseLocale(kGerman);
    Put("1,5");
    EXPECT_EQ(m_field.Value(), 1.5L);
    // The full stop is the German thousands separator: it is removed before reading.
    Put("1.5");
    EXPECT_EQ(m_field.Value(), 15);
}

// Writing: the one-decimal form, nothing limited.
struct WriteRow {
    const char* name;
    long double value;
    const char* text;
    // Differs from value where rounding took place: 0.25 is written as "0.3" and comes back as
    // 0.3L. The text is what counts afterwards, not the number handed in.
    long double readBack;
};

class DecimalWrite : public DecimalFieldTest, public testing::WithParamInterface<WriteRow> {};

TEST_P(DecimalWrite, TextOfValue) {
    const WriteRow& row = GetParam();
    m_field.SetValue(row.value);
    EXPECT_EQ(m_field.text(), row.text);
    EXPECT_EQ(m_field.Value(), row.readBack);
}

// Halves round away from zero on both sides: 0.25 gives "0.3" and -0.25 gives "-0.3". 0.25 is
// exact in binary, so these are true halves. A negative value that rounds to zero loses its sign,
// so -0.04 is "0.0" and not "-0.0".
INSTANTIATE_TEST_SUITE_P(Rows, DecimalWrite,
                         testing::Values(WriteRow{"Zero", 0, "0.0", 0},
                                         WriteRow{"QuarterRoundsUp", 0.25L, "0.3", 0.3L},
                                         WriteRow{"NegativeQuarter", -0.25L, "-0.3", -0.3L},
                                         WriteRow{"NearZeroHasNoSign", -0.04L, "0.0", 0},
                                         WriteRow{"RoundsToFifteen", 14.96L, "15.0", 15},
                                         WriteRow{"StoredNinetyNine", 99, "99.0", 99}),
                         RowName());

TEST_F(DecimalFieldTest, StartsAtZeroAndWritesTheCommaLocale) {
    EXPECT_EQ(m_field.text(), "0.0");
    UseLocale(kGerman);
    m_field.SetValue(0.25L);
    EXPECT_EQ(m_field.text(), "0,3");
}

TEST_F(DecimalFieldTest, WritingTheShownFormLeavesTextAndSelectionAlone) {
    m_field.SetValue(2.5L);
    Put("2.5");
    // Setting the text of a line edit drops its selection. That "2.5" is still selected afterwards
    // shows that an unchanged text is not written again.
    m_field.SetValue(2.5L);
    EXPECT_EQ(EditOf(m_field)->selectedText(), "2.5");
}

// Typing: rows of keys from a text and caret (-1: all selected, as after entering by the
// keyboard). Special characters stand for keys, as TypeKeys says.
struct TypeRow {
    const char* name;
    const char* start;
    int caret;
    const char* keys;
    const char* text;
    // Each refused key gives one beep, so the count tells how many keys were turned away.
    int beeps;
};

class DecimalTyping : public DecimalFieldTest, public testing::WithParamInterface<TypeRow> {};

TEST_P(DecimalTyping, Keys) {
    const TypeRow& row = GetParam();
    Show();
    EnterByTab(m_field);
    // Comes after entering, because entering by Tab selects the whole text and would undo the
    // row's caret.
    Put(row.start, row.caret);
    TypeKeys(m_field, row.keys);
    EXPECT_EQ(m_field.text(), row.text);
    EXPECT_EQ(m_beeps.Count(), row.beeps);
    // Keys the field refuses, Enter and Escape among them, must not move the focus away.
    EXPECT_TRUE(m_field.hasFocus());
}

// The text keeps the form of a number at each key. For "1.56" over a selected "0.0", 1 gives
// "1.0", the point moves the caret behind the separator, 5 overwrites the 0 and 6 beeps. For
// "1E4933" the digits 493 are taken and the last 3 beeps, as 4933 is above 4932. Removing "1.5E5"
// from its end takes the 5, steps over the E, then turns the decimal into 0: "1.0E". In
// CaretKeysMove the literal is split because a hex escape would swallow the 9 as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecimalTyping,
    testing::Values(
        TypeRow{"SecondDecimalDigitBeeps", "0.0", -1, "1.56", "1.5", 1},
        TypeRow{"LoneZeroReplaced", "0.0", -1, "7", "7.0", 0},
        TypeRow{"IntegerPartHasNoLimit", "0.0", -1, "12345678901234567890",
                "12345678901234567890.0", 0},
        TypeRow{"MinusThenDigits", "0.0", -1, "-25", "-25.0", 0},
        TypeRow{"MinusTogglesBack", "0.0", -1, "5--", "5.0", 0},
        TypeRow{"MinusAtTheEndTogglesTheNumber", "3.5", 3, "-", "-3.5", 0},
        TypeRow{"SeparatorJumpsBehindTheSeparator", "12.5", 0, ".9", "12.9", 0},
        TypeRow{"DigitBehindTheSeparatorOverwrites", "1.5", 2, "7", "1.7", 0},
        TypeRow{"DigitAfterTheDecimalBeeps", "1.5", 3, "7", "1.5", 1},
        TypeRow{"DigitBeforeTheSignGoesBehindIt", "-5.0", 0, "3", "-35.0", 0},
        TypeRow{"ExponentAppendedAsCapitalE", "0.0", -1, "1e5", "1.0E5", 0},
        TypeRow{"ExponentOnlyOnce", "1.0E5", 5, "E", "1.0E5", 1},
        TypeRow{"MinusBehindTheETogglesTheExponent", "0.0", -1, "1E-3", "1.0E-3", 0},
        TypeRow{"ExponentMinusTogglesBack", "1.0E-3", 6, "-", "1.0E3", 0},
        TypeRow{"MinusBeforeTheETogglesTheNumber", "1.0E3", 2, "-", "-1.0E3", 0},
        TypeRow{"ExponentUpTo4932", "0.0", -1, "1E4932", "1.0E4932", 0},
        TypeRow{"ExponentBeyond4932Beeps", "0.0", -1, "1E4933", "1.0E493", 1},
        TypeRow{"NegativeExponentBeyond4932Beeps", "0.0", -1, "1E-49329", "1.0E-4932", 1},
        TypeRow{"OtherCharactersBeep", "0.0", -1, "a+ ,x5", "5.0", 5},
        TypeRow{"EnterAndEscapeBeep", "1.5", 3, "\r\x1b", "1.5", 2},
        TypeRow{"BackspaceStepsOverTheSeparator", "1.5", 2, "\b\b", "0.5", 0},
        TypeRow{"DeleteStepsOverTheSeparator", "12.5", 2, "\x7f\x7f", "12.0", 0},
        TypeRow{"RemovedDecimalBecomesZero", "3.7", 3, "\b", "3.0", 0},
        TypeRow{"RemovedSignMakesPositive", "-3.7", 1, "\b", "3.7", 0},
        TypeRow{"RemovedOnlyIntegerDigitBecomesZero", "5.5", 0, "\x7f", "0.5", 0},
        TypeRow{"RemovedNegativeIntegerDigitBecomesZero", "-5.5", 2, "\b", "-0.5", 0},
        TypeRow{"BackspaceStepsOverTheE", "1.5E5", 5, "\b\b\b", "1.0E", 0},
        TypeRow{"BackspaceAtTheStart", "1.5", 0, "\b", "1.5", 0},
        TypeRow{"DeleteAtTheEnd", "1.5", 3, "\x7f", "1.5", 0},
        TypeRow{"WholeTextBackspaced", "-12.5E3", -1, "\b", "0.0", 0},
        TypeRow{"WholeTextDeleted", "-12.5E3", -1, "\x7f", "0.0", 0},
        TypeRow{"EverythingBackspacedKeepsSeparator", "12.5", 4, "\b\b\b\b\b", "0.0", 0},
        TypeRow{"CaretKeysMove", "12.5", -1,
                "\x01\x06"
                "9",
                "192.5", 0},
        TypeRow{"UpAndDownStep", "1.5", 3, "\x11\x11\x12", "1.6", 0},
        TypeRow{"NoRangeCheckWhileTyping", "0.0", -1, "99", "99.0", 0}),
    RowName());

struct SelectionRow {
    const char* name;
    const char* start;
    int from;
    // Negative selects backwards from from, which leaves the caret at the left end of the
    // selection.
    int length;
    const char* keys;
    const char* text;
};

class DecimalSelection : public DecimalFieldTest,
                         public testing::WithParamInterface<SelectionRow> {};

TEST_P(DecimalSelection, Keys) {
    const SelectionRow& row = GetParam();
    Show();
    EnterByTab(m_field);
    Put(row.start, 0);
    // The last step before the keys, since both entering the field and Put change the selection.
    EditOf(m_field)->setSelection(row.from, row.length);
    TypeKeys(m_field, row.keys);
    EXPECT_EQ(m_field.text(), row.text);
}

// Removing a selection spares the separator and the E. In "12.5" the selection "2.5" goes, the
// point stays and the missing decimal becomes 0: "1.0". In "1.5E12" the selection "E12" loses its
// digits and leaves "1.5E".
INSTANTIATE_TEST_SUITE_P(
    Rows, DecimalSelection,
    testing::Values(SelectionRow{"AcrossTheSeparator", "12.5", 1, 3, "\b", "1.0"},
                    SelectionRow{"IntegerPartReplacedByADigit", "12.5", 0, 2, "7", "7.5"},
                    SelectionRow{"ExponentRemoved", "1.5E12", 3, 3, "\x7f", "1.5E"},
                    SelectionRow{"SelectedBackwards", "-12.5", 5, -5, "\b", "0.0"}),
    RowName());

// The full stop beeps although it is the German thousands separator and is understood when
// reading. The digits 1 and 5 then stand together, the comma moves behind the separator and 7
// becomes the decimal: "15,7".
TEST_F(DecimalFieldTest, CommaLocaleTypesTheCommaAndRefusesTheFullStop) {
    Show();
    UseLocale(kGerman);
    EnterByTab(m_field);
    TypeKeys(m_field, "1.5,7");
    EXPECT_EQ(m_field.text(), "15,7");
    EXPECT_EQ(m_beeps.Count(), 1);
}

// Pasted text goes through the typing rules, one character at a time.
struct PasteRow {
    const char* name;
    const char* pasted;
    const char* text;
    int beeps;
};

class DecimalPaste : public DecimalFieldTest, public testing::WithParamInterface<PasteRow> {};

TEST_P(DecimalPaste, IntoTheSelectedText) {
    const PasteRow& row = GetParam();
    Show();
    m_field.SetValue(3.3L);
    // Entering selects the 3.3, so the pasted text replaces it instead of being inserted.
    EnterByTab(m_field);
    QApplication::clipboard()->setText(QString::fromLatin1(row.pasted));
    QTest::keyClick(&m_field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_field.text(), row.text);
    EXPECT_EQ(m_beeps.Count(), row.beeps);
}

// A refused character is skipped with a beep and the rest goes on: "1,5" loses its comma and
// becomes "15.0". The selected 3.3 is gone even if no character is accepted, so "abc" leaves "0.0"
// after three beeps. The line break in " 7\n" counts as a refused character like the blank.
INSTANTIATE_TEST_SUITE_P(Rows, DecimalPaste,
                         testing::Values(PasteRow{"Number", "12.3", "12.3", 0},
                                         PasteRow{"WithExponent", "-1.5e-2", "-1.5E-2", 0},
                                         PasteRow{"TwoDecimals", "1.56", "1.5", 1},
                                         PasteRow{"CommaInAFullStopLocale", "1,5", "15.0", 1},
                                         PasteRow{"Letters", "abc", "0.0", 3},
                                         PasteRow{"BlanksAndLineBreak", " 7\n", "7.0", 2}),
                         RowName());

TEST_F(DecimalFieldTest, CutLeavesZeroAndCopyLeavesTheText) {
    Show();
    m_field.SetValue(12.5L);
    EnterByTab(m_field);
    QTest::keyClick(&m_field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "12.5");
    EXPECT_EQ(m_field.text(), "12.5");
    QTest::keyClick(&m_field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "12.5");
    EXPECT_EQ(m_field.text(), "0.0");
    // The single beep expected below comes from this key, so copying and cutting have to be
    // silent.
    QTest::keyClick(&m_field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_field.text(), "0.0");
    EXPECT_EQ(m_beeps.Count(), 1) << "undo is no clipboard shortcut";
}

TEST_F(DecimalFieldTest, ClearLeavesZero) {
    m_field.SetValue(-7.5L);
    m_field.clear();
    EXPECT_EQ(m_field.text(), "0.0");
}

// Leaving: the text rewritten in the one-decimal form; out of range, the nearer bound with a
// beep, and the focus back in the field.
struct LeaveRow {
    const char* name;
    const char* keys;
    const char* shown;
    // True where the rounded value lies out of range: the field then beeps once and takes the
    // focus back. Otherwise the focus stays on the button and there is no beep.
    bool keepsFocus;
};

class DecimalLeave : public DecimalFieldTest, public testing::WithParamInterface<LeaveRow> {};

TEST_P(DecimalLeave, ByTab) {
    const LeaveRow& row = GetParam();
    Show();
    EnterByTab(m_field);
    TypeKeys(m_field, row.keys);
    QTest::keyClick(&m_field, Qt::Key_Tab);
    EXPECT_EQ(m_field.text(), row.shown);
    EXPECT_EQ(m_field.hasFocus(), row.keepsFocus);
    // The button is the next stop of the Tab key, so exactly one of the two has the focus.
    EXPECT_EQ(m_host.Button()->hasFocus(), !row.keepsFocus);
    EXPECT_EQ(m_beeps.Count(), row.keepsFocus ? 1 : 0);
}

// Here the mouse takes the focus to the button, so the pull-back has to work whichever way the
// field is left.
TEST_P(DecimalLeave, ByClickOnAnotherControl) {
    const LeaveRow& row = GetParam();
    Show();
    EnterByTab(m_field);
    TypeKeys(m_field, row.keys);
    QTest::mouseClick(m_host.Button(), Qt::LeftButton);
    EXPECT_EQ(m_field.text(), row.shown);
    EXPECT_EQ(m_field.hasFocus(), row.keepsFocus);
}

// Rounding comes before the range check. 1504E-2 is 15.04, rounds to 15.0 and may leave; 1505E-2
// is 15.05, rounds to 15.1 and is brought back to 15.0 with a beep. Checking first would refuse
// 15.04 as well.
INSTANTIATE_TEST_SUITE_P(Rows, DecimalLeave,
                         testing::Values(LeaveRow{"UnchangedText", "", "0.0", false},
                                         LeaveRow{"ExponentRewritten", "15E-1", "1.5", false},
                                         LeaveRow{"ExponentToFifteen", "1.5E1", "15.0", false},
                                         LeaveRow{"RoundsIntoRange", "1504E-2", "15.0", false},
                                         LeaveRow{"RoundsOutOfRange", "1505E-2", "15.0", true},
                                         LeaveRow{"NinetyNine", "99", "15.0", true},
                                         LeaveRow{"MinusNinetyNine", "-99", "-15.0", true},
                                         LeaveRow{"MinusFifteen", "-15", "-15.0", false},
                                         LeaveRow{"NegativeZero", "-", "0.0", false},
                                         LeaveRow{"Tiny", "1E-4932", "0.0", false}),
                         RowName());

// A value set by the program may lie out of range, and it stays readable as 99 until the user
// leaves the field, even without having typed anything.
TEST_F(DecimalFieldTest, LoadedValueIsLimitedOnlyWhenTheFieldIsLeft) {
    Show();
    m_field.SetValue(99);
    EXPECT_EQ(m_field.Value(), 99);
    EnterByTab(m_field);
    QTest::keyClick(&m_field, Qt::Key_Tab);
    EXPECT_EQ(m_field.text(), "15.0");
    EXPECT_TRUE(m_field.hasFocus());
    // Entered again by the pull-back: all selected, and the next Tab leaves.
    EXPECT_EQ(EditOf(m_field)->selectedText(), "15.0");
    QTest::keyClick(&m_field, Qt::Key_Tab);
    EXPECT_TRUE(m_host.Button()->hasFocus());
    EXPECT_EQ(m_beeps.Count(), 1);
}

TEST_F(DecimalFieldTest, WindowGoingToTheBackIsNotLeaving) {
    Show();
    EnterByTab(m_field);
    TypeKeys(m_field, "99");
    QWidget other;
    other.show();
    // The field loses the keyboard focus here too, but to another window. Treated as leaving, this
    // would turn "99.0" into "15.0" with a beep while the user is elsewhere.
    QApplication::setActiveWindow(&other);
    // An ASSERT, because the checks below would pass without meaning if the other window never
    // became active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(m_field.text(), "99.0");
    EXPECT_EQ(m_beeps.Count(), 0);
}

TEST_F(DecimalFieldTest, OverflowingTextIsReportedWhenLeaving) {
    Show();
    EnterByTab(m_field);
    // Typing limits the exponent to 4932 but not the value as a whole, so this text can be entered
    // although it does not fit a long double.
    TypeKeys(m_field, "9.9E4932");
    // Has to exist before the Tab, because the box appears while that keyClick is still running.
    BoxAnswerer answerer;
    QTest::keyClick(&m_field, Qt::Key_Tab);
    // The box adds a full stop to the error's message, which has none of its own.
    EXPECT_EQ(answerer.Texts(), QStringList{"'9.9E4932' is not a valid floating point value."});
    // With no value to round or limit, the text is left as typed for the user to correct.
    EXPECT_EQ(m_field.text(), "9.9E4932");
}

// Stepping by the Up and Down keys: each key press and release is one step of 0.1.
struct StepRow {
    const char* name;
    long double start;
    const char* keys;
    const char* text;
    int beeps;
};

class DecimalStep : public DecimalFieldTest, public testing::WithParamInterface<StepRow> {};

TEST_P(DecimalStep, ByKeys) {
    const StepRow& row = GetParam();
    Show();
    m_field.SetValue(row.start);
    EnterByTab(m_field);
    TypeKeys(m_field, row.keys);
    EXPECT_EQ(m_field.text(), row.text);
    EXPECT_EQ(m_beeps.Count(), row.beeps);
}

// A step that would pass a bound stays there and beeps: 14.9 goes to 15.0 silently, the next Up
// beeps. From out of range a step in either direction goes to the nearer bound with a beep, so
// Down from 99 gives 15.0 and not 98.9. 0.04 is already "0.0" when it is set, so Up gives "0.1".
INSTANTIATE_TEST_SUITE_P(Rows, DecimalStep,
                         testing::Values(StepRow{"UpFromZero", 0, "\x11", "0.1", 0},
                                         StepRow{"DownFromZero", 0, "\x12\x12", "-0.2", 0},
                                         StepRow{"UpToFifteen", 14.9L, "\x11", "15.0", 0},
                                         StepRow{"UpAtFifteenBeeps", 14.9L, "\x11\x11", "15.0", 1},
                                         StepRow{"DownToMinusFifteen", -14.9L, "\x12", "-15.0", 0},
                                         StepRow{"DownAtMinusFifteenBeeps", -15, "\x12", "-15.0",
                                                 1},
                                         StepRow{"UpAboveRange", 99, "\x11", "15.0", 1},
                                         StepRow{"DownAboveRange", 99, "\x12", "15.0", 1},
                                         StepRow{"UpBelowRange", -99, "\x11", "-15.0", 1},
                                         StepRow{"DownBelowRange", -99, "\x12", "-15.0", 1},
                                         StepRow{"OffTheGridSnapsBack", 0.04L, "\x11", "0.1", 0}),
                         RowName());

// Holding the up arrow from 0.0: 0.1 at 400 ms, then every 100 ms, the step growing by 0.1
// every second step from the sixth on, up to 15.0 and then only beeps.
TEST_F(DecimalFieldTest, HeldArrowAccelerates) {
    Show();
    // The repeat is fired by hand together with the clock, which makes the sequence independent of
    // real timers.
    auto* repeat = m_field.findChild<ArrowRepeat*>();
    ASSERT_NE(repeat, nullptr);
    const QPoint up = ArrowCentre(m_field, Arrow::Up);
    // The press takes the focus but does not step yet; the first value appears with the first
    // Fire.
    QTest::mousePress(&m_field, Qt::LeftButton, {}, up);
    EXPECT_TRUE(m_field.hasFocus());
    m_now += 400;
    std::vector<std::string> shown;
    // The number of rounds must equal the length of the expected list, since comparing vectors
    // compares their sizes too.
    for (int i = 0; i < 32; ++i) {
        repeat->Fire();
        shown.push_back(m_field.text().toStdString());
        m_now += 100;
    }
    // Six steps of 0.1 reach 0.6, then two of 0.2 reach 1.0, two of 0.3 reach 1.6, and so on up to
    // 1.2, which leads from 13.6 to 14.8. Another 1.2 would pass 15.0, so the step falls back to
    // 0.1 and the bound is met exactly through 14.9.
    const std::vector<std::string> expected = {
        "0.1",  "0.2",  "0.3",  "0.4",  "0.5",  "0.6",  "0.8",  "1.0",  "1.3",  "1.6", "2.0",
        "2.4",  "2.9",  "3.4",  "4.0",  "4.6",  "5.3",  "6.0",  "6.8",  "7.6",  "8.5", "9.4",
        "10.4", "11.4", "12.5", "13.6", "14.8", "14.9", "15.0", "15.0", "15.0", "15.0"};
    EXPECT_EQ(shown, expected);
    // The first 15.0 is a real step; the three after it cannot move and beep. Take hands out the
    // beeps since the previous Take, so the release is counted apart.
    EXPECT_EQ(m_beeps.Take(), 3);
    QTest::mouseRelease(&m_field, Qt::LeftButton, {}, up);
    EXPECT_EQ(m_beeps.Take(), 1) << "the release steps once more";
    EXPECT_EQ(m_field.text(), "15.0");
}

TEST_F(DecimalFieldTest, PauseOrKeyReleaseEndsTheAcceleration) {
    Show();
    EnterByTab(m_field);
    // A held key repeats its press; seven quick steps reach a step of 0.2.
    for (int i = 0; i < 7; ++i) {
        // No release follows, which is what keeps the run going. The first six presses add 0.1
        // each and the seventh adds 0.2, giving 0.8.
        QTest::keyPress(&m_field, Qt::Key_Up);
        m_now += 30;
    }
    EXPECT_EQ(m_field.text(), "0.8");
    QTest::keyPress(&m_field, Qt::Key_Up);
    EXPECT_EQ(m_field.text(), "1.0");
    QTest::keyRelease(&m_field, Qt::Key_Up);
    m_now += 30;
    QTest::keyPress(&m_field, Qt::Key_Up);
    EXPECT_EQ(m_field.text(), "1.1") << "a key release starts over at 0.1";
    for (int i = 0; i < 7; ++i) {
        // The clock moves before the press here, so the first Down also comes 30 ms after the last
        // Up and counts as quick.
        m_now += 30;
        QTest::keyPress(&m_field, Qt::Key_Down);
    }
    // The press after the release was already a quick one: 0.1 four times, then 0.2, 0.2, 0.3.
    EXPECT_EQ(m_field.text(), "0.0") << "the quick steps carry on in the other direction";
    // One millisecond over the limit of 200 ms, the shortest pause that ends the run.
    m_now += 201;
    QTest::keyPress(&m_field, Qt::Key_Down);
    EXPECT_EQ(m_field.text(), "-0.1") << "more than 200 ms starts over at 0.1";
}

TEST_F(DecimalFieldTest, OverflowingTextEndsAHeldArrowWithOneBox) {
    Show();
    EnterByTab(m_field);
    TypeKeys(m_field, "9.9E4932");
    auto* repeat = m_field.findChild<ArrowRepeat*>();
    QTest::mousePress(&m_field, Qt::LeftButton, {}, ArrowCentre(m_field, Arrow::Down));
    BoxAnswerer answerer;
    // Stepping has to read the value first, and reading this text throws; the error surfaces as a
    // box here.
    repeat->Fire();
    EXPECT_EQ(answerer.Texts(), QStringList{"'9.9E4932' is not a valid floating point value."});
    // The error must also end the repeat although the button is still down. Otherwise the next
    // Fire would read the same text and bring up another box.
    EXPECT_EQ(repeat->PressedDirection(), 0);
}

// Regional settings: the old separators in the text are replaced by the new ones.
TEST_F(DecimalFieldTest, LocaleChangeReplacesTheSeparators) {
    Put("1,234.5");
    UseLocale(kGerman);
    // The two separators trade places, so each character may be replaced once. Turning commas into
    // full stops first and then full stops into commas would make "1,234,5" of "1,234.5".
    EXPECT_EQ(m_field.text(), "1.234,5");
    EXPECT_EQ(m_field.Value(), 1234.5L);
    UseLocale(QLocale::c());
    EXPECT_EQ(m_field.text(), "1,234.5");
}

TEST_F(DecimalFieldTest, MousePressThatBringsTheFocusInSelectsAll) {
    Show();
    m_field.SetValue(4.5L);
    // A click in a line edit normally sets the caret and drops the selection, so selecting on
    // focus alone would not last; the selection has to survive the whole click.
    QTest::mouseClick(EditOf(m_field), Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_TRUE(m_field.hasFocus());
    EXPECT_EQ(EditOf(m_field)->selectedText(), "4.5");
}

}  // namespace
}  // namespace vantrel
