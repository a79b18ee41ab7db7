#include "line/held_back_warnings.h"

#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/device_log.h"

namespace vantrel {
namespace {

Q_LOGGING_CATEGORY(lcLine, "vantrel.line")

// The most texts remembered: more different ones than that (never seen in a run so far) are
// all logged.
constexpr qsizetype kMostTexts = 1024;

// The port threads log at once: everything below is guarded.
std::mutex g_mutex;
bool g_standing = false;
QtMessageHandler g_before = nullptr;
QSet<QString> g_seen;
qint64 g_heldBack = 0;

void PassOn(QtMessageHandler before, QtMsgType type, const QMessageLogContext& context,
            const QString& message) {
    if (before != nullptr) {
        before(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QtMessageHandler before = nullptr;
    {
        const std::lock_guard lock(g_mutex);
        before = g_before;
        if (type == QtWarningMsg && context.category != nullptr &&
            // The device library's, which name a port and why it could not be opened.
            std::strcmp(context.category, lcDevice().categoryName()) == 0) {
            if (g_seen.contains(message)) {
                ++g_heldBack;
                return;
            }
            if (g_seen.size() < kMostTexts) {
                g_seen.insert(message);
            }
        }
    }
    PassOn(before, type, context, message);
}

}  // namespace

HeldBackWarnings::HeldBackWarnings() {
    const std::lock_guard lock(g_mutex);
    g_standing = true;
    g_before = qInstallMessageHandler(&Filter);
}

HeldBackWarnings::~HeldBackWarnings() {
    qInstallMessageHandler(g_before);
    const std::lock_guard lock(g_mutex);
    g_standing = false;
    g_before = nullptr;
    g_seen.clear();
    g_heldBack = 0;
}

void HeldBackWarnings::Tell() {
    qint64 heldBack = 0;
    {
        const std::lock_guard lock(g_mutex);
        if (!g_standing) {
            return;
        }
        heldBack = g_heldBack;
        g_heldBack = 0;
        g_seen.clear();
    }
    if (heldBack > 0) {
        qCWarning(lcLine).noquote()
            << QStringLiteral(
                   "%1 more warning(s) about the ports, each the same as one "
                   "logged before in this run, not logged again")
                   .arg(heldBack);
    }
}

}  // namespace vantrel
