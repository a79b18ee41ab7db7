#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <iterator>
#include <vector>

#include "fixtures/field_host.h"
#include "fixtures/rows.h"
#include "ui/decimal_spin_field.h"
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
using Arrow = SpinField::Arrow;

// Key events as keyboards and input methods deliver them, beyond what a plain key click
// carries: Alt and AltGr held, text of several characters. Each field types every character
// of the text by its own rules, and beeps for each one it refuses.
struct KeyEventRow {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char16_t* text;
    const char* integerText;  // from "3", the caret behind it (the COM port field)
    int integerBeeps;
    const char* decimalText;  // from "3.0", the caret behind the 3
    int decimalBeeps;
};

class KeyEvents : public testing::TestWithParam<KeyEventRow> {
protected:
    // Enters the field, puts text with the caret at caret, sends the row's key event.
    void Send(SpinField& field, const char* text, int caret) {
        ASSERT_TRUE(m_host.ShowActive());
        EnterByTab(field);
        EditOf(field)->setText(QString::fromLatin1(text));
        EditOf(field)->setCursorPosition(caret);
        const KeyEventRow& row = GetParam();
        QTest::sendKeyEvent(QTest::Click, &field, row.key, QString::fromUtf16(row.text),
                            row.modifiers);
        EXPECT_TRUE(field.hasFocus());
    }

    FieldHost m_host;
    BeepCounter m_beeps;
};

TEST_P(KeyEvents, IntegerField) {
    const KeyEventRow& row = GetParam();
    auto& field = m_host.Place(new IntegerSpinField(1, 16, false));
    Send(field, "3", 1);
    EXPECT_EQ(field.text(), row.integerText);
    EXPECT_EQ(m_beeps.Count(), row.integerBeeps);
}

TEST_P(KeyEvents, DecimalField) {
    const KeyEventRow& row = GetParam();
    auto& field = m_host.Place(new DecimalSpinField(-15, 15));
    Send(field, "3.0", 1);
    EXPECT_EQ(field.text(), row.decimalText);
    EXPECT_EQ(m_beeps.Count(), row.decimalBeeps);
}

// Composed text as an input method commits it, to the object that has the focus.
class InputMethodCommits : public KeyEvents {};

TEST_P(InputMethodCommits, AreTypedByTheFieldsRules) {
    const KeyEventRow& row = GetParam();
    const auto commit = [&](SpinField& field, const char* start) {
        ASSERT_TRUE(m_host.ShowActive());
        EnterByTab(field);
        EditOf(field)->setText(QString::fromLatin1(start));
        EditOf(field)->setCursorPosition(1);
        QInputMethodEvent event;
        event.setCommitString(QString::fromUtf16(row.text));
        QCoreApplication::sendEvent(QGuiApplication::focusObject(), &event);
    };
    auto& integer = m_host.Place(new IntegerSpinField(1, 16, false));
    auto& decimal = m_host.Place(new DecimalSpinField(-15, 15));
    decimal.move(0, 40);
    commit(integer, "3");
    EXPECT_EQ(integer.text(), row.integerText);
    EXPECT_EQ(m_beeps.Take(), row.integerBeeps);
    commit(decimal, "3.0");
    EXPECT_EQ(decimal.text(), row.decimalText);
    EXPECT_EQ(m_beeps.Take(), row.decimalBeeps);
}

constexpr Qt::KeyboardModifiers kAltGr = Qt::ControlModifier | Qt::AltModifier;

