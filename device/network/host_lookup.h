// A host name's addresses, looked up within a time bound. Part of the network module
// (device/network/): only the module's code includes it, as it carries Qt Network's types.
//
// Qt's own lookup (and its blocking connect, which looks a name up first) has no bound: a name
// server that never answers holds the caller for as long as the resolver retries. The lookup runs
// on a thread of its own (with a small stack) instead, and the caller waits for it until its
// deadline: a lookup that ended has its thread gone by the time LookUpName returns, and one still
// running then is left to end by itself. So that names that never resolve cannot pile such
// threads up, at most kMostNameLookups run at once in the process, and a lookup that would be one
// more, or for which no thread can be had (a limit on tasks or memory), does not start.
//
//   const NameLookup lookup = LookUpName(host, deadline);
//   if (lookup.info) { ... } else if (lookup.timedOut) { ... } else { ... lookup.whyNot ... }
#pragma once

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QString>
#include <optional>

#include "device/name_lookup.h"

namespace vantrel {

struct NameLookup {
    std::optional<QHostInfo> info;  // what the lookup found (or its error), when it ended in time
    bool timedOut = false;          // no answer: the deadline came first
    QString whyNot;                 // no answer: why, in words
};

NameLookup LookUpName(const QString& host, const QDeadlineTimer& deadline);

}  // namespace vantrel
