// The telnet side of a serial port reached over the network with the COM-PORT-OPTION (RFC 2217):
// the bytes a client sends and how it takes apart what the server sends. Pure code, no I/O: the
// network line feeds it what came off the socket and writes what it gives.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace vantrel::telnet {

inline constexpr std::uint8_t kIac = 255;  // "interpret as command"; doubled in data
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;  // subnegotiation begins
inline constexpr std::uint8_t kSe = 240;  // subnegotiation ends

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kComPortOption = 44;

// Client-to-server commands of the COM-PORT-OPTION; the server answers each with its code plus
// kServerOffset and the value it applied.
enum class ComPortCommand : std::uint8_t {
    SetBaudRate = 1,  // 4 bytes, big-endian
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
};
inline constexpr std::uint8_t kServerOffset = 100;

inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopSizeOne = 1;
inline constexpr std::uint8_t kControlNoFlowControl = 1;
inline constexpr std::uint8_t kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRtsOff = 12;

// Data for the wire: every 0xFF doubled, so the server does not take it for a command.
std::vector<std::uint8_t> EscapeData(std::span<const std::uint8_t> data);

// IAC SB COM-PORT-OPTION command value IAC SE, with 0xFF in the value doubled.
std::vector<std::uint8_t> ComPortRequest(ComPortCommand command,
                                         std::span<const std::uint8_t> value);

// SET-BAUDRATE with the rate as 4 bytes, most significant first.
std::vector<std::uint8_t> SetBaudRateRequest(std::uint32_t baudRate);

// A COM-PORT-OPTION subnegotiation from the server: the answer to a command (code already less
// kServerOffset), or a notification such as the line or modem state (code 6 or 7).
struct ComPortAnswer {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> value;

    bool operator==(const ComPortAnswer&) const = default;
};

// Where one side of an option stands.
enum class OptionState { Off, Asked, On, Refused };

// The client's end of the telnet connection. It asks for binary mode both ways and offers the
// COM-PORT-OPTION, agrees to nothing else, answers the server's negotiation without ever starting
// a loop (a request for the state an option is already in gets no answer), and separates the
// data from the commands, whichever way the bytes were split across reads.
//
// A server may send without end; what the client keeps is bounded all the same. An option is
// answered once for each change the server asks for: an option we do not take is refused once,
// and again only after the server has let it go. Data, answers and replies not yet taken are held
// up to a bound each, beyond which the newest data and replies and the oldest answers are
// dropped: none of them can belong to a working exchange, which is a few bytes at a time.
class ComPortClient {
public:
    // What is held until taken, at most.
    static constexpr std::size_t kMaxData = 64 * 1024;
    static constexpr std::size_t kMaxAnswers = 64;
    static constexpr std::size_t kMaxReplies = 4 * 1024;

    // IAC WILL BINARY, IAC DO BINARY, IAC WILL COM-PORT-OPTION.
    std::vector<std::uint8_t> Begin();

    // Takes bytes as they came from the server, in pieces of any size.
    void Receive(std::span<const std::uint8_t> bytes);

    // The data received so far and not yet taken.
    std::size_t DataSize() const { return m_data.size(); }

    // Moves up to into.size() data bytes into `into`, oldest first; gives how many.
    std::size_t TakeData(std::span<std::uint8_t> into);

    // What must go to the server in answer to its negotiation, since the last call.
    std::vector<std::uint8_t> TakeReplies();

    // The COM-PORT-OPTION subnegotiations received since the last call, in order.
    std::vector<ComPortAnswer> TakeAnswers();

    // Whether the server has agreed to (On) or refused (Refused) the COM-PORT-OPTION.
    OptionState ComPort() const { return m_ours[kComPortSlot]; }
    // Binary mode, in the direction from us to the server and from the server to us.
    OptionState BinaryToServer() const { return m_ours[kBinarySlot]; }
    OptionState BinaryFromServer() const { return m_theirs; }

private:
    enum class State { Data, Command, Option, SubOption, SubData, SubDataIac };

    static constexpr std::size_t kBinarySlot = 0;
    static constexpr std::size_t kComPortSlot = 1;
    // A subnegotiation longer than this is none of ours; the rest of it is dropped.
    static constexpr std::size_t kMaxSubnegotiation = 64;

    void Step(std::uint8_t byte);
    void Negotiate(std::uint8_t verb, std::uint8_t option);
    void EndSubnegotiation();
    void Reply(std::uint8_t verb, std::uint8_t option);
    void KeepData(std::uint8_t byte);
    // The state of the option on our side (WILL/WONT) that we want, or nullptr.
    OptionState* Ours(std::uint8_t option);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::optional<std::uint8_t> m_subOption;
    std::vector<std::uint8_t> m_sub;
    OptionState m_ours[2] = {OptionState::Off, OptionState::Off};
    OptionState m_theirs = OptionState::Off;  // binary from the server, the only one we want
    // The options we do not take that have been refused and not let go since: those the server
    // asked us to do (DO), and those it offered to do (WILL).
    std::bitset<256> m_refusedOurs;
    std::bitset<256> m_refusedTheirs;
    std::deque<std::uint8_t> m_data;
    std::vector<std::uint8_t> m_replies;
    std::vector<ComPortAnswer> m_answers;
};

}  // namespace vantrel::telnet
