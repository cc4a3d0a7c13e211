#pragma once

// The disks the walks and probes of one analysis kept off, gathered so that the analysis names each once.

#include <mutex>

#include <QString>
#include <QStringList>

#include "platform/Mounts.h"

namespace quillar {

// One analysis's list of what it did not look at because looking could wait on a disk that may not
// answer: each line names the place and why, and is kept once. Safe to fill from several threads.
class LeftOutDisks {
public:
    LeftOutDisks() = default;
    // A list for one part of an analysis, which counts what that part left out: every line is passed on to
    // `outer` too (the list open before, which may be none), so the analysis still names each.
    explicit LeftOutDisks(LeftOutDisks* outer) : m_outer(outer) {}
    LeftOutDisks(const LeftOutDisks&) = delete;
    LeftOutDisks& operator=(const LeftOutDisks&) = delete;

    // The lines so far, in the order first met.
    QStringList lines() const;

    // Adds a line to the list open on this thread (see Scope), once; nothing when none is open.
    static void note(const QString& line);
    // Adds the line of a place (its path) left out and why, such as a folder the account may not enter.
    static void note(const QString& path, const QString& why);
    // Adds the line of a disk a walk kept off.
    static void note(const Mounts::Point& point);
    // The list open on this thread; null when none is. Threads that work for an analysis open it too.
    static LeftOutDisks* current();

    // "<where> — not searched: <why>", as the credentials search words it.
    static QString line(const QString& path, const QString& why);
    // The texts among the given ones (an analysis's warnings) that are such lines, in their order: what a
    // run that follows the analysis left out with it.
    static QStringList in(const QStringList& texts);
    // Why a disk mounted below a walk was kept off.
    static QString why(const Mounts::Point& point);
    // What a report's headline adds while places were left out: "1 place not searched", "2 places not
    // searched".
    static QString placesNotSearched(qsizetype places);

    // Opens a list on this thread until the scope ends (the list open before comes back then).
    class Scope {
    public:
        explicit Scope(LeftOutDisks* disks);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LeftOutDisks* m_previous;
    };

private:
    void add(const QString& line);

    LeftOutDisks* const m_outer = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace quillar
