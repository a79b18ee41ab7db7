/*
 * Edits the text of a decimal number together with its caret and anchor, one character or one
 * range at a time. Each edit first removes a selection if there is one, then parses the text into
 * a Layout and decides by the part the caret stands in. A Layout holds positions only, so it is
 * out of date once the text changes. Removals end in RemoveRange, which fills in zeros where
 * digits would be missing, and pasting repeats the typing rule. Nothing is kept between calls
 * apart from the caller's DecimalEdit.
 */
#include "ui/decimal_typing.h"

#include <algorithm>

namespace vantrel {
namespace {

constexpr std::size_t kNone = std::string::npos;

bool IsDigit(char character) {
    return character >= '0' && character <= '9';
}
bool IsExponentLetter(char character) {
    return character == 'E' || character == 'e';
}

// Where the parts of the text lie: [sign][integer digits][separator decimals][E[-]digits].
struct Layout {
    std::size_t signEnd = 0;  // 1 when the text starts with "-"
    std::size_t separator = kNone;
    std::size_t exponent = kNone;  // the "E"
    std::size_t mantissaEnd = 0;   // the "E" or the end of the text

    std::size_t IntegerEnd() const { return separator != kNone ? separator : mantissaEnd; }
};

// For -12.5E-3 with a full stop as separator, signEnd is 1, separator 3, and exponent and
// mantissaEnd are both 5.
Layout Parse(const std::string& text, char separator) {
    Layout layout;
    layout.signEnd = !text.empty() && text.front() == '-' ? 1 : 0;
    for (std::size_t i = layout.signEnd; i < text.size(); ++i) {
        if (IsExponentLetter(text[i])) {
            layout.exponent = i;
            break;
        }
    }
    layout.mantissaEnd = layout.exponent != kNone ? layout.exponent : text.size();
    const std::size_t found = text.find(separator, layout.signEnd);
    // A failed search gives the largest possible position, so this one test rejects both a missing
    // separator and one behind the exponent letter.
    if (found < layout.mantissaEnd) {
        layout.separator = found;
    }
    return layout;
}

void PlaceCaret(DecimalEdit& edit, std::size_t position) {
    edit.cursor = position;
    edit.anchor = position;
}

bool HasSelection(const DecimalEdit& edit) {
    return edit.cursor != edit.anchor;
}

// Magnitude of the exponent whose "E" stands at exponent, read up to the limit and one beyond.
unsigned ExponentMagnitude(const std::string& text, std::size_t exponent) {
    unsigned magnitude = 0;
    for (std::size_t i = exponent + 1; i < text.size(); ++i) {
        if (!IsDigit(text[i])) {
            continue;
        }
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        // Stopping at the first value over the limit keeps a long run of digits from overflowing.
        // Leading zeros add nothing to the magnitude.
        if (magnitude > kLargestTypedExponent) {
            return magnitude;
        }
    }
    return magnitude;
}

// Removes the characters in [first, last) that may go, by the rules of the header.
void RemoveRange(DecimalEdit& edit, std::size_t first, std::size_t last, char separator) {
    const std::string& text = edit.text;
    last = std::min(last, text.size());
    if (first >= last) {
        return;
    }
    // Removing everything leaves a zero with the caret in front, so a 7 typed next replaces that
    // zero and gives 7.0.
    if (first == 0 && last == text.size()) {
        edit.text = std::string{'0', separator, '0'};
        PlaceCaret(edit, 0);
        return;
    }
    // The text is sorted into four parts without the removed characters, then joined again. Taking
    // the first three characters from 12.5 leaves 0.5, and taking the last three leaves 1.0.
    const Layout layout = Parse(text, separator);
    std::string sign;
    std::string integer;
    std::string decimals;
    std::string exponent;
    bool integerRemoved = false;
    std::size_t decimalsRemoved = 0;
    std::size_t keptBeforeFirst = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The separator and the exponent letter survive a partial removal, so the parts on either
        // side never run together.
        const bool fixed = i == layout.separator || i == layout.exponent;
        if (!fixed && i >= first && i < last) {
            if (i >= layout.signEnd && i < layout.IntegerEnd()) {
                integerRemoved = true;
            } else if (layout.separator != kNone && i > layout.separator &&
                       i < layout.mantissaEnd) {
                ++decimalsRemoved;
            }
            continue;
        }
        if (i < first) {
            ++keptBeforeFirst;
        }
        if (i < layout.signEnd) {
            sign += text[i];
        } else if (i < layout.IntegerEnd()) {
            integer += text[i];
        } else if (i < layout.mantissaEnd) {
            decimals += text[i];  // the separator and the decimal digits
        } else {
            exponent += text[i];  // the "E", its sign and digits
        }
    }
    // An emptied integer part gets a zero, and the caret stays in front of it. Removing the 5 from
    // -5.0 gives -0.0 with the caret behind the sign.
    if (integerRemoved && integer.empty()) {
        integer.push_back('0');
    }
    // Each removed decimal digit is made up by a zero at the end, so the number of decimals stays
    // the same.
    decimals.append(decimalsRemoved, '0');
    edit.text = sign + integer + decimals + exponent;
    PlaceCaret(edit, keptBeforeFirst);
}

// Places a digit by the caret's part of the number: exponent, decimals or integer. It returns
// false for a digit that does not fit, with the text unchanged by this function.
bool TypeDigit(DecimalEdit& edit, char digit, const Layout& layout) {
    std::string& text = edit.text;
    const std::size_t caret = edit.cursor;
    if (layout.exponent != kNone && caret > layout.exponent) {
        std::size_t at = caret;
        // With the caret between the letter and the sign of 1E-5, a typed 2 gives 1E-25.
        if (at == layout.exponent + 1 && at < text.size() && text[at] == '-') {
            ++at;  // digits go behind the exponent's sign
        }
        // The digit is tried on a copy, because the exponent's size is known only with the digit
        // in place.
        std::string candidate = text;
        candidate.insert(at, 1, digit);
        if (ExponentMagnitude(candidate, layout.exponent) > kLargestTypedExponent) {
            return false;
        }
        text = std::move(candidate);
        PlaceCaret(edit, at + 1);
        return true;
    }
    if (layout.separator != kNone && caret > layout.separator) {
        const std::size_t firstDecimal = layout.separator + 1;
        const bool hasDecimal = firstDecimal < layout.mantissaEnd;
        if (!hasDecimal) {
            text.insert(caret, 1, digit);
            PlaceCaret(edit, caret + 1);
            return true;
        }
        // Right behind the separator a digit overwrites the decimal: 12.5 becomes 12.7 on a typed
        // 7, with the caret moved behind it.
        if (caret == firstDecimal) {
            text[firstDecimal] = digit;
            PlaceCaret(edit, firstDecimal + 1);
            return true;
        }
        return false;  // a second decimal digit
    }
    // A lone zero is replaced instead of getting a neighbour, which avoids a leading zero. This
    // holds on either side of it, and also with the caret in front of a minus sign.
    if (layout.IntegerEnd() - layout.signEnd == 1 && text[layout.signEnd] == '0') {
        text[layout.signEnd] = digit;
        PlaceCaret(edit, layout.signEnd + 1);
        return true;
    }
    // A caret in front of the minus sign is moved behind it, so a 3 typed at the start of -5.0
    // gives -35.0.
    const std::size_t at = std::max(caret, layout.signEnd);
    text.insert(at, 1, digit);
    PlaceCaret(edit, at + 1);
    return true;
}

// The caret chooses the sign: behind the exponent letter it is the exponent's, anywhere else the
// number's. The caret shifts with the text to stay beside the same character, so 1E-5 with the
// caret at the end becomes 1E5, still at the end.
void ToggleSign(DecimalEdit& edit, const Layout& layout) {
    std::string& text = edit.text;
    if (layout.exponent != kNone && edit.cursor > layout.exponent) {
        const std::size_t at = layout.exponent + 1;
        if (at < text.size() && text[at] == '-') {
            text.erase(at, 1);
            PlaceCaret(edit, edit.cursor > at ? edit.cursor - 1 : edit.cursor);
        } else {
            text.insert(at, 1, '-');
            PlaceCaret(edit, edit.cursor + 1);
        }
        return;
    }
    if (layout.signEnd == 1) {
        text.erase(0, 1);
        PlaceCaret(edit, edit.cursor > 0 ? edit.cursor - 1 : 0);
    } else {
        text.insert(0, 1, '-');
        PlaceCaret(edit, edit.cursor + 1);
    }
}

}  // namespace

