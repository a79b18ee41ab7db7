// What vantrel-cli shares between one command, the batch and the port list: its exit statuses
// and how it writes a line.
#pragma once

#include <QString>
#include <cstdio>

namespace vantrel {

inline constexpr int kExitAccepted = 0;        // every command acknowledged
inline constexpr int kExitRejected = 1;        // no or a wrong reply
inline constexpr int kExitPortOpenFailed = 2;  // a port could not be opened
inline constexpr int kExitUsage = 64;          // bad arguments or file (EX_USAGE)

// Writes line and a newline, in the locale's encoding, and flushes.
inline void PrintLine(std::FILE* stream, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace vantrel
