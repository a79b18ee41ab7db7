#include "device/network/network_line.h"

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "device/device_log.h"
#include "device/network/host_lookup.h"
#include "device/telnet_codec.h"

namespace vantrel {
namespace {

using telnet::ComPortCommand;

// How long the server may take to agree to the COM-PORT-OPTION, and then to answer the line
// settings, each within what is left of the open's connection bound: a server on the same network
// answers within milliseconds.
constexpr std::chrono::milliseconds kNegotiationWait{1000};
constexpr std::chrono::milliseconds kSettingsWait{1000};
// What the socket takes in before anything reads it: a server that sends without end then waits
// on TCP's flow control instead of filling our memory.
constexpr qint64 kReceiveBuffer = 64 * 1024;
// What may wait unsent in the socket: past it, the server's negotiation is no longer answered (a
// server that keeps asking and never reads would otherwise pile the answers up without end).
constexpr qint64 kUnsentAnswers = 16 * 1024;
// What the socket may still take in once the reply has been judged.
constexpr qint64 kStoppedReadBuffer = 4096;
// How long the close waits for what is still unsent to leave.
constexpr std::chrono::milliseconds kCloseWait{500};

// How many times discarding the input before a further frame takes in what is waiting.
constexpr int kDiscardRounds = 16;

constexpr std::uint32_t kBaudRate = 9600;
constexpr std::uint8_t kDataSize = 8;

int Milliseconds(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
}

// A wait of at most `wait`, ending with `outer` at the latest.
QDeadlineTimer Within(const QDeadlineTimer& outer, std::chrono::milliseconds wait) {
    return QDeadlineTimer(std::min<qint64>(Milliseconds(outer), wait.count()));
}

// The line settings of a local port, asked of the far one. Flow control goes off first, so the
// driver no longer steers RTS when it is set; the modem lines come before a setting whose answer
// is waited for: a server handles its requests in order, so once that answer is in, the modem
// lines have been dealt with too, whether or not the server says so (ser2net on a
// pseudo-terminal does not: the modem-line calls fail there).
struct SettingRequest {
    ComPortCommand command;
    std::uint8_t value;  // the one byte of the value; the baud rate is built apart
    bool answerAwaited;
};

// SET-CONTROL answers that tell the flow control, the one control setting whose answer is
// awaited: none, XON/XOFF, hardware, and DCD, DTR and DSR flow control.
constexpr std::array<std::uint8_t, 6> kFlowControlAnswers = {1, 2, 3, 17, 18, 19};

std::vector<std::uint8_t> RequestValue(const SettingRequest& setting) {
    if (setting.command == ComPortCommand::SetBaudRate) {
        return {static_cast<std::uint8_t>(kBaudRate >> 24),
                static_cast<std::uint8_t>(kBaudRate >> 16),
                static_cast<std::uint8_t>(kBaudRate >> 8), static_cast<std::uint8_t>(kBaudRate)};
    }
    return {setting.value};
}

// Whether answer is the server's answer to setting, whatever it set.
bool Answers(const telnet::ComPortAnswer& answer, const SettingRequest& setting) {
    if (answer.command != static_cast<std::uint8_t>(setting.command)) {
        return false;
    }
    // SET-CONTROL answers all look alike but for their value.
    return setting.command != ComPortCommand::SetControl ||
           (answer.value.size() == 1 &&
            std::find(kFlowControlAnswers.begin(), kFlowControlAnswers.end(),
                      answer.value.front()) != kFlowControlAnswers.end());
}

// A setting as a person reads it, from the value of a request or an answer.
QString Described(ComPortCommand command, const std::vector<std::uint8_t>& value) {
    if (command == ComPortCommand::SetBaudRate && value.size() == 4) {
        const std::uint32_t rate = (std::uint32_t{value[0]} << 24) |
                                   (std::uint32_t{value[1]} << 16) |
                                   (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
        return QStringLiteral("%1 baud").arg(rate);
    }
    if (value.size() != 1) {
        return QStringLiteral("a value of %1 bytes").arg(value.size());
    }
    switch (command) {
        case ComPortCommand::SetDataSize:
            return QStringLiteral("%1 data bits").arg(value.front());
        case ComPortCommand::SetParity:
            return QStringLiteral("parity code %1").arg(value.front());
        case ComPortCommand::SetStopSize:
            return QStringLiteral("stop size code %1").arg(value.front());
        default:
            return QStringLiteral("flow control code %1").arg(value.front());
    }
}

constexpr std::array kSettings = {
    SettingRequest{ComPortCommand::SetControl, telnet::kControlNoFlowControl, true},
    SettingRequest{ComPortCommand::SetControl, telnet::kControlDtrOff, false},
    SettingRequest{ComPortCommand::SetControl, telnet::kControlRtsOff, false},
    SettingRequest{ComPortCommand::SetBaudRate, 0, true},
    SettingRequest{ComPortCommand::SetDataSize, kDataSize, true},
    SettingRequest{ComPortCommand::SetParity, telnet::kParityNone, true},
    SettingRequest{ComPortCommand::SetStopSize, telnet::kStopSizeOne, true},
};

class NetworkLine final : public SerialLine {
public:
    NetworkLine(NetworkTarget target, QList<QHostAddress> found)
        : m_target(std::move(target)), m_found(std::move(found)) {}
    ~NetworkLine() override { Close(); }

    bool Open(QString* reason) override {
        const QDeadlineTimer deadline(Bounds().connect);
        if (!Connect(deadline, reason)) {
            Close();
            return false;
        }
        if (m_target.protocol == NetworkProtocol::Rfc2217 && !SetUpFarPort(deadline, reason)) {
            Close();
            return false;
        }
        return true;
    }

    bool Write(std::span<const std::uint8_t> frame) override {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
            return false;
        }
        const std::vector<std::uint8_t> bytes =
            m_telnet ? telnet::EscapeData(frame)
                     : std::vector<std::uint8_t>(frame.begin(), frame.end());
        const qint64 taken = m_socket->write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<qint64>(bytes.size()));
        AwaitWritten(*m_socket, Bounds().writeGuard);
        return taken == static_cast<qint64>(bytes.size()) && m_socket->bytesToWrite() == 0 &&
               m_socket->state() == QAbstractSocket::ConnectedState;
    }

