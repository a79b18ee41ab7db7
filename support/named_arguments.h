// The arguments of a benchmark program: "--name value" pairs after the program's name, each name
// one the program knows, read into its options by a table of setters.
//
//   if (!ReadNamedArguments(QCoreApplication::arguments(),
//                           {{u"--devsim", [&](const QString& v) { options.devsim = v; }}})) ...
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <initializer_list>
#include <utility>

namespace vantrel::support {

using NamedArgument = std::pair<QStringView, std::function<void(const QString&)>>;

// Whether arguments (the program's name first) are pairs of a known name and its value; each
// value goes to its name's setter, in order. False for an unknown name or a name without value.
inline bool ReadNamedArguments(const QStringList& arguments,
                               std::initializer_list<NamedArgument> known) {
    if (arguments.size() % 2 == 0) {
        return false;
    }
    for (qsizetype at = 1; at + 1 < arguments.size(); at += 2) {
        bool found = false;
        for (const auto& [name, set] : known) {
            if (arguments[at] == name) {
                set(arguments[at + 1]);
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

}  // namespace vantrel::support
