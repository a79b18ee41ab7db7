/*
 * Joins a line edit to the decimal typing rules and to range-checked stepping. The shown text is
 * the only store of the number: Value parses it on demand and SetValue writes it back in the
 * one-decimal form. Typed, pasted and deleted text goes through Edit, which copies text, caret and
 * selection into a DecimalEdit, lets one rule change it and writes the result back. m_separators
 * must match the shown text, so it is brought up to date before a rule runs. The limits act on
 * steps, the exit check and accessible values, not during typing.
 */
#include "ui/decimal_spin_field.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "settings/errors.h"
#include "ui/beep.h"

namespace vantrel {
namespace {

// The field's increment, and the step's growth while an arrow is held.
constexpr long double kIncrement = 0.1L;
// Steps closer together than this count as one held arrow or key, and accelerate.
constexpr qint64 kQuickStepWindowMs = 200;

qint64 SteadyClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One beep for each refused character, as for each of its character messages.
void BeepFor(std::size_t refused) {
    for (; refused > 0; --refused) {
        Beep();
    }
}

}  // namespace

DecimalSpinField::DecimalSpinField(long double minimum, long double maximum, QWidget* parent)
    : SpinField(parent),
      m_minimum(minimum),
      m_maximum(maximum),
      m_separators(CurrentSeparators()),
      m_step(kIncrement) {
    // SetValue applies no limits, so the field starts at zero whatever range it was given.
    SetValue(0);
}

long double DecimalSpinField::Value() const {
    const NumberSeparators separators = CurrentSeparators();
    QString shown = lineEdit()->text();
    // The thousands separator must go before parsing, because ReadDecimal is told only the decimal
    // one.
    shown.remove(QChar(separators.thousands));
    const std::string text = shown.toStdString();
    if (text.empty() || text == "-") {
        return 0;
    }
    if (const std::optional<long double> number = ReadDecimal(text, separators.decimal)) {
        return *number;
    }
    throw InvalidFloatError(text);
}

void DecimalSpinField::SetValue(long double number) {
    m_separators = CurrentSeparators();
    const QString text = QString::fromStdString(OneDecimalFormat(number, m_separators.decimal));
    // Setting equal text would still move the caret to the end and drop the selection, so it is
    // skipped.
    if (lineEdit()->text() != text) {
        lineEdit()->setText(text);
    }
}

double DecimalSpinField::AccessibleValue() const {
    try {
        return static_cast<double>(Value());
    } catch (const EConvertError&) {
        // NaN stands for a text that cannot be read, so the conversion error does not reach the
        // accessibility caller.
        return std::numeric_limits<double>::quiet_NaN();
    }
}

double DecimalSpinField::AccessibleStep() const {
    return static_cast<double>(kIncrement);
}

void DecimalSpinField::SetAccessibleValue(double number) {
    if (!std::isfinite(number)) {
        Beep();
        return;
    }
    SetValue(number);
    // Read back from the text, so that the limits are checked against the rounded number on show
    // and not the one passed in.
    const long double value = Value();
    if (value < m_minimum || value > m_maximum) {
        SetValue(value < m_minimum ? m_minimum : m_maximum);
        Beep();
    }
}

void DecimalSpinField::SetClock(Clock clock) {
    m_clock = std::move(clock);
}

void DecimalSpinField::clear() {
    // Selects the whole text and removes it by the same rule as any selection, which is what puts
    // the zero in place.
    Edit([](DecimalEdit& edit, char separator) {
        edit.anchor = 0;
        edit.cursor = edit.text.size();
        RemoveDecimalSelection(edit, separator);
    });
}

void DecimalSpinField::ResetStep() {
    m_step = kIncrement;
    m_quickSteps = 0;
}

// Moves the number by m_step, which grows during a run of quick steps. The first step of a run
// resets it to 0.1, and the next five also move by 0.1. The sixth quick step raises it to 0.2 and
// the eighth to 0.3, then every second one adds 0.1. Growth stops once the step reaches a fifth of
// the range, about 4 for limits of -10 and 10. A gap of exactly 200 ms still counts as quick.
void DecimalSpinField::Step(int direction) {
    const qint64 now = m_clock ? m_clock() : SteadyClockMs();
    if (!m_lastStepTime || now - *m_lastStepTime > kQuickStepWindowMs) {
        ResetStep();
    } else if (m_step < (m_maximum - m_minimum) / 5) {
        ++m_quickSteps;
        if (m_quickSteps > 4 && m_quickSteps % 2 == 0) {
            m_step += kIncrement;
        }
    }
    // Stored before the number is read, so a step refused at a limit still keeps the run going.
    m_lastStepTime = now;

    const long double value = Value();
    const auto refuse = [this] {
        Beep();
        setFocus(Qt::OtherFocusReason);
    };
    if (direction > 0) {
        // A number typed outside the range is first brought to the nearer limit, with a beep, when
        // the step leads towards the range.
        if (value < m_minimum) {
            SetValue(m_minimum);
            refuse();
        } else if (value + m_step <= m_maximum) {
            // When the grown step would overshoot, a single increment is tried before refusing.
            // With a maximum of 10, a value of 9.5 and a step of 0.8, the field goes to 9.6 and
            // the step falls back to 0.1. The count of quick steps is kept, so growth resumes at
            // its next even value.
            SetValue(value + m_step);
        } else if (value + kIncrement <= m_maximum) {
            m_step = kIncrement;
            SetValue(value + kIncrement);
        } else {
            refuse();
            if (value > m_maximum) {
                SetValue(m_maximum);
            }
        }
    } else {
        if (value > m_maximum) {
            SetValue(m_maximum);
            refuse();
        } else if (value - m_step >= m_minimum) {
            SetValue(value - m_step);
        } else if (value - kIncrement >= m_minimum) {
            m_step = kIncrement;
            SetValue(value - kIncrement);
        } else {
            refuse();
            if (value < m_minimum) {
                SetValue(m_minimum);
            }
        }
    }
}

void DecimalSpinField::ExitCheck() {
    // Rewriting the text first normalises it, so 1E1 is shown as ten in the one-decimal form and
    // the limits are compared with what the user sees.
    SetValue(Value());
    const long double value = Value();
    if (value < m_minimum || value > m_maximum) {
        SetValue(value < m_minimum ? m_minimum : m_maximum);
        Beep();
        setFocus(Qt::OtherFocusReason);
    }
}

// The caret and anchor are taken from the line edit, changed by the rule together with the text,
// and put back afterwards. The rule gets the separator that the text is written with.
template <class Rule>
void DecimalSpinField::Edit(Rule rule) {
    ApplySeparators();
    QLineEdit* const edit = lineEdit();
    // Latin-1 keeps one byte per character, so positions carry over unchanged.
    DecimalEdit state{edit->text().toLatin1().toStdString(), 0, 0};
    const int cursor = edit->cursorPosition();
    int anchor = cursor;
    if (edit->hasSelectedText()) {
        // The line edit gives the caret and the two ends of the selection, so the anchor is
        // whichever end the caret is not on. With 2 to 5 selected and the caret at 2, the anchor
        // is 5.
        anchor = cursor == edit->selectionStart() ? edit->selectionEnd() : edit->selectionStart();
    }
    state.cursor = static_cast<std::size_t>(cursor);
    state.anchor = static_cast<std::size_t>(anchor);
    rule(state, m_separators.decimal);
    const QString text =
        QString::fromLatin1(state.text.data(), static_cast<qsizetype>(state.text.size()));
    if (edit->text() != text) {
        edit->setText(text);
    }
    if (state.cursor == state.anchor) {
        edit->setCursorPosition(static_cast<int>(state.cursor));
    } else {
        // A negative length puts the caret at the left end: anchor 5 and caret 2 give a start of 5
        // and a length of -3.
        edit->setSelection(static_cast<int>(state.anchor),
                           static_cast<int>(state.cursor) - static_cast<int>(state.anchor));
    }
}

void DecimalSpinField::PasteText(const QString& text) {
    std::size_t refused = 0;
    // A character beyond Latin-1 becomes "?", which the rules refuse.
    const std::string latin1 = text.toLatin1().toStdString();
    Edit([&](DecimalEdit& edit, char separator) {
        refused = PasteDecimalText(edit, latin1, separator);
    });
    // The beeps come after Edit has written the text back, one for each refused character.
    BeepFor(refused);
}

void DecimalSpinField::TypeCharacters(const QString& typed) {
    std::size_t refused = 0;
    const std::string latin1 = typed.toLatin1().toStdString();
    Edit([&](DecimalEdit& edit, char separator) {
        for (const char character : latin1) {
            if (!TypeDecimalCharacter(edit, character, separator)) {
                ++refused;
            }
        }
    });
    BeepFor(refused);
}

void DecimalSpinField::CutCommand() {
    // Without a selection the clipboard keeps its content.
    if (!lineEdit()->hasSelectedText()) {
        return;
    }
    lineEdit()->copy();
    Edit(RemoveDecimalSelection);
}

void DecimalSpinField::PasteCommand() {
    PasteText(QGuiApplication::clipboard()->text());
}

void DecimalSpinField::DeleteCommand() {
    // With no selection the range to remove is empty, and the text stays as it is.
    Edit(RemoveDecimalSelection);
}

// Rewrites the shown text from the old separators to the current ones, so 1,5 becomes 1.5 when the
// decimal separator changes from comma to full stop.
void DecimalSpinField::ApplySeparators() {
    const NumberSeparators current = CurrentSeparators();
    if (current.decimal == m_separators.decimal && current.thousands == m_separators.thousands) {
        return;
    }
    // Both at once: a locale may swap the two (full stop and comma).
    QString text = lineEdit()->text();
    for (QChar& character : text) {
        if (character == QLatin1Char(m_separators.decimal)) {
            character = QLatin1Char(current.decimal);
        } else if (character == QChar(m_separators.thousands)) {
            character = QChar(current.thousands);
        }
    }
    m_separators = current;
    if (lineEdit()->text() != text) {
        // Each separator is replaced by one character, so the old caret position still fits;
        // setText alone would leave the caret at the end.
        const int cursor = lineEdit()->cursorPosition();
        lineEdit()->setText(text);
        lineEdit()->setCursorPosition(cursor);
    }
}

bool DecimalSpinField::event(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        // Value parses with the current separators, so the text has to follow a locale change at
        // once and not wait for the next edit.
        ApplySeparators();
    }
    return SpinField::event(event);
}

