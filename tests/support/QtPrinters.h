/*
 * GoogleTest picks these PrintTo overloads by argument type. The list and product overloads build
 * on the QString one, so every string appears quoted and a list prints as ["a", "b"].
 */
#pragma once

#include <ostream>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/privilege/PrivilegeBroker.h"
#include "core/shell/ShellResult.h"

// Readable GoogleTest output for the Qt and product values that tests compare.

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            *out << ", ";
        PrintTo(list[i], out);
    }
    *out << ']';
}

namespace quillar {

// The flags appear only when set, for example {stdout "", stderr "x", exit 1, timed out}.
inline void PrintTo(const ShellResult& r, std::ostream* out)
{
    *out << "{stdout ";
    ::PrintTo(r.stdout, out);
    *out << ", stderr ";
    ::PrintTo(r.stderr, out);
    *out << ", exit " << r.exitCode << (r.cancelled ? ", cancelled" : "") << (r.timedOut ? ", timed out" : "") << '}';
}

// ::PrintTo reaches the global string-list overload from inside this namespace.
inline void PrintTo(const PrivilegeBroker::RemovalResult& r, std::ostream* out)
{
    *out << "{removed " << r.removed << ", freed " << r.freed << ", errors ";
    ::PrintTo(r.errors, out);
    *out << '}';
}

} // namespace quillar