    LineRead Read(std::size_t count, const QDeadlineTimer& deadline) override {
        LineRead read;
        if (!m_socket) {
            read.lineLost = true;
            return read;
        }
        read.bytes.reserve(count);
        for (;;) {
            TakeData(read.bytes, count);
            if (read.bytes.size() >= count || deadline.hasExpired()) {
                return read;
            }
            // Never more off the socket than the data still missing: each data byte takes at
            // least one byte on the wire, so what follows the reply stays where it is.
            if (!Receive(count - read.bytes.size(), deadline)) {
                TakeData(read.bytes, count);
                read.lineLost = true;
                return read;
            }
        }
    }

    LineRead ReadSome(std::size_t most, const QDeadlineTimer& deadline) override {
        LineRead read;
        if (!m_socket) {
            read.lineLost = true;
            return read;
        }
        read.bytes.reserve(most);
        // The socket is looked at once at least, so that a deadline already passed still tells
        // whether the connection is there.
        for (bool looked = false;; looked = true) {
            TakeData(read.bytes, most);
            if (!read.bytes.empty() || (looked && deadline.hasExpired())) {
                break;
            }
            if (!Receive(most, deadline)) {
                TakeData(read.bytes, most);
                read.lineLost = true;
                return read;
            }
        }
        // What the socket has taken in already comes too; bounded in rounds, so that a server
        // that floods cannot hold us here.
        for (int round = 0; round < kDiscardRounds && read.bytes.size() < most; ++round) {
            if (m_socket->bytesAvailable() == 0) {
                break;
            }
            if (!Receive(most - read.bytes.size(), QDeadlineTimer(0))) {
                read.lineLost = true;
            }
            TakeData(read.bytes, most);
            if (read.lineLost) {
                break;
            }
        }
        return read;
    }

