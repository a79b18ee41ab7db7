#include "settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>
#include <QVariant>

#include "settings/errors.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vantrel {
namespace {

#ifndef Q_OS_WIN
QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Binary bytes, NULs or invalid UTF-8: not a file that QSettings can rewrite faithfully.
QString DamageIn(const QByteArray& bytes) {
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            return QStringLiteral("it holds control bytes, as a file saved as UTF-16 does");
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QStringLiteral("it is not valid UTF-8") : QString();
}
#endif

}  // namespace

QString SettingsFilePath() {
#ifdef Q_OS_WIN
    return QStringLiteral("HKEY_CURRENT_USER\\vantrel");
#else
    // Read from the environment at each call (not cached as QSettings' own user path is), so
    // the demo and the tests can point XDG_CONFIG_HOME elsewhere.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vantrel.ini");
#endif
}

QString StoredText(const QString& name, const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QString:
            // A string ends at its first NUL, as the registry's strings do.
            return value.toString().section(QChar(u'\0'), 0, 0);
#ifndef Q_OS_WIN
        case QMetaType::QStringList:
            return value.toStringList().join(QLatin1Char(','));
#endif
        case QMetaType::UnknownType:
            return {};
        case QMetaType::QByteArray:
            if (value.toByteArray().isEmpty()) {
                return {};
            }
            break;
        default:
            break;
    }
    throw ERegistryException("Invalid data type for '" + name.toStdString() + "'");
}

SettingsSnapshot::SettingsSnapshot(const QString& path) {
#ifdef Q_OS_WIN
    m_state = State::Read;
    m_settings = std::make_unique<QSettings>(path, QSettings::NativeFormat);
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    // Looked at before opening: opening a FIFO waits for a writer, and opening a device may
    // touch its lines.
    if (::stat(name.constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            m_state = State::Missing;
        } else {
            m_state = State::Unreadable;
            m_problem = SystemError();
        }
    } else if (!S_ISREG(status.st_mode)) {
        m_state = State::Unreadable;
        m_problem = QStringLiteral("it is not a regular file");
    } else {
        // Checked again on what was opened, in case the file was replaced in between.
        const int descriptor =
            ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        QFile file;
        if (descriptor < 0) {
            m_state = State::Unreadable;
            m_problem = SystemError();
        } else if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(descriptor);
            m_state = State::Unreadable;
            m_problem = file.errorString();
        } else if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            m_state = State::Unreadable;
            m_problem = QStringLiteral("it is not a regular file");
        } else {
            m_bytes = file.readAll();
            m_state = State::Read;
            if (file.error() != QFileDevice::NoError) {
                m_state = State::Unreadable;
                m_problem = file.errorString();
                m_bytes.clear();
            }
        }
    }

    m_copy.setFileTemplate(QDir::tempPath() + QStringLiteral("/vantrel-settings-XXXXXX.ini"));
    if (!m_copy.open() || m_copy.write(m_bytes) != m_bytes.size() || !m_copy.flush()) {
        m_state = State::Unreadable;
        m_problem = QStringLiteral("no copy could be made for reading: ") + m_copy.errorString();
    }
    m_settings = std::make_unique<QSettings>(m_copy.fileName(), QSettings::IniFormat);
    m_settings->sync();  // parses now, so a syntax error shows in status()
    if (m_state == State::Read) {
        m_problem = DamageIn(m_bytes);
        if (m_problem.isEmpty() && m_settings->status() == QSettings::FormatError) {
            m_problem = QStringLiteral("it is not a valid INI file");
        }
        m_damaged = !m_problem.isEmpty();
    }
#endif
}

SettingsSnapshot::~SettingsSnapshot() = default;

}  // namespace vantrel
