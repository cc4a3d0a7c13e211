#pragma once

// The places the walks and probes of one analysis or run could not look at, gathered so that the analysis
// and the result carry each once, as data.

#include <mutex>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/Mounts.h"

namespace quillar {

// One place a search or a run could not list, enter or read, and why: a disk that may not answer, a folder
// the account may not enter, a link that is not followed, any other error. What decides "nothing found" or
// "clean" is whether there are such places, never the words they are shown with.
struct LeftOutPlace {
    QString place; // where, as shown to the user ("~/Library/Caches/locked")
    QString why;   // why it was not looked at ("cannot be opened (Permission denied)")
    // The whole line when the search words it its own way ("Trash is not emptied: …"); empty for the
    // usual "<place> — not searched: <why>".
    QString text;

    // The line that names the place, its control characters made visible (VisibleText::display).
    QString line() const;

    bool operator==(const LeftOutPlace&) const = default;
};

// One analysis's (or run's) list of what it did not look at: each place once (with the reason it was first
// noted for), in the order first met. Safe to fill from several threads.
class LeftOutDisks {
public:
    LeftOutDisks() = default;
    // A list for one part of an analysis, which counts what that part left out: every place is passed on
    // to `outer` too (the list open before, which may be none), so the analysis still names each.
    explicit LeftOutDisks(LeftOutDisks* outer) : m_outer(outer) {}
    LeftOutDisks(const LeftOutDisks&) = delete;
    LeftOutDisks& operator=(const LeftOutDisks&) = delete;

    // The places so far, in the order first met.
    QList<LeftOutPlace> places() const;
    // Their lines, in the same order.
    QStringList lines() const;

    // Adds a place to this list, once (and to the outer list).
    void add(const LeftOutPlace& place);

    // Adds a finished line to the list open on this thread (see Scope), once; nothing when none is open.
    static void note(const QString& line);
    // Adds a place (its path, shown in the "~" form) left out and why, such as a folder the account may
    // not enter.
    static void note(const QString& path, const QString& why);
    // Adds a disk a walk kept off.
    static void note(const Mounts::Point& point);
    // The list open on this thread; null when none is. Threads that work for an analysis open it too.
    static LeftOutDisks* current();

    // "<where> — not searched: <why>", as the credentials search words it.
    static QString line(const QString& path, const QString& why);
    // The texts among the given ones (a search's own warnings) worded as such lines, in their order. Only
    // for a search that words its own warnings so; what an analysis or a run left out is in its data.
    static QStringList in(const QStringList& texts);
    // Why a disk mounted below a walk was kept off.
    static QString why(const Mounts::Point& point);
    // Why a folder a walk came to could not be opened or listed (errno), as its line says it.
    static QString whyUnreadable(int error, bool listing = false);
    // What a report's headline adds while places were left out: "1 place not searched", "2 places not
    // searched".
    static QString placesNotSearched(qsizetype places);

    // How many places a list names before it only counts the rest.
    static constexpr qsizetype kNamed = 5;
    // The lines that name the places, bounded: the first kNamed, then one line that counts the rest
    // ("…and 3 more places not searched").
    static QStringList namedLines(const QList<LeftOutPlace>& places);
    // The places in one line: the first one's line, then how many more ("<line> (and 2 more)").
    static QString firstAndCount(const QList<LeftOutPlace>& places);
    // Adds to `into` the places of `from` it does not hold yet (the same place with another reason included).
    static void merge(QList<LeftOutPlace>& into, const QList<LeftOutPlace>& from);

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
    LeftOutDisks* const m_outer = nullptr;
    mutable std::mutex m_mutex;
    QList<LeftOutPlace> m_places;
    QSet<QString> m_seen; // the places of m_places
};

} // namespace quillar