    void StopReading() override {
        if (m_socket) {
            // Nothing reads the socket any more: once this much is in, the server's sending
            // waits on TCP's flow control, however long the caller reports.
            m_socket->setReadBufferSize(kStoppedReadBuffer);
        }
    }

    void DiscardInput() override {
        if (!m_socket) {
            return;
        }
        m_socket->setReadBufferSize(kReceiveBuffer);
        // What came in after the reply, in Qt's buffer or still in the kernel's, is taken in
        // without waiting and its data dropped; the telnet side still answers what the server
        // negotiated meanwhile. Bounded in rounds: a server that floods cannot hold us here.
        for (int round = 0; round < kDiscardRounds; ++round) {
            if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(0)) {
                break;
            }
            if (!Receive(kReceiveBuffer, QDeadlineTimer(0))) {
                break;  // the line is lost: the read will say so
            }
            if (m_telnet) {
                std::array<std::uint8_t, 256> dropped{};
                while (m_telnet->TakeData(dropped) > 0) {
                }
            }
            m_raw.clear();
        }
    }

    void Close() override {
        if (!m_socket) {
            return;
        }
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState &&
            !m_socket->waitForDisconnected(static_cast<int>(kCloseWait.count()))) {
            m_socket->abort();
        }
        m_socket.reset();
        m_telnet.reset();
        m_answers.clear();
        m_raw.clear();
    }

