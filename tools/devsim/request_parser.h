// Splits the byte stream a device hears on the line into request frames. Pure: no I/O, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::devsim {

struct RequestField {
    std::uint8_t code = 0;  // 0x12 to 0x15
    std::string digits;     // ASCII digits, possibly after a "-"
};

// 0x01, ID, 0x02, one or more fields, 0x00.
struct RequestFrame {
    std::vector<std::uint8_t> bytes;  // the whole frame as heard
    std::uint8_t id = 0;
    std::vector<RequestField> fields;
};

// Bytes that could not start or continue a frame.
struct SkippedBytes {
    std::vector<std::uint8_t> bytes;
};

using HeardItem = std::variant<RequestFrame, SkippedBytes>;

// Feed it bytes as they arrive, in pieces of any size; take complete frames and skipped bytes out
// in the order they were heard. After a byte that breaks a frame it resynchronises on the next
// 0x01 after the frame's start, so a stray 0x01 or half a frame never hides the frame behind it.
class RequestParser {
public:
    // Longer than any frame the program sends (12 bytes); a field text from a far-out offset
    // is at most a few digits longer.
    static constexpr std::size_t kMaxFrameSize = 64;

    void Feed(std::span<const std::uint8_t> bytes);

    // The next complete item, or nullopt when the bytes so far end inside a possible frame.
    std::optional<HeardItem> Next();

    // Bytes held back as the start of a possible frame.
    std::size_t Pending() const { return m_pending.size(); }

private:
    std::vector<std::uint8_t> m_pending;
};

}  // namespace vantrel::devsim