bool TypeDecimalCharacter(DecimalEdit& edit, char character, char separator) {
    const bool accepted = IsDigit(character) || character == '-' || character == separator ||
                          IsExponentLetter(character);
    // Characters outside the accepted set leave here, before the selection is touched.
    if (!accepted) {
        return false;
    }
    if (HasSelection(edit)) {
        RemoveDecimalSelection(edit, separator);
    }
    // A caret beyond the end would make the string's insert throw, so it is drawn back first.
    edit.cursor = std::min(edit.cursor, edit.text.size());
    const Layout layout = Parse(edit.text, separator);
    if (IsDigit(character)) {
        return TypeDigit(edit, character, layout);
    }
    if (character == '-') {
        ToggleSign(edit, layout);
        return true;
    }
    if (character == separator) {
        // An existing separator is stepped onto, not doubled. Typing 3.7 over a selected 0.0 gives
        // 3.0, then moves the caret behind the separator, then overwrites the decimal to give 3.7.
        if (layout.separator != kNone) {
            PlaceCaret(edit, layout.separator + 1);
            return true;
        }
        // The separator must land in the mantissa: typed at the end of 12E3 it gives 12.E3.
        const std::size_t at = std::clamp(edit.cursor, layout.signEnd, layout.mantissaEnd);
        edit.text.insert(at, 1, separator);
        PlaceCaret(edit, at + 1);
        return true;
    }
    if (layout.exponent != kNone) {
        return false;  // "E" only once
    }
    // The exponent goes to the end wherever the caret was, as a capital letter even for a typed
    // small one. The caret follows, so the next digits belong to the exponent.
    edit.text += 'E';
    PlaceCaret(edit, edit.text.size());
    return true;
}

