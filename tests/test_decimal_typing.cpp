// The offset field's typing rules on the edit state alone: text, caret and selection after a row
// of keys. The field's own tests drive the same rules through the widget; these run wherever the
// core builds, the Windows build included.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "fixtures/rows.h"
#include "ui/decimal_typing.h"

namespace vantrel {
namespace {

using testing_support::PrintTo;
using testing_support::RowName;

// keys: typed characters, with "\b" for Backspace and "\x7f" for Delete. The selection runs
// from anchor to cursor.
struct KeysRow {
    const char* name;
    const char* start;
    std::size_t cursor;
    std::size_t anchor;
    const char* keys;
    char separator;
    const char* text;
    std::size_t caret;
    int refused;
};

class DecimalTypingKeys : public testing::TestWithParam<KeysRow> {};

TEST_P(DecimalTypingKeys, LeaveTextAndCaret) {
    const KeysRow& row = GetParam();
    DecimalEdit edit{row.start, row.cursor, row.anchor};
    int refused = 0;
    for (const char* key = row.keys; *key != '\0'; ++key) {
        if (*key == '\b') {
            DeleteDecimalBackward(edit, row.separator);
        } else if (*key == '\x7f') {
            DeleteDecimalForward(edit, row.separator);
        } else if (!TypeDecimalCharacter(edit, *key, row.separator)) {
            ++refused;
        }
    }
    EXPECT_EQ(edit.text, row.text);
    EXPECT_EQ(edit.cursor, row.caret);
    EXPECT_EQ(edit.anchor, row.caret);
    EXPECT_EQ(refused, row.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecimalTypingKeys,
    testing::Values(
        KeysRow{"AllSelectedThenDigits", "0.0", 3, 0, "15", '.', "15.0", 2, 0},
        KeysRow{"SecondDecimalDigitRefused", "0.0", 3, 0, "1.56", '.', "1.5", 3, 1},
        KeysRow{"SeparatorJumpsBehindIt", "12.5", 0, 0, ".9", '.', "12.9", 4, 0},
        KeysRow{"CommaSeparator", "0,0", 3, 0, "1,5.", ',', "1,5", 3, 1},
        KeysRow{"MinusTogglesTheNumber", "3.5", 3, 3, "-", '.', "-3.5", 4, 0},
        KeysRow{"DigitBeforeTheSignGoesBehindIt", "-5.0", 0, 0, "3", '.', "-35.0", 2, 0},
        KeysRow{"MinusBehindTheETogglesTheExponent", "1.0E3", 5, 5, "-", '.', "1.0E-3", 6, 0},
        KeysRow{"ExponentOnlyOnce", "1.0E5", 5, 5, "e", '.', "1.0E5", 5, 1},
        KeysRow{"ExponentUpTo4932", "1.0", 3, 3, "E49329", '.', "1.0E4932", 8, 1},
        KeysRow{"OtherCharactersRefused", "1.0", 1, 1, "a+ x", '.', "1.0", 1, 4},
        KeysRow{"BackspaceStepsOverTheSeparator", "1.5", 2, 2, "\b\b", '.', "0.5", 0, 0},
        KeysRow{"DeleteStepsOverTheE", "1.5E5", 3, 3, "\x7f\x7f", '.', "1.5E", 4, 0},
        KeysRow{"RemovedDecimalBecomesZero", "3.7", 3, 3, "\b", '.', "3.0", 2, 0},
        KeysRow{"SelectionAcrossTheSeparator", "12.5", 4, 1, "\b", '.', "1.0", 1, 0},
        KeysRow{"WholeTextRemoved", "-12.5E3", 0, 7, "\x7f", '.', "0.0", 0, 0}),
    RowName());

TEST(DecimalTyping, PasteCountsTheRefusedCharacters) {
    DecimalEdit edit{"0.0", 3, 0};
    EXPECT_EQ(PasteDecimalText(edit, "-1 2.5x6", '.'), 3u);
    EXPECT_EQ(edit.text, "-12.5");
    EXPECT_EQ(edit.cursor, 5u);
}

}  // namespace
}  // namespace vantrel
