// The typing rules of the offset field, on the text, the caret and the selection. They keep the
// text a number that the decimal reading rule accepts: "-", digits, one separator, at most one
// decimal digit typed, and an "E" with an optionally signed exponent of at most 4932.
//
// Pure functions of the edit state and the decimal separator; no Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// The text being edited, the caret, and the other end of the selection (equal to the caret
// when nothing is selected). Positions count characters from the start of the text.
struct DecimalEdit {
    std::string text;
    std::size_t cursor = 0;
    std::size_t anchor = 0;
};

// The largest exponent magnitude that can be typed; one beyond would leave the 80-bit range.
inline constexpr unsigned kLargestTypedExponent = 4932;

// One typed character: a digit, "-" (toggles the sign of the number, or of the exponent when
// the caret stands behind the "E"), the separator (inserted once; when present, the caret
// jumps behind it), or "E"/"e" (appended once). A selection is removed first. False when the
// character is refused: any other character, a second decimal digit, a second "E", an
// exponent beyond 4932.
bool TypeDecimalCharacter(DecimalEdit& edit, char character, char separator);

// Delete and Backspace: the selection, else the character after or before the caret. The
// separator and the "E" are stepped over, never removed.
void DeleteDecimalForward(DecimalEdit& edit, char separator);
void DeleteDecimalBackward(DecimalEdit& edit, char separator);

// Removes the selected characters by the same rules: a removed decimal digit is replaced by
// "0" at the end of the decimals, a removed sign makes the number positive, an integer part
// left empty becomes "0", and removing the whole text leaves "0" separator "0".
void RemoveDecimalSelection(DecimalEdit& edit, char separator);

// Pasted text: the selection is replaced, then every character is typed by the rules above.
// Returns the number of characters refused.
std::size_t PasteDecimalText(DecimalEdit& edit, std::string_view pasted, char separator);

}  // namespace vantrel
