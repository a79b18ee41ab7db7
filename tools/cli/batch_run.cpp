#include "tools/cli/batch_run.h"

#include <unistd.h>

#include <QFile>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device/lines.h"
#include "tools/cli/batch_file.h"
#include "tools/cli/console.h"
#include "tools/cli/port_target.h"
#include "tools/cli/stop_signals.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProgressEvery{200};

struct CommandResult {
    const BatchCommand* command;
    TransactionOutcome outcome;
    int attempts;
    std::chrono::milliseconds time;  // every attempt, from the first open to the last close
};

struct RowResult {
    std::vector<CommandResult> done;
    bool settled = false;  // done, or given up for a stop signal
};

// The rows that use one device, in file order.
using PortQueue = std::vector<std::size_t>;

const char* OutcomeWord(TransactionOutcome outcome) {
    switch (outcome) {
        case TransactionOutcome::ReplyAccepted:
            return "ok";
        case TransactionOutcome::ReplyRejected:
            return "rejected";
        case TransactionOutcome::PortOpenFailed:
            break;
    }
    return "open_failed";
}

// A cell of the report as RFC 4180 writes it: in quotes when it must be.
QString CsvCell(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r') && text.trimmed() == text) {
        return text;
    }
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// One command with its retries. The frame comes from the file, so it is the same every time.
CommandResult RunCommand(const PortTarget& port, const BatchRow& row, const BatchCommand& command,
                         int retries) {
    const CommandFrame frame = BuildCommandFrame(command.command, row.id, command.value);
    const Clock::time_point started = Clock::now();
    CommandResult result{&command, TransactionOutcome::PortOpenFailed, 0, {}};
    do {
        ++result.attempts;
        const std::unique_ptr<PortSession> session = OpenPort(port);
        result.outcome = session && session->IsOpen() ? session->Exchange(frame, row.id)
                                                      : TransactionOutcome::PortOpenFailed;
    } while (result.outcome != TransactionOutcome::ReplyAccepted && result.attempts <= retries &&
             StopSignal() == 0);
    result.time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return result;
}

class BatchRun {
public:
    BatchRun(const std::vector<BatchRow>& rows, const BatchOptions& options, QFile* report)
        : m_rows(rows),
          m_options(options),
          m_report(report),
          m_ports(Targets(rows)),
          m_results(rows.size()) {}

    int Run() {
        const std::vector<PortQueue> queues = Queues();
        std::vector<std::unique_ptr<QThread>> workers;
        for (const PortQueue& queue : queues) {
            // The port's objects are made, used and closed on this thread alone.
            workers.emplace_back(QThread::create([this, &queue] { Work(queue); }));
            workers.back()->start();
        }
        std::size_t printed = 0;
        {
            std::unique_lock lock(m_mutex);
            while (printed < m_rows.size()) {
                m_changed.wait_for(lock, kProgressEvery);
                printed = PrintSettled(printed);
                ShowProgress();
            }
        }
        for (const std::unique_ptr<QThread>& worker : workers) {
            worker->wait();
        }
        ClearProgress();
        return Status();
    }

private:
    // Where each row's port leads; each COM number is mapped once.
    static std::vector<PortTarget> Targets(const std::vector<BatchRow>& rows) {
        std::vector<PortTarget> ports;
        std::map<int, PortTarget> mapped;
        for (const BatchRow& row : rows) {
            if (!row.portNumber) {
                ports.push_back(TargetForDevice(row.devicePath));
                continue;
            }
            if (!mapped.contains(*row.portNumber)) {
                mapped[*row.portNumber] = TargetForPort(*row.portNumber);
            }
            ports.push_back(mapped[*row.portNumber]);
        }
        return ports;
    }

    // The rows grouped by the device their port leads to; two names of one device are one port.
    std::vector<PortQueue> Queues() const {
        std::vector<PortQueue> queues;
        std::map<QString, std::size_t> byIdentity;
        for (std::size_t at = 0; at < m_rows.size(); ++at) {
            const PortTarget& port = m_ports[at];
            // A port whose mapping cannot be used leads nowhere: a queue of its own.
            const QString identity = port.failure.isEmpty()
                                         ? LineIdentity(port.target)
                                         : QStringLiteral("unusable ") + port.label;
            const auto [found, added] = byIdentity.emplace(identity, queues.size());
            if (added) {
                queues.emplace_back();
            }
            queues[found->second].push_back(at);
        }
        return queues;
    }

    void Work(const PortQueue& queue) {
        for (const std::size_t at : queue) {
            const BatchRow& row = m_rows[at];
            for (const BatchCommand& command : row.commands) {
                if (StopSignal() != 0) {
                    break;
                }
                const CommandResult result =
                    RunCommand(m_ports[at], row, command, m_options.retries);
                const std::lock_guard lock(m_mutex);
                m_results[at].done.push_back(result);
            }
            const std::lock_guard lock(m_mutex);
            m_results[at].settled = true;
            m_changed.notify_one();
        }
    }

    // Prints the rows that are settled, from `from` on, as far as file order allows; gives the
    // first row not printed. Called with the lock held.
    std::size_t PrintSettled(std::size_t from) {
        for (; from < m_rows.size() && m_results[from].settled; ++from) {
            ClearProgress();
            const BatchRow& row = m_rows[from];
            const RowResult& result = m_results[from];
            PrintLine(stdout, RowLine(row, result, m_ports[from].label));
            WriteReport(row, result);
            ++m_settled;
            for (const CommandResult& done : result.done) {
                m_failed += done.outcome != TransactionOutcome::ReplyAccepted;
            }
        }
        return from;
    }