private:
    bool Connect(const QDeadlineTimer& deadline, QString* reason) {
        const QString& host = m_target.host;
        const QString timedOut = QStringLiteral("no connection to %1 port %2 within %3 ms")
                                     .arg(host)
                                     .arg(m_target.port)
                                     .arg(Bounds().connect.count());
        QList<QHostAddress> addresses;
        if (QHostAddress literal; literal.setAddress(host)) {
            addresses = {literal};
        } else if (!m_found.isEmpty()) {
            addresses = m_found;  // looked up already, by the caller: no thread for it here
        } else {
            const NameLookup lookup = LookUpName(host, deadline);
            if (!lookup.info) {
                *reason =
                    lookup.timedOut
                        ? QStringLiteral("%1 (%2)").arg(timedOut, lookup.whyNot)
                        : QStringLiteral("cannot look up the host %1: %2").arg(host, lookup.whyNot);
                return false;
            }
            const QHostInfo& info = *lookup.info;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                *reason =
                    QStringLiteral("cannot find the host %1: %2").arg(host, info.errorString());
                return false;
            }
            addresses = info.addresses();
        }
        // A name may stand for several addresses (localhost: ::1 and 127.0.0.1); the server may
        // listen on only one of them.
        for (const QHostAddress& address : addresses) {
            m_socket = std::make_unique<QTcpSocket>();
            m_socket->connectToHost(address, m_target.port);
            if (m_socket->waitForConnected(Milliseconds(deadline))) {
                m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                m_socket->setReadBufferSize(kReceiveBuffer);
                return true;
            }
            *reason = m_socket->error() == QAbstractSocket::SocketTimeoutError
                          ? timedOut
                          : QStringLiteral("%1 port %2: %3")
                                .arg(address.toString())
                                .arg(m_target.port)
                                .arg(m_socket->errorString());
            m_socket->abort();
            if (deadline.hasExpired()) {
                break;
            }
        }
        return false;
    }

    // Agrees on the COM-PORT-OPTION and binary mode, then sets the far port's line, by the
    // deadline of the open.
    bool SetUpFarPort(const QDeadlineTimer& deadline, QString* reason) {
        m_telnet = std::make_unique<telnet::ComPortClient>();
        Send(m_telnet->Begin());
        const QDeadlineTimer agreement = Within(deadline, kNegotiationWait);
        const qint64 agreementWait = agreement.remainingTime();
        while (m_telnet->ComPort() == telnet::OptionState::Asked ||
               m_telnet->BinaryToServer() == telnet::OptionState::Asked ||
               m_telnet->BinaryFromServer() == telnet::OptionState::Asked) {
            if (agreement.hasExpired() || !Receive(kStoppedReadBuffer, agreement)) {
                break;
            }
            KeepAnswers();
        }
        switch (m_telnet->ComPort()) {
            case telnet::OptionState::On:
                break;
            case telnet::OptionState::Refused:
                *reason = QStringLiteral("the server refuses the COM-PORT-OPTION (RFC 2217)");
                return false;
            default:
                *reason = m_socket->state() == QAbstractSocket::ConnectedState
                              ? QStringLiteral("the server did not take up RFC 2217 within %1 ms")
                                    .arg(agreementWait)
                              : ServerClosed();
                return false;
        }
        if (m_telnet->BinaryToServer() != telnet::OptionState::On ||
            m_telnet->BinaryFromServer() != telnet::OptionState::On) {
            qCInfo(lcDevice) << "The server at" << m_target.host << "did not agree to binary mode";
        }

        // One request at a time, each sent once the answer to the one before it is in (the
        // modem lines, which get no answer from some servers, go with the next request): an
        // answer then never waits in the server behind the one before it (Nagle's algorithm
        // against our delayed acknowledgement costs 40 ms a time on Linux when they all go at
        // once). A setting the server does not confirm is only logged, as on a local line,
        // where a far port that did not take its settings shows up as a device that does not
        // answer; a setting the server says it made otherwise fails the open.
        const QDeadlineTimer answers = Within(deadline, kSettingsWait);
        const qint64 answersWait = answers.remainingTime();
        std::vector<std::uint8_t> requests;
        int unconfirmed = 0;
        for (const SettingRequest& setting : kSettings) {
            const std::vector<std::uint8_t> request =
                telnet::ComPortRequest(setting.command, RequestValue(setting));
            requests.insert(requests.end(), request.begin(), request.end());
            if (!setting.answerAwaited) {
                continue;
            }
            Send(std::exchange(requests, {}));
            const std::optional<telnet::ComPortAnswer> answer = AwaitAnswer(setting, answers);
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                // ser2net, for one, agrees to everything and then turns away a second user
                *reason = ServerClosed();
                return false;
            }
            if (!answer) {
                ++unconfirmed;
            } else if (answer->value != RequestValue(setting)) {
                *reason = QStringLiteral("the server set the far port to %1 where %2 was asked")
                              .arg(Described(setting.command, answer->value),
                                   Described(setting.command, RequestValue(setting)));
                return false;
            }
        }
        if (unconfirmed > 0) {
            qCWarning(lcDevice) << "The server at" << m_target.host << "did not confirm"
                                << unconfirmed << "of the line settings within" << answersWait
                                << "ms";
        }
        m_answers.clear();
        return true;
    }

    // The server's answer to setting, when it comes by the deadline; nullopt when it does not,
    // or when the connection is lost. Answers to other requests are kept for their turn.
    std::optional<telnet::ComPortAnswer> AwaitAnswer(const SettingRequest& setting,
                                                     const QDeadlineTimer& deadline) {
        for (;;) {
            KeepAnswers();
            const auto found = std::find_if(
                m_answers.begin(), m_answers.end(),
                [&](const telnet::ComPortAnswer& answer) { return Answers(answer, setting); });
            if (found != m_answers.end()) {
                telnet::ComPortAnswer answer = std::move(*found);
                m_answers.erase(m_answers.begin(), found + 1);
                return answer;
            }
            if (deadline.hasExpired() || !Receive(kStoppedReadBuffer, deadline)) {
                return std::nullopt;
            }
        }
    }

    // Moves the answers the codec has into m_answers, which keeps the newest few.
    void KeepAnswers() {
        for (telnet::ComPortAnswer& answer : m_telnet->TakeAnswers()) {
            if (m_answers.size() >= telnet::ComPortClient::kMaxAnswers) {
                m_answers.erase(m_answers.begin());
            }
            m_answers.push_back(std::move(answer));
        }
    }

    // Takes in at most `limit` bytes off the socket, waiting for them until the deadline; gives
    // false when the connection is lost.
    bool Receive(std::size_t limit, const QDeadlineTimer& deadline) {
        AcknowledgeAtOnce();
        if (m_socket->bytesAvailable() == 0) {
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                return false;
            }
            if (!m_socket->waitForReadyRead(Milliseconds(deadline))) {
                return m_socket->error() == QAbstractSocket::SocketTimeoutError &&
                       m_socket->state() == QAbstractSocket::ConnectedState;
            }
        }
        const QByteArray bytes = m_socket->read(static_cast<qint64>(limit));
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        if (m_telnet) {
            m_telnet->Receive({data, static_cast<std::size_t>(bytes.size())});
            const std::vector<std::uint8_t> replies = m_telnet->TakeReplies();
            if (m_socket->bytesToWrite() <= kUnsentAnswers) {
                Send(replies);
            } else if (!replies.empty() && !m_answersDropped) {
                m_answersDropped = true;
                qCWarning(lcDevice) << "The server at" << m_target.host
                                    << "keeps negotiating and does not read: no longer answered";
            }
        } else {
            // Raw bytes past this bound can be no reply of ours: they are dropped.
            const std::size_t keep =
                std::min(static_cast<std::size_t>(bytes.size()),
                         static_cast<std::size_t>(kReceiveBuffer) -
                             std::min(m_raw.size(), std::size_t{kReceiveBuffer}));
            m_raw.insert(m_raw.end(), data, data + keep);
        }
        return true;
    }

    // A server that sends its answers in small pieces holds each back until the one before is
    // acknowledged (Nagle's algorithm), and Linux delays an acknowledgement up to 40 ms when it
    // has nothing to send with it: so during the exchange every acknowledgement goes at once.
    // The kernel leaves this mode by itself, hence again before every wait.
    void AcknowledgeAtOnce() {
#ifdef Q_OS_LINUX
        const int on = 1;
        ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on,
                     sizeof on);
