#include "settings/number_texts.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace vantrel {
namespace {

constexpr char kBlank = ' ';

// The decimal reading takes exponent digits only while the magnitude is below this bound, so an
// exponent has at most four significant digits.
constexpr int kExponentDigitBound = 500;

// Both formats start from this many significant digits; the general format keeps 15 of them.
constexpr int kSignificantDigits = 18;
constexpr int kGeneralDigits = 15;

// From this magnitude on, the one-decimal form gives way to the general format.
constexpr long double kOneDecimalLimit = 1e18L;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int DigitValue(char c) {
    return c - '0';
}

int HexDigitValue(char c) {
    if (IsDigit(c)) {
        return DigitValue(c);
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view SkipLeadingBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlank);
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// Hex digits up to the end of the text; the 32 bits are two's complement.
std::optional<std::int32_t> ReadHexDigits(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        number = number * 16 + static_cast<std::uint64_t>(digit);
        if (number > 0xFFFF'FFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
}

// strtold_l with the "C" locale is correctly rounded in round-to-nearest and, unlike
// std::from_chars (which reports every underflow as out of range and leaves the result unset),
// gives the nearest denormal or zero for a tiny number. The explicit locale keeps the user's
// LC_NUMERIC out of it.
locale_t ClassicLocale() {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t{});
    return classic;
}

// |value| = d1.d2...d18 times ten to the power `exponent`, correctly rounded; d1 is nonzero
// unless the value is zero.
struct SignificantDigits {
    std::array<int, kSignificantDigits> digits{};
    int exponent = 0;

    // The digit standing for ten to the power `power` in the 18-digit form (0 outside it).
    int At(int power) const {
        const int index = exponent - power;
        return index >= 0 && index < kSignificantDigits ? digits[static_cast<std::size_t>(index)]
                                                        : 0;
    }
};

SignificantDigits EighteenDigits(long double magnitude) {
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                       std::chars_format::scientific, kSignificantDigits - 1);
    // "d.ddd...e+XX": only digits and the exponent are taken, so the radix character the
    // library writes does not matter.
    SignificantDigits result;
    std::size_t count = 0;
    const char* p = buffer.data();
    for (; p != written.ptr && *p != 'e'; ++p) {
        if (IsDigit(*p) && count < result.digits.size()) {
            result.digits[count++] = DigitValue(*p);
        }
    }
    if (p != written.ptr) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') {
            ++p;
        }
        int exponent = 0;
        std::from_chars(p, written.ptr, exponent);
        result.exponent = negative ? -exponent : exponent;
    }
    return result;
}

// Adds one to the last digit of a digit text, carrying to the left; a carry out of the first
// digit puts a 1 in front.
void IncrementDigits(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

}  // namespace

std::string IntegerText(std::int32_t value) {
    std::array<char, 16> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), written.ptr);
}