    QString RowLine(const BatchRow& row, const RowResult& result, const QString& portLabel) const {
        QStringList parts;
        for (std::size_t at = 0; at < row.commands.size(); ++at) {
            const BatchCommand& command = row.commands[at];
            QString part = QStringLiteral("%1 %2 ").arg(
                QLatin1String(TraitsOf(command.command).name), command.valueText);
            if (at < result.done.size()) {
                const CommandResult& done = result.done[at];
                part += QLatin1String(OutcomeWord(done.outcome));
                if (done.attempts > 1) {
                    part += QStringLiteral(" (%1 attempts)").arg(done.attempts);
                }
            } else {
                part += QStringLiteral("not sent (interrupted)");
            }
            parts << part;
        }
        return QStringLiteral("line %1: %2, ID %3: %4")
            .arg(row.line)
            .arg(portLabel, row.idText,
                 parts.isEmpty() ? QStringLiteral("nothing to send") : parts.join(u", "));
    }

    void WriteReport(const BatchRow& row, const RowResult& result) {
        if (m_report == nullptr) {
            return;
        }
        for (const CommandResult& done : result.done) {
            const QStringList cells = {
                QString::number(row.line),
                CsvCell(row.portText),
                CsvCell(row.idText),
                QLatin1String(TraitsOf(done.command->command).name),
                CsvCell(done.command->valueText),
                QLatin1String(OutcomeWord(done.outcome)),
                QString::number(done.attempts),
                QString::number(done.time.count()),
            };
            m_report->write((cells.join(u',') + u'\n').toUtf8());
        }
        m_report->flush();
    }

    // Rows done of all, the failures, the time: on a terminal only, on one line redrawn.
    void ShowProgress() {
        if (!m_progress) {
            return;
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_started).count();
        const QString line = QStringLiteral("\r\033[K%1 of %2 rows done, %3 failed, %4:%5")
                                 .arg(m_settled)
                                 .arg(m_rows.size())
                                 .arg(m_failed)
                                 .arg(seconds / 60)
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        m_progressShown = true;
    }

    void ClearProgress() {
        if (m_progressShown) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            m_progressShown = false;
        }
    }

    int Status() const {
        if (StopSignal() != 0) {
            return StopStatus(StopSignal());
        }
        bool rejected = false;
        for (const RowResult& result : m_results) {
            for (const CommandResult& done : result.done) {
                if (done.outcome == TransactionOutcome::PortOpenFailed) {
                    return kExitPortOpenFailed;
                }
                rejected = rejected || done.outcome == TransactionOutcome::ReplyRejected;
            }
        }
        return rejected ? kExitRejected : kExitAccepted;
    }

    const std::vector<BatchRow>& m_rows;
    const BatchOptions& m_options;
    QFile* m_report;
    const std::vector<PortTarget> m_ports;  // each row's
    const Clock::time_point m_started = Clock::now();
    const bool m_progress = ::isatty(STDERR_FILENO) != 0;
    bool m_progressShown = false;

    std::mutex m_mutex;  // guards what follows
    std::condition_variable m_changed;
    std::vector<RowResult> m_results;
    std::size_t m_settled = 0;
    int m_failed = 0;
};

}  // namespace

int RunBatch(const BatchOptions& options) {
    const QString name = BatchFileName(options.file);
    const BatchText text = ReadBatchText(options.file);
    if (text.stopSignal != 0) {
        PrintLine(
            stderr,
            QStringLiteral("vantrel-cli: %1: stopped while reading it; nothing sent").arg(name));
        return StopStatus(text.stopSignal);
    }
    if (!text.error.isEmpty()) {
        PrintLine(stderr,
                  QStringLiteral("vantrel-cli: %1: %2; nothing sent").arg(name, text.error));
        return kExitUsage;
    }
    const BatchCheck check = CheckBatch(text.bytes);
    if (!check.Good()) {
        for (const QString& error : check.errors) {
            PrintLine(stderr, name + QStringLiteral(": ") + error);
        }
        if (check.errorsNotShown > 0) {
            PrintLine(stderr,
                      QStringLiteral("%1: and %2 more").arg(name).arg(check.errorsNotShown));
        }
        PrintLine(stderr, QStringLiteral("vantrel-cli: %1: nothing sent").arg(name));
        return kExitUsage;
    }

    QFile report(options.reportPath);
    if (!options.reportPath.isEmpty()) {
        if (!report.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            PrintLine(stderr, QStringLiteral("vantrel-cli: cannot write the report %1: %2; "
                                             "nothing sent")
                                  .arg(options.reportPath, report.errorString()));
            return kExitUsage;
        }
        report.write("line,port,id,command,value,outcome,attempts,ms\n");
        report.flush();
    }
    if (StopSignal() != 0) {
        return StopStatus(StopSignal());
    }
    BatchRun run(check.rows, options, options.reportPath.isEmpty() ? nullptr : &report);
    const int status = run.Run();
    if (report.isOpen() && (report.error() != QFileDevice::NoError || !report.flush())) {
        PrintLine(stderr, QStringLiteral("vantrel-cli: the report %1 is incomplete: %2")
                              .arg(options.reportPath, report.errorString()));
    }
    return status;
}

}  // namespace vantrel
