/*
 * Cuts a buffered byte stream into request frames and runs of skipped bytes. Feed only appends;
 * Next walks from the front of the buffer, has ScanFrame judge each 0x01 it meets, and erases just
 * what it returns. An unfinished frame stays buffered and is scanned again from its start on the
 * next call, so no scan state is kept in between. One call yields one item, so after a Feed, call
 * Next until it gives nullopt.
 */
#include "tools/devsim/request_parser.h"

#include <algorithm>

namespace vantrel::devsim {
namespace {

constexpr std::uint8_t kStart = 0x01;
constexpr std::uint8_t kHeader = 0x02;
constexpr std::uint8_t kEnd = 0x00;
constexpr std::uint8_t kFirstCode = 0x12;
constexpr std::uint8_t kLastCode = 0x15;

enum class Scan { Complete, NeedMore, Invalid };

struct ScanResult {
    Scan scan = Scan::NeedMore;
    RequestFrame frame;
};

bool IsCode(std::uint8_t byte) {
    return byte >= kFirstCode && byte <= kLastCode;
}

bool IsDigit(std::uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

bool HasDigit(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Tries to read one frame from the start of bytes, which begins with kStart.
ScanResult ScanFrame(std::span<const std::uint8_t> bytes) {
    ScanResult result;
    // The ID may have any value, so nothing can be ruled out before the third byte is in.
    if (bytes.size() < 3) {
        return result;
    }
    if (bytes[2] != kHeader) {
        result.scan = Scan::Invalid;
        return result;
    }
    result.frame.id = bytes[1];
    for (std::size_t at = 3; at < bytes.size(); ++at) {
        // A frame may be 64 bytes long, with its end byte at index 63. The limit keeps an endless
        // run of digits from being held back forever.
        if (at >= RequestParser::kMaxFrameSize) {
            result.scan = Scan::Invalid;
            return result;
        }
        const std::uint8_t byte = bytes[at];
        std::vector<RequestField>& fields = result.frame.fields;
        const bool fieldOpen = !fields.empty();
        // A lone "-" does not complete a field: 0x12 "-" 0x00 is invalid.
        const bool fieldComplete = fieldOpen && HasDigit(fields.back().digits);
        if (byte == kEnd) {
            if (!fieldComplete) {
                result.scan = Scan::Invalid;
                return result;
            }
            result.frame.bytes.assign(bytes.begin(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
            result.scan = Scan::Complete;
            return result;
        }
        if (IsCode(byte)) {
            if (fieldOpen && !fieldComplete) {
                result.scan = Scan::Invalid;
                return result;
            }
            fields.push_back(RequestField{byte, {}});
        } else if (fieldOpen && (IsDigit(byte) || (byte == '-' && fields.back().digits.empty()))) {
            // A "-" gets here only as the first character, so "-5" is kept while "5-" and "--5"
            // break the frame.
            fields.back().digits += static_cast<char>(byte);
        } else {
            result.scan = Scan::Invalid;
            return result;
        }
    }
    return result;
}

}  // namespace

void RequestParser::Feed(std::span<const std::uint8_t> bytes) {
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
}

std::optional<HeardItem> RequestParser::Next() {
    SkippedBytes skipped;
    std::size_t at = 0;
    std::optional<RequestFrame> frame;
    while (at < m_pending.size()) {
        if (m_pending[at] != kStart) {
            skipped.bytes.push_back(m_pending[at++]);
            continue;
        }
        ScanResult result = ScanFrame(std::span(m_pending).subspan(at));
        if (result.scan == Scan::Invalid) {
            // Gives up only this 0x01, so the bytes behind it get their own try. In 01 05 01 07 02
            // 12 35 00, the first 0x01 fails at its third byte, 01 05 is skipped, and the frame
            // for ID 7 is found.
            skipped.bytes.push_back(m_pending[at++]);
            continue;
        }
        if (result.scan == Scan::Complete) {
            frame = std::move(result.frame);
        }
        break;
    }
    // Skipped bytes go out first; a frame found behind them is scanned again on the next call.
    if (!skipped.bytes.empty()) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
        return skipped;
    }
    if (frame) {
        // Nothing was skipped on this path, so the frame starts at index 0 and its length is what
        // to remove.
        m_pending.erase(m_pending.begin(),
                        m_pending.begin() + static_cast<std::ptrdiff_t>(frame->bytes.size()));
        return std::move(*frame);
    }
    return std::nullopt;
}

}  // namespace vantrel::devsim