#endif
    }

    void TakeData(std::vector<std::uint8_t>& into, std::size_t count) {
        const std::size_t have = into.size();
        if (have >= count) {
            return;
        }
        if (m_telnet) {
            into.resize(count);
            into.resize(have + m_telnet->TakeData(std::span(into).subspan(have)));
        } else {
            const std::size_t take = std::min(count - have, m_raw.size());
            into.insert(into.end(), m_raw.begin(),
                        m_raw.begin() + static_cast<std::ptrdiff_t>(take));
            m_raw.erase(m_raw.begin(), m_raw.begin() + static_cast<std::ptrdiff_t>(take));
        }
    }

    void Send(const std::vector<std::uint8_t>& bytes) {
        if (!bytes.empty()) {
            m_socket->write(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<qint64>(bytes.size()));
        }
    }

    // Why the connection ended during the set-up, with the text the server sent as data, if
    // any: ser2net, for one, says why it turns a connection away ("Port already in use").
    QString ServerClosed() {
        std::array<std::uint8_t, 80> text{};
        const std::size_t got = m_telnet->TakeData(text);
        const QString said = QString::fromLatin1(reinterpret_cast<const char*>(text.data()),
                                                 static_cast<qsizetype>(got))
                                 .simplified();
        QString reason = QStringLiteral("the server closed the connection");
        if (!said.isEmpty()) {
            reason += QStringLiteral(" (it said \"%1\")").arg(said);
        }
        return reason;
    }

    NetworkTarget m_target;
    QList<QHostAddress> m_found;  // the host name's addresses, when the caller looked it up
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<telnet::ComPortClient> m_telnet;  // rfc2217 only
    std::vector<telnet::ComPortAnswer> m_answers;     // during the set-up: answers not yet used
    bool m_answersDropped = false;                    // the server's negotiation went unanswered
    std::vector<std::uint8_t> m_raw;                  // tcp only: what came in and was not taken
};

}  // namespace

std::unique_ptr<SerialLine> MakeNetworkLineOf(const NetworkTarget& target,
                                              const QList<QHostAddress>& addresses) {
    return std::make_unique<NetworkLine>(target, addresses);
}

}  // namespace vantrel
