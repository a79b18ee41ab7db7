// Number texts: the text forms of numbers shared by the settings store and the numeric fields.
//
// Pure functions of the text or number and the separators; no Qt, no C library locale. All
// decimal arithmetic is done in long double (the 80-bit extended type on x86-64).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct NumberSeparators {
    char decimal = '.';
    char thousands = ',';
};

// Plain decimal: a leading "-" for negative numbers, no "+", no leading zeros, no grouping.
std::string IntegerText(std::int32_t value);

// Leading blanks (code 32 only), then either an optional sign and decimal digits within the
// 32-bit range, or one of the prefixes "$", "x", "X", "0x", "0X" and up to 32 bits of hex
// digits taken as two's complement ("$FFFFFFFF" is -1). Anything else, a trailing blank
// included, gives nullopt.
std::optional<std::int32_t> ReadInteger(std::string_view text);

// Blanks, optional sign, digits, the given separator and digits (a lone separator reads 0),
// an optional exponent whose digits are taken while its magnitude is below 500, blanks. The
// result is the long double nearest to the number the text stands for ("-0" gives negative
// zero; a number too small for the range gives the nearest denormal or zero). Gives nullopt
// for any other text and for a number beyond the long double range. The separator must not
// be a digit, a sign, a blank or the letter E.
std::optional<long double> ReadDecimal(std::string_view text, char decimalSeparator);

// Up to 15 significant digits (rounded from the 18-digit form), fixed form for decimal
// exponents -3 to 15, scientific form ("1E-5", "1.5E20") outside. Either zero gives "0";
// infinities and NaN, which no reading gives, are written "INF", "-INF" and "NAN".
std::string GeneralFormat(long double value, char decimalSeparator);

// Exactly one digit after the separator, halves rounded away from zero on the 18-digit form;
// no sign when the result rounds to zero. From 1e18 in magnitude on, the general format.
std::string OneDecimalFormat(long double value, char decimalSeparator);

// The separators of the current locale (QLocale()), each one ASCII character; a full stop and
// a comma stand in where the locale's is longer or not ASCII.
NumberSeparators CurrentSeparators();

}  // namespace vantrel