// Keys are tried in order: steps, caret movement, clipboard, deletion, and last the typed text.
// The text is only changed through Edit here; the line edit itself sees just the caret keys.
void DecimalSpinField::keyPressEvent(QKeyEvent* event) {
    if (HandleStepKey(event)) {
        return;
    }
    event->accept();
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            ForwardToEdit(event);  // caret and selection only
            return;
        default:
            break;
    }
    if (event->matches(QKeySequence::Copy)) {
        lineEdit()->copy();
        return;
    }
    // Shift+Delete is a standard cut key on some platforms, so cutting is matched before the plain
    // Delete key below.
    if (event->matches(QKeySequence::Cut)) {
        CutCommand();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        PasteCommand();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        Edit(DeleteDecimalForward);
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        Edit(DeleteDecimalBackward);
        return;
    }
    const QString typed = TypedText(*event);
    if (typed.isEmpty()) {
        // A key that yields no text is left to the parent widget.
        event->ignore();
        return;
    }
    TypeCharacters(typed);
}

void DecimalSpinField::keyReleaseEvent(QKeyEvent* event) {
    // A held key repeats its presses (and, on X11, its releases) without being let go.
    if (!event->isAutoRepeat()) {
        // Letting go ends the acceleration, so a new press within 200 ms still starts from a step
        // of 0.1.
        ResetStep();
    }
    SpinField::keyReleaseEvent(event);
}

void DecimalSpinField::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text is typed text; a composition in progress is not shown.
    event->accept();
    if (!event->commitString().isEmpty()) {
        TypeCharacters(event->commitString());
    }
}

}  // namespace vantrel
