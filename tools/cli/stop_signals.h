// Ctrl+C (SIGINT) and SIGTERM for vantrel-cli. A signal does not cut a command short: the one in
// flight finishes (at most its 2.5 s wait) and closes its port properly, with its lock file, its
// exclusive mode and its claim; nothing new starts, and the program ends with 128 plus the
// signal's number (130 for Ctrl+C, 143 for SIGTERM).
#pragma once

namespace vantrel {

// From now on SIGINT and SIGTERM are noted instead of ending the program.
void CatchStopSignals();

// The first stop signal that came, or 0.
int StopSignal();

// 128 plus the signal's number, the shell's status for a program a signal ended.
int StopStatus(int signalNumber);

}  // namespace vantrel
