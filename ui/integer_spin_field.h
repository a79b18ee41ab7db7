// The integer spin field: a one-line edit with up and down arrows whose Value reads the typed
// text without limiting it and writes with limiting.
#pragma once

#include <cstdint>

#include "ui/spin_field.h"

namespace vantrel {

class IntegerSpinField : public SpinField {
    Q_OBJECT

public:
    // A limit field (limitField = true) also refuses Escape, selects all its text when a mouse
    // press brings the focus in, and its Clear command sets the lower bound.
    IntegerSpinField(std::int32_t minimum, std::int32_t maximum, bool limitField,
                     QWidget* parent = nullptr);

    // The number the text holds, not limited to the range; the lower bound for a text that
    // is not a valid integer.
    std::int32_t Value() const;
    // Limits number to the range and shows it as plain decimal text.
    void SetValue(std::int32_t number);

    std::int32_t Minimum() const { return m_minimum; }
    std::int32_t Maximum() const { return m_maximum; }
    bool IsLimitField() const { return m_limitField; }

    double AccessibleValue() const override { return Value(); }
    double AccessibleMinimum() const override { return m_minimum; }
    double AccessibleMaximum() const override { return m_maximum; }
    double AccessibleStep() const override { return 1; }
    // Rounded to a whole number and limited to the range, as the exit check limits a typed
    // number (without a beep); a value that is not a number beeps and changes nothing.
    void SetAccessibleValue(double number) override;

public slots:
    // The edit box's Clear command: a limit field goes to its lower bound, the others are
    // emptied.
    void clear() override;

protected:
    void Step(int direction) override;
    void ExitCheck() override;
    bool SelectsAllOnMouseEntry() const override { return m_limitField; }
    void DeleteCommand() override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool AcceptsCharacter(char16_t character) const;
    // The characters of typed that the field accepts; a beep for each other one.
    QString Filtered(QString typed) const;
    void Show(std::int64_t number);

    std::int32_t m_minimum;
    std::int32_t m_maximum;
    bool m_limitField;
};

}  // namespace vantrel
