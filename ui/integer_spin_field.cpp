// Placeholder until the field lands.
#include "ui/integer_spin_field.h"

namespace vantrel {
IntegerSpinField::IntegerSpinField(std::int32_t minimum, std::int32_t maximum, bool limitField,
                                   QWidget* parent)
    : QAbstractSpinBox(parent), m_minimum(minimum), m_maximum(maximum), m_limitField(limitField) {}
std::int32_t IntegerSpinField::Value() const { return m_minimum; }
void IntegerSpinField::SetValue(std::int32_t) {}
}  // namespace vantrel