std::optional<std::int32_t> ReadInteger(std::string_view text) {
    std::string_view rest = SkipLeadingBlanks(text);
    if (rest.empty()) {
        return std::nullopt;
    }
    if (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X') {
        return ReadHexDigits(rest.substr(1));
    }
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        return ReadHexDigits(rest.substr(2));
    }

    const bool negative = rest.front() == '-';
    if (negative || rest.front() == '+') {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    const std::int64_t limit = negative ? 2147483648 : 2147483647;
    std::int64_t magnitude = 0;
    for (char c : rest) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + DigitValue(c);
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<long double> ReadDecimal(std::string_view text, char decimalSeparator) {
    std::string_view rest = SkipLeadingBlanks(text);
    const auto takeDigits = [&rest]() {
        std::size_t count = 0;
        while (count < rest.size() && IsDigit(rest[count])) {
            ++count;
        }
        const std::string_view digits = rest.substr(0, count);
        rest.remove_prefix(count);
        return digits;
    };

    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const std::string_view integerDigits = takeDigits();
    bool separatorRead = false;
    std::string_view fractionDigits;
    if (!rest.empty() && rest.front() == decimalSeparator) {
        separatorRead = true;
        rest.remove_prefix(1);
        fractionDigits = takeDigits();
    }
    if (integerDigits.empty() && !separatorRead) {
        return std::nullopt;
    }

    int exponent = 0;
    if (!rest.empty() && (rest.front() == 'E' || rest.front() == 'e')) {
        rest.remove_prefix(1);
        bool negativeExponent = false;
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
            negativeExponent = rest.front() == '-';
            rest.remove_prefix(1);
        }
        // A digit beyond the bound stays unread, and the end-of-text check below refuses it.
        while (!rest.empty() && IsDigit(rest.front()) && exponent < kExponentDigitBound) {
            exponent = exponent * 10 + DigitValue(rest.front());
            rest.remove_prefix(1);
        }
        if (negativeExponent) {
            exponent = -exponent;
        }
    }
    if (!SkipLeadingBlanks(rest).empty()) {
        return std::nullopt;
    }

    // The same number in the form strtold reads, with a full stop whatever the separator was.
    std::string number;
    number.reserve(integerDigits.size() + fractionDigits.size() + 16);
    if (negative) {
        number += '-';
    }
    number += integerDigits.empty() ? std::string_view{"0"} : integerDigits;
    if (!fractionDigits.empty()) {
        number += '.';
        number += fractionDigits;
    }
    number += 'e';
    number += IntegerText(exponent);

    const locale_t classic = ClassicLocale();
    if (classic == locale_t{}) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long double value = strtold_l(number.c_str(), &end, classic);
    if (end != number.c_str() + number.size() || std::isinf(value)) {
        return std::nullopt;
    }
    return value;
}

std::string GeneralFormat(long double value, char decimalSeparator) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    if (value == 0) {
        return "0";
    }

    const SignificantDigits eighteen = EighteenDigits(std::fabs(value));
    std::string digits;
    for (int i = 0; i < kGeneralDigits; ++i) {
        digits += static_cast<char>('0' + eighteen.digits[static_cast<std::size_t>(i)]);
    }
    // The magnitude is 0.d1d2...dn times ten to the power `exponent`.
    int exponent = eighteen.exponent + 1;
    if (eighteen.digits[kGeneralDigits] >= 5) {
        IncrementDigits(digits);
        if (digits.size() > static_cast<std::size_t>(kGeneralDigits)) {
            digits.pop_back();
            ++exponent;
        }
    }
    digits.erase(digits.find_last_not_of('0') + 1);
    const int count = static_cast<int>(digits.size());

    std::string text = value < 0 ? "-" : "";
    if (exponent >= -3 && exponent <= 15) {
        if (exponent > 0) {
            text += digits.substr(0, static_cast<std::size_t>(std::min(count, exponent)));
            text.append(static_cast<std::size_t>(std::max(exponent - count, 0)), '0');
            if (count > exponent) {
                text += decimalSeparator;
                text += digits.substr(static_cast<std::size_t>(exponent));
            }
        } else {
            text += '0';
            text += decimalSeparator;
            text.append(static_cast<std::size_t>(-exponent), '0');
            text += digits;
        }
    } else {
        text += digits.front();
        if (count > 1) {
            text += decimalSeparator;
            text += digits.substr(1);
        }
        text += 'E';
        text += IntegerText(exponent - 1);
    }
    return text;
}

std::string OneDecimalFormat(long double value, char decimalSeparator) {
    if (!std::isfinite(value) || std::fabs(value) >= kOneDecimalLimit) {
        return GeneralFormat(value, decimalSeparator);
    }

    const SignificantDigits eighteen = EighteenDigits(std::fabs(value));
    // The integer digits (at least one) followed by the tenths digit.
    std::string tenths;
    for (int power = std::max(eighteen.exponent, 0); power >= -1; --power) {
        tenths += static_cast<char>('0' + eighteen.At(power));
    }
    if (eighteen.At(-2) >= 5) {
        IncrementDigits(tenths);
    }

    const bool roundsToZero = tenths.find_first_not_of('0') == std::string::npos;
    std::string text = value < 0 && !roundsToZero ? "-" : "";
    text.append(tenths, 0, tenths.size() - 1);
    text += decimalSeparator;
    text += tenths.back();
    return text;
}

}  // namespace vantrel
