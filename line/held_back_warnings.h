// The warnings a run repeats by the thousand reach the log once each, then as a count at the
// end of the run. A port that is not there fails to open for every device of it (and ten times a
// second while a lost port is waited for), each time with the same warning; the lanes show the
// reason already, and a million devices on a missing port would otherwise write a million lines
// into the session's log.
#pragma once

#include <QtGlobal>

namespace vantrel {

// While one stands (vantrel-line's main keeps one for its whole life), a warning of the device
// library's whose text was logged already since the last Tell is held back and counted; every
// other message goes on to the handler installed before, as it came.
class HeldBackWarnings {
public:
    HeldBackWarnings();
    ~HeldBackWarnings();  // the handler before it is the one again
    HeldBackWarnings(const HeldBackWarnings&) = delete;
    HeldBackWarnings& operator=(const HeldBackWarnings&) = delete;

    // Logs how many were held back since the last call, when any, and forgets the texts seen:
    // the next run's first of each is logged again. Nothing when none stands.
    static void Tell();
};

}  // namespace vantrel
