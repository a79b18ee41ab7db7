#include <QLocale>
#include <QString>

#include "settings/number_texts.h"

namespace vantrel {
namespace {

// Texts are 8-bit throughout; a separator that is not one ASCII character (several
// characters, or a no-break space) takes the fall-back.
char SingleAsciiOr(const QString& text, char fallback) {
    if (text.size() != 1 || text.front().unicode() > 0x7F || text.front().unicode() < 0x20) {
        return fallback;
    }
    return static_cast<char>(text.front().unicode());
}

}  // namespace

NumberSeparators CurrentSeparators() {
    // QLocale() is the system locale unless the application chose another; Qt refreshes the
    // system locale when the user's regional settings change.
    const QLocale locale;
    return {SingleAsciiOr(locale.decimalPoint(), '.'), SingleAsciiOr(locale.groupSeparator(), ',')};
}

}  // namespace vantrel
