// A host name's addresses, looked up within a time bound.
//
// Qt's own lookup (and its blocking connect, which looks a name up first) has no bound: a name
// server that never answers holds the caller for as long as the resolver retries. The lookup runs
// on a thread of its own instead, and the caller waits for it until its deadline; a lookup still
// running then is left to end by itself. So that names that never resolve cannot pile such
// threads up, at most kMostNameLookups run at once in the process, and a lookup that would be one
// more, or for which no thread can be had (a limit on tasks or memory), does not start.
//
//   QString whyNot;
//   if (const std::optional<QHostInfo> info = LookUpName(host, deadline, &whyNot)) { ... }
#pragma once

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QString>
#include <optional>

namespace vantrel {

// As many as a batch runs ports at once: each may be opening a network port.
inline constexpr int kMostNameLookups = 64;

// What the lookup found (or its error), or nullopt with why there is no answer: the lookup did
// not end by the deadline, or it could not start.
std::optional<QHostInfo> LookUpName(const QString& host, const QDeadlineTimer& deadline,
                                    QString* whyNot);

// What a lookup that did not end by its deadline gives as why not.
QString NameLookupUnended();

}  // namespace vantrel
