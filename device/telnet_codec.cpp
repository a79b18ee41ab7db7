#include "device/telnet_codec.h"

#include <algorithm>
#include <utility>

namespace vantrel::telnet {
namespace {

void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac) {
            out.push_back(kIac);
        }
    }
}

// The state an option goes to when the peer agrees (DO, WILL) or refuses (DONT, WONT), and
// whether that needs an answer: only a change we did not ask for is answered, so an agreement
// never bounces back and forth.
bool Agree(OptionState& state) {
    const bool answer = state == OptionState::Off || state == OptionState::Refused;
    state = OptionState::On;
    return answer;
}

bool Refuse(OptionState& state) {
    const bool answer = state == OptionState::On;
    if (state == OptionState::On || state == OptionState::Asked) {
        state = OptionState::Refused;
    }
    return answer;
}

}  // namespace

std::vector<std::uint8_t> EscapeData(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    AppendEscaped(data, out);
    return out;
}

std::vector<std::uint8_t> ComPortRequest(ComPortCommand command,
                                         std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> out = {kIac, kSb, kComPortOption, static_cast<std::uint8_t>(command)};
    AppendEscaped(value, out);
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

std::vector<std::uint8_t> SetBaudRateRequest(std::uint32_t baudRate) {
    const std::uint8_t value[4] = {
        static_cast<std::uint8_t>(baudRate >> 24), static_cast<std::uint8_t>(baudRate >> 16),
        static_cast<std::uint8_t>(baudRate >> 8), static_cast<std::uint8_t>(baudRate)};
    return ComPortRequest(ComPortCommand::SetBaudRate, value);
}

std::vector<std::uint8_t> ComPortClient::Begin() {
    m_ours[kBinarySlot] = OptionState::Asked;
    m_ours[kComPortSlot] = OptionState::Asked;
    m_theirs = OptionState::Asked;
    return {kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kComPortOption};
}

void ComPortClient::Receive(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        Step(byte);
    }
}

std::size_t ComPortClient::TakeData(std::span<std::uint8_t> into) {
    const std::size_t count = std::min(into.size(), m_data.size());
    std::copy_n(m_data.begin(), count, into.begin());
    m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

std::vector<std::uint8_t> ComPortClient::TakeReplies() {
    return std::exchange(m_replies, {});
}

std::vector<ComPortAnswer> ComPortClient::TakeAnswers() {
    return std::exchange(m_answers, {});
}

void ComPortClient::Step(std::uint8_t byte) {
    switch (m_state) {
        case State::Data:
            if (byte == kIac) {
                m_state = State::Command;
            } else {
                KeepData(byte);
            }
            return;
        case State::Command:
            if (byte == kIac) {
                KeepData(kIac);
                m_state = State::Data;
            } else if (byte >= kWill && byte <= kDont) {
                m_verb = byte;
                m_state = State::Option;
            } else if (byte == kSb) {
                m_state = State::SubOption;
            } else {
                m_state = State::Data;  // NOP, GA, a stray SE and the like carry nothing for us
            }
            return;
        case State::Option:
            m_state = State::Data;
            Negotiate(m_verb, byte);
            return;
        case State::SubOption:
            m_subOption = byte;
            m_sub.clear();
            m_state = State::SubData;
            return;
        case State::SubData:
            if (byte == kIac) {
                m_state = State::SubDataIac;
            } else if (m_sub.size() < kMaxSubnegotiation) {
                m_sub.push_back(byte);
            }
            return;
        case State::SubDataIac:
            if (byte == kIac) {
                if (m_sub.size() < kMaxSubnegotiation) {
                    m_sub.push_back(kIac);
                }
                m_state = State::SubData;
                return;
            }
            // IAC SE ends it; IAC and anything else ends it too (a server that forgot the SE),
            // and the byte is then a command of its own.
            EndSubnegotiation();
            m_state = State::Data;
            if (byte != kSe) {
                m_state = State::Command;
                Step(byte);
            }
            return;
    }
}

void ComPortClient::Negotiate(std::uint8_t verb, std::uint8_t option) {
    switch (verb) {
        case kDo:
            if (OptionState* ours = Ours(option)) {
                if (Agree(*ours)) {
                    Reply(kWill, option);
                }
            } else if (!m_refusedOurs.test(option)) {
                m_refusedOurs.set(option);
                Reply(kWont, option);
            }
            return;
        case kDont:
            if (OptionState* ours = Ours(option)) {
                if (Refuse(*ours)) {
                    Reply(kWont, option);
                }
            } else {
                m_refusedOurs.reset(option);
            }
            return;
        case kWill:
            if (option == kBinary) {
                if (Agree(m_theirs)) {
                    Reply(kDo, option);
                }
            } else if (!m_refusedTheirs.test(option)) {
                m_refusedTheirs.set(option);
                Reply(kDont, option);
            }
            return;
        case kWont:
            if (option == kBinary) {
                if (Refuse(m_theirs)) {
                    Reply(kDont, option);
                }
            } else {
                m_refusedTheirs.reset(option);
            }
            return;
        default:
            return;
    }
}

void ComPortClient::EndSubnegotiation() {
    if (m_subOption == kComPortOption && !m_sub.empty() && m_sub.front() >= kServerOffset) {
        if (m_answers.size() >= kMaxAnswers) {
            m_answers.erase(m_answers.begin());
        }
        m_answers.push_back({static_cast<std::uint8_t>(m_sub.front() - kServerOffset),
                             {m_sub.begin() + 1, m_sub.end()}});
    }
    m_subOption.reset();
    m_sub.clear();
}

void ComPortClient::Reply(std::uint8_t verb, std::uint8_t option) {
    if (m_replies.size() + 3 <= kMaxReplies) {
        m_replies.insert(m_replies.end(), {kIac, verb, option});
    }
}

void ComPortClient::KeepData(std::uint8_t byte) {
    if (m_data.size() < kMaxData) {
        m_data.push_back(byte);
    }
}

OptionState* ComPortClient::Ours(std::uint8_t option) {
    switch (option) {
        case kBinary:
            return &m_ours[kBinarySlot];
        case kComPortOption:
            return &m_ours[kComPortSlot];
        default:
            return nullptr;
    }
}

}  // namespace vantrel::telnet
