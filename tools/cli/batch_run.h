// vantrel-cli --batch: configures the devices a batch file lists. Each row sends its commands in
// the order up limit, down limit, offset, each one transaction exactly as the window's. The rows
// of one port run one after another in file order; different ports run side by side, each on a
// thread of its own.
#pragma once

#include <QString>

namespace vantrel {

struct BatchOptions {
    QString file;
    QString reportPath;  // none when empty
    int retries = 0;
};

// Checks the whole file first (exit 64 and nothing sent when a cell is bad), then runs it.
// Standard output: one line per row, in file order. Standard error: the reasons ports could not
// be opened and, on a terminal, a progress line. Gives 0 when every command was acknowledged, 1
// when one was not, 2 when a port could not be opened, 64 for a bad file, and after Ctrl+C
// (the commands in flight finish, nothing new starts) 130, or 143 for SIGTERM.
int RunBatch(const BatchOptions& options);

}  // namespace vantrel
