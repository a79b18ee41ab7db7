// The decimal spin field of the offset: one decimal place, accelerating steps, and typing
// rules that keep the text a valid number.
#pragma once

#include <QAbstractSpinBox>

namespace vantrel {

class DecimalSpinField : public QAbstractSpinBox {
    Q_OBJECT

public:
    DecimalSpinField(long double minimum, long double maximum, QWidget* parent = nullptr);

    // The number the text holds (thousands separators removed, "" and "-" reading 0), not
    // rounded and not limited. Throws EConvertError for a text beyond the long double range.
    long double Value() const;
    // Shows number in the one-decimal form; does not limit it.
    void SetValue(long double number);
};

}  // namespace vantrel