void DeleteDecimalForward(DecimalEdit& edit, char separator) {
    if (HasSelection(edit)) {
        RemoveDecimalSelection(edit, separator);
        return;
    }
    const std::size_t caret = edit.cursor;
    if (caret >= edit.text.size()) {
        return;
    }
    const Layout layout = Parse(edit.text, separator);
    // The separator and the exponent letter are not deleted alone; the caret steps over them.
    if (caret == layout.separator || caret == layout.exponent) {
        PlaceCaret(edit, caret + 1);
        return;
    }
    RemoveRange(edit, caret, caret + 1, separator);
}

void DeleteDecimalBackward(DecimalEdit& edit, char separator) {
    if (HasSelection(edit)) {
        RemoveDecimalSelection(edit, separator);
        return;
    }
    const std::size_t caret = std::min(edit.cursor, edit.text.size());
    // At zero, caret - 1 would wrap round to the value of kNone and match a part that is absent.
    if (caret == 0) {
        return;
    }
    const Layout layout = Parse(edit.text, separator);
    if (caret - 1 == layout.separator || caret - 1 == layout.exponent) {
        PlaceCaret(edit, caret - 1);
        return;
    }
    RemoveRange(edit, caret - 1, caret, separator);
}

void RemoveDecimalSelection(DecimalEdit& edit, char separator) {
    // Both ends are read before PlaceCaret sets caret and anchor to the same position.
    const std::size_t first = std::min(edit.cursor, edit.anchor);
    const std::size_t last = std::max(edit.cursor, edit.anchor);
    PlaceCaret(edit, std::min(first, edit.text.size()));
    RemoveRange(edit, first, last, separator);
}

std::size_t PasteDecimalText(DecimalEdit& edit, std::string_view pasted, char separator) {
    // An empty paste leaves the selection alone; any other paste removes it, even if all its
    // characters are then refused.
    if (pasted.empty()) {
        return 0;
    }
    if (HasSelection(edit)) {
        RemoveDecimalSelection(edit, separator);
    }
    std::size_t refused = 0;
    // Pasting 1.25 over a selected 0.0 gives 1.2 and counts one refusal, since the second decimal
    // does not fit.
    for (const char character : pasted) {
        if (!TypeDecimalCharacter(edit, character, separator)) {
            ++refused;
        }
    }
    return refused;
}

}  // namespace vantrel
