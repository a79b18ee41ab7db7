// The simulated device's frame parser on arbitrary line noise, fed in pieces of arbitrary sizes:
//   - every byte heard comes out exactly once, in order, as part of a frame or of skipped bytes,
//     or is still held back at the end;
//   - how the bytes were cut into pieces changes nothing;
//   - every frame has the request layout, and the device's handling of it (any ID, any mode)
//     does not fail.
// Input: byte 0 the device's ID, byte 1 its mode, byte 2 seeds the piece sizes; the rest is the
// line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tools/devsim/request_parser.h"
#include "tools/devsim/simulated_device.h"

namespace {

using vantrel::devsim::HeardItem;
using vantrel::devsim::RequestFrame;
using vantrel::devsim::RequestParser;
using vantrel::devsim::SkippedBytes;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_devsim_parser: %s\n", what);
    std::abort();
}

struct Heard {
    std::vector<HeardItem> items;  // adjacent skipped runs merged
    std::vector<std::uint8_t> pending;
};

void Add(Heard& heard, HeardItem item) {
    if (const auto* skipped = std::get_if<SkippedBytes>(&item)) {
        if (skipped->bytes.empty()) {
            Fail("empty run of skipped bytes");
        }
        if (!heard.items.empty()) {
            if (auto* last = std::get_if<SkippedBytes>(&heard.items.back())) {
                last->bytes.insert(last->bytes.end(), skipped->bytes.begin(), skipped->bytes.end());
                return;
            }
        }
    }
    heard.items.push_back(std::move(item));
}

// Feeds line in pieces whose sizes come from a small generator seeded by seed (0: all at once).
Heard Listen(std::span<const std::uint8_t> line, std::uint8_t seed) {
    RequestParser parser;
    Heard heard;
    std::uint32_t state = seed;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t piece = line.size() - at;
        if (seed != 0) {
            state = state * 1103515245u + 12345u;
            piece = std::min<std::size_t>(piece, 1 + (state >> 16) % 16);
        }
        parser.Feed(line.subspan(at, piece));
        at += piece;
        while (std::optional<HeardItem> item = parser.Next()) {
            Add(heard, std::move(*item));
        }
    }
    if (parser.Pending() > RequestParser::kMaxFrameSize) {
        Fail("more bytes held back than any frame can have");
    }
    heard.pending.assign(line.end() - static_cast<std::ptrdiff_t>(parser.Pending()), line.end());
    return heard;
}

void CheckFrame(const RequestFrame& frame) {
    const auto& bytes = frame.bytes;
    if (bytes.size() < 5 || bytes.size() > RequestParser::kMaxFrameSize || bytes[0] != 0x01 ||
        bytes[1] != frame.id || bytes[2] != 0x02 || bytes.back() != 0x00 || frame.fields.empty()) {
        Fail("frame without the request layout");
    }
    std::size_t length = 4;  // 01 ID 02 ... 00
    for (const auto& field : frame.fields) {
        if (field.code < 0x12 || field.code > 0x15 || field.digits.empty()) {
            Fail("field without a code or digits");
        }
        length += 1 + field.digits.size();
    }
    if (length != bytes.size()) {
        Fail("fields do not add up to the frame");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::uint8_t id = data[0];
    static constexpr vantrel::devsim::Mode kModes[] = {
        vantrel::devsim::Mode::Ok,     vantrel::devsim::Mode::Silent,
        vantrel::devsim::Mode::Nak,    vantrel::devsim::Mode::WrongId,
        vantrel::devsim::Mode::Short,  vantrel::devsim::Mode::Long,
        vantrel::devsim::Mode::Slow,   vantrel::devsim::Mode::Garbage,
        vantrel::devsim::Mode::Hangup,
    };
    const auto mode = kModes[data[1] % std::size(kModes)];
    const std::uint8_t seed = data[2];
    const std::span<const std::uint8_t> line(data + 3, size - 3);

    const Heard whole = Listen(line, 0);
    const Heard pieces = Listen(line, seed == 0 ? 1 : seed);

    // Every byte once, in order.
    std::vector<std::uint8_t> replayed;
    for (const HeardItem& item : whole.items) {
        const auto& bytes = std::holds_alternative<RequestFrame>(item)
                                ? std::get<RequestFrame>(item).bytes
                                : std::get<SkippedBytes>(item).bytes;
        replayed.insert(replayed.end(), bytes.begin(), bytes.end());
    }
    replayed.insert(replayed.end(), whole.pending.begin(), whole.pending.end());
    if (!std::equal(replayed.begin(), replayed.end(), line.begin(), line.end())) {
        Fail("bytes lost, doubled or reordered");
    }

    if (whole.items.size() != pieces.items.size() || whole.pending != pieces.pending) {
        Fail("cutting the line into pieces changes what is heard");
    }
    vantrel::devsim::SimulatedDevice device(id, mode);
    for (std::size_t at = 0; at < whole.items.size(); ++at) {
        const HeardItem& a = whole.items[at];
        const HeardItem& b = pieces.items[at];
        if (a.index() != b.index()) {
            Fail("cutting the line into pieces changes what is heard");
        }
        if (const auto* frame = std::get_if<RequestFrame>(&a)) {
            if (frame->bytes != std::get<RequestFrame>(b).bytes) {
                Fail("cutting the line into pieces changes a frame");
            }
            CheckFrame(*frame);
            const auto handling = device.Handle(*frame);
            if (frame->id != id && (handling.answer || !handling.valueLines.empty())) {
                Fail("device answered a frame for another ID");
            }
        } else if (std::get<SkippedBytes>(a).bytes != std::get<SkippedBytes>(b).bytes) {
            Fail("cutting the line into pieces changes the skipped bytes");
        }
    }
    return 0;
}
