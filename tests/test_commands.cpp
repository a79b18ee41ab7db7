#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "device/commands.h"
#include "fixtures/rows.h"

namespace vantrel {
namespace {

using testing_support::Hex;
using testing_support::PrintTo;

struct TextRow {
    const char* name;
    const char* text;
    std::optional<std::int32_t> value;
};

class TenthsText : public testing::TestWithParam<TextRow> {};

// The offset's text is judged as written: one decimal place at most, a full stop, nothing else.
TEST_P(TenthsText, Reading) {
    EXPECT_EQ(ReadTenths(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TenthsText,
    testing::Values(
        TextRow{"OneDecimal", "1.5", 15}, TextRow{"MinusOneTenth", "-0.1", -1},
        TextRow{"Whole", "15", 150}, TextRow{"PlusSign", "+1.5", 15},
        TextRow{"TrailingPoint", "15.", 150}, TextRow{"LeadingPoint", ".5", 5},
        TextRow{"MinusLeadingPoint", "-.5", -5}, TextRow{"MinusZero", "-0.0", 0},
        TextRow{"LargestTenths", "214748364.7", 2147483647},
        TextRow{"TwoDecimalsEvenWithZero", "1.50", std::nullopt},
        TextRow{"ElevenDecimals", "1.50000000001", std::nullopt},
        TextRow{"Comma", "1,5", std::nullopt}, TextRow{"LeadingBlank", " 1.5", std::nullopt},
        TextRow{"TrailingBlank", "1.5 ", std::nullopt}, TextRow{"Exponent", "1e1", std::nullopt},
        TextRow{"PointAlone", ".", std::nullopt}, TextRow{"Empty", "", std::nullopt},
        TextRow{"SignAlone", "-", std::nullopt}, TextRow{"TwoSigns", "--1", std::nullopt},
        TextRow{"SignAfterPoint", "1.-", std::nullopt}, TextRow{"TwoPoints", "1.2.3", std::nullopt},
        TextRow{"BeyondTheRange", "214748364.8", std::nullopt},
        TextRow{"ManyDigits", "99999999999999999999", std::nullopt}),
    testing_support::RowName());

class DecimalIntegerText : public testing::TestWithParam<TextRow> {};

TEST_P(DecimalIntegerText, Reading) {
    EXPECT_EQ(ReadDecimalInteger(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecimalIntegerText,
    testing::Values(
        TextRow{"Plain", "20", 20}, TextRow{"Negative", "-5", -5}, TextRow{"PlusSign", "+7", 7},
        TextRow{"LeadingZeros", "007", 7}, TextRow{"Lowest", "-2147483648", -2147483647 - 1},
        TextRow{"BeyondTheRange", "2147483648", std::nullopt},
        TextRow{"Decimal", "1.5", std::nullopt}, TextRow{"Hex", "0x1F", std::nullopt},
        TextRow{"DollarHex", "$1F", std::nullopt}, TextRow{"LeadingBlank", " 1", std::nullopt},
        TextRow{"TrailingBlank", "1 ", std::nullopt}, TextRow{"Empty", "", std::nullopt},
        TextRow{"SignAlone", "-", std::nullopt}, TextRow{"TwoSigns", "--5", std::nullopt},
        TextRow{"ManyDigits", "99999999999999999999", std::nullopt}),
    testing_support::RowName());

TEST(CommandModel, RangesNamesAndFrames) {
    EXPECT_EQ(RangeText(kPortNumbers), "1 to 16");
    EXPECT_EQ(RangeText(kDeviceIds), "1 to 255");
    EXPECT_EQ(RangeText(Command::UpLimit), "-100 to 100");
    EXPECT_EQ(RangeText(Command::DownLimit), "-100 to 100");
    EXPECT_EQ(RangeText(Command::Offset), "-15.0 to 15.0");

    for (const Command command : kCommands) {
        const CommandTraits& traits = TraitsOf(command);
        EXPECT_EQ(traits.command, command);
        EXPECT_EQ(TraitsNamed(traits.name), &traits);
    }
    EXPECT_EQ(TraitsNamed("UP_LIMIT"), nullptr);
    EXPECT_EQ(TraitsNamed("port"), nullptr);

    EXPECT_EQ(Hex(BuildCommandFrame(Command::UpLimit, 1, 20)), "01 01 02 12 30 32 30 00");
    EXPECT_EQ(Hex(BuildCommandFrame(Command::DownLimit, 255, -5)), "01 FF 02 13 32 35 31 00");
    EXPECT_EQ(Hex(BuildCommandFrame(Command::Offset, 1, -0.1L)),
              "01 01 02 14 32 35 35 15 32 35 35 00");
    EXPECT_THROW(BuildCommandFrame(Command::Offset, 1, 15), std::bad_variant_access);
}

}  // namespace
}  // namespace vantrel
