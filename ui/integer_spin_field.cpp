#include "ui/integer_spin_field.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <limits>

#include "settings/number_texts.h"
#include "ui/beep.h"

namespace vantrel {

IntegerSpinField::IntegerSpinField(std::int32_t minimum, std::int32_t maximum, bool limitField,
                                   QWidget* parent)
    : SpinField(parent), m_minimum(minimum), m_maximum(maximum), m_limitField(limitField) {
    SetValue(0);
}

std::int32_t IntegerSpinField::Value() const {
    // A character beyond Latin-1 becomes "?", which no integer text holds.
    const std::optional<std::int32_t> number =
        ReadInteger(lineEdit()->text().toLatin1().toStdString());
    return number.value_or(m_minimum);
}

void IntegerSpinField::SetValue(std::int32_t number) {
    Show(number);
}

void IntegerSpinField::Show(std::int64_t number) {
    // Equal bounds mean no limiting at all.
    if (m_minimum != m_maximum) {
        number = std::clamp<std::int64_t>(number, m_minimum, m_maximum);
    }
    number = std::clamp<std::int64_t>(number, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max());
    const QString text = QString::fromStdString(IntegerText(static_cast<std::int32_t>(number)));
    if (lineEdit()->text() != text) {
        lineEdit()->setText(text);
    }
}

void IntegerSpinField::clear() {
    if (m_limitField) {
        SetValue(m_minimum);
    } else {
        SpinField::clear();
    }
}

void IntegerSpinField::Step(int direction) {
    // Computed in 64 bits: a typed 2147483647 stepped up must not wrap.
    Show(std::int64_t{Value()} + direction);
}

void IntegerSpinField::ExitCheck() {
    const std::int32_t number = Value();
    if (number < m_minimum) {
        lineEdit()->setText(QString::fromStdString(IntegerText(m_minimum)));
    } else if (number > m_maximum) {
        lineEdit()->setText(QString::fromStdString(IntegerText(m_maximum)));
    }
}

void IntegerSpinField::DeleteCommand() {
    if (m_limitField) {
        clear();
    } else {
        SpinField::DeleteCommand();
    }
}

bool IntegerSpinField::AcceptsCharacter(char16_t character) const {
    if (character < u' ') {
        return character != u'\r';
    }
    return (character >= u'0' && character <= u'9') || character == u'+' || character == u'-' ||
           character == static_cast<char16_t>(CurrentSeparators().decimal);
}

void IntegerSpinField::keyPressEvent(QKeyEvent* event) {
    if (HandleStepKey(event)) {
        return;
    }
    if (event->key() == Qt::Key_Escape && m_limitField) {
        event->accept();
        Beep();
        return;
    }
    const std::optional<char16_t> character = TypedCharacter(*event);
    if (character && !AcceptsCharacter(*character)) {
        event->accept();
        Beep();
        return;
    }
    ForwardToEdit(event);
    if (character == u'\x1b') {
        event->accept();  // Escape does nothing, and nothing else sees it
    }
}

void IntegerSpinField::inputMethodEvent(QInputMethodEvent* event) {
    // Text composed by an input method is typed text: filtered like keys.
    QString commit = event->commitString();
    const auto refused = std::remove_if(commit.begin(), commit.end(), [this](QChar character) {
        return !AcceptsCharacter(character.unicode());
    });
    if (refused != commit.end()) {
        commit.erase(refused, commit.end());
        Beep();
        QInputMethodEvent filtered(event->preeditString(), event->attributes());
        filtered.setCommitString(commit, event->replacementStart(), event->replacementLength());
        SpinField::inputMethodEvent(&filtered);
        return;
    }
    SpinField::inputMethodEvent(event);
}

}  // namespace vantrel