const KeyEventRow kKeyEventRows[] = {
    KeyEventRow{"AltLetter", Qt::Key_A, Qt::AltModifier, u"a", "3", 1, "3.0", 1},
    KeyEventRow{"AltShiftLetter", Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier, u"A", "3", 1,
                "3.0", 1},
    KeyEventRow{"AltDigitTypesTheDigit", Qt::Key_5, Qt::AltModifier, u"5", "35", 0, "35.0", 0},
    KeyEventRow{"MetaLetter", Qt::Key_X, Qt::MetaModifier, u"x", "3", 1, "3.0", 1},
    KeyEventRow{"AltGrEuro", Qt::Key_E, kAltGr, u"\u20ac", "3", 1, "3.0", 1},
    KeyEventRow{"AltGrLetterBeyondAscii", Qt::Key_S, kAltGr, u"\u00df", "3", 1, "3.0", 1},
    KeyEventRow{"ComposedLetter", Qt::Key_unknown, {}, u"\u00e9", "3", 1, "3.0", 1},
    KeyEventRow{"ComposedDigits", Qt::Key_unknown, {}, u"12", "312", 0, "312.0", 0},
    KeyEventRow{"ComposedMixture", Qt::Key_unknown, {}, u"1x2", "312", 1, "312.0", 1},
    KeyEventRow{"ComposedLettersOnly", Qt::Key_unknown, {}, u"ab", "3", 2, "3.0", 2},
    KeyEventRow{"CtrlLetterIsAControlCode", Qt::Key_Q, Qt::ControlModifier, u"q", "3", 0, "3.0", 1},
    KeyEventRow{"CtrlKeypadSignTypesNothing", Qt::Key_Asterisk,
                Qt::ControlModifier | Qt::KeypadModifier, u"*", "3", 0, "3.0", 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, KeyEvents, testing::ValuesIn(kKeyEventRows), RowName());

// The rows whose text no single key makes.
std::vector<KeyEventRow> ComposedRows() {
    std::vector<KeyEventRow> rows;
    std::copy_if(std::begin(kKeyEventRows), std::end(kKeyEventRows), std::back_inserter(rows),
                 [](const KeyEventRow& row) { return row.key == Qt::Key_unknown; });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, InputMethodCommits, testing::ValuesIn(ComposedRows()), RowName());

// The arrows answer the left button only: another button neither steps, nor moves the focus,
// nor opens a menu; the text area keeps its edit menu.
class ArrowButtons : public testing::Test {
protected:
    ArrowButtons() {
        m_integer = &m_host.Place(new IntegerSpinField(-100, 100, true));
        m_decimal = &m_host.Place(new DecimalSpinField(-15, 15));
        m_decimal->move(0, 40);
        m_integer->SetValue(7);
        m_decimal->SetValue(2.5L);
        // Closes any menu that opens, so the test goes on and can tell it opened.
        QObject::connect(&m_closer, &QTimer::timeout, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                m_menus << popup->objectName();
                popup->close();
            }
        });
        m_closer.start(20);
    }

    // Clicks as the window system does, through the window: a right press also brings the
    // context menu event to the widget under the pointer.
    void ClickInWindow(SpinField& field, Qt::MouseButton button, QPoint position) {
        QTest::mouseClick(m_host.windowHandle(), button, {}, field.mapTo(&m_host, position));
        QApplication::processEvents();
    }

    FieldHost m_host;
    IntegerSpinField* m_integer;
    DecimalSpinField* m_decimal;
    QTimer m_closer;
    QStringList m_menus;
    BeepCounter m_beeps;
};

TEST_F(ArrowButtons, OtherMouseButtonsDoNothing) {
    ASSERT_TRUE(m_host.ShowActive());
    for (SpinField* field :
         {static_cast<SpinField*>(m_integer), static_cast<SpinField*>(m_decimal)}) {
        for (const Arrow arrow : {Arrow::Up, Arrow::Down}) {
            for (const Qt::MouseButton button :
                 {Qt::RightButton, Qt::MiddleButton, Qt::BackButton}) {
                ClickInWindow(*field, button, ArrowCentre(*field, arrow));
            }
            // A context menu event at the arrow, as the keyboard-less platforms send it.
            const QPoint at = ArrowCentre(*field, arrow);
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
            QApplication::sendEvent(field, &menuEvent);
        }
    }
    EXPECT_EQ(m_menus, QStringList());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(m_host.Button()->hasFocus());
    EXPECT_EQ(m_integer->text(), "7");
    EXPECT_EQ(m_decimal->text(), "2.5");
    EXPECT_EQ(m_beeps.Count(), 0);
}

TEST_F(ArrowButtons, TextAreaKeepsItsEditMenu) {
    ASSERT_TRUE(m_host.ShowActive());
    m_host.Button()->setFocus();
    ClickInWindow(*m_integer, Qt::RightButton, EditOf(*m_integer)->geometry().center());
    // The closer runs on a timer: a busy machine may take a while to get round to it.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !m_menus.isEmpty(); }, 5000));
    EXPECT_EQ(m_menus, QStringList{"EditMenu"});
    // The field is the window's focus widget; whether the window is active again once the menu
    // has gone is the platform's affair, which on a busy machine takes its time.
    EXPECT_EQ(m_host.focusWidget(), m_integer) << "a right press in the text brings the focus in";
    m_host.Button()->setFocus();
    m_menus.clear();
    const QPoint at = EditOf(*m_decimal)->geometry().center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, m_decimal->mapToGlobal(at));
    QApplication::sendEvent(m_decimal, &menuEvent);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !m_menus.isEmpty(); }, 5000));
    EXPECT_EQ(m_menus, QStringList{"EditMenu"});
}

}  // namespace
}  // namespace vantrel
