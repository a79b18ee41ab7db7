// Placeholder until the field lands.
#include "ui/decimal_spin_field.h"

namespace vantrel {
DecimalSpinField::DecimalSpinField(long double, long double, QWidget* parent)
    : QAbstractSpinBox(parent) {}
long double DecimalSpinField::Value() const { return 0; }
void DecimalSpinField::SetValue(long double) {}
}  // namespace vantrel
