#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>

namespace quillar {

// What every reading of the settings taken for one run held: the never-touch entries of each and the first
// blocker any of them saw. While one is open on a thread, every snapshot and removal blocker asked there
// answers with all of it, so a later reading that finds the file emptied, gone or without its list (another
// program saving it meanwhile) never removes what an earlier reading of the run protected, and a blocker
// once seen blocks the run's removals. The engine makes one per run, from its analysis to its removals.
class RunReadings {
public:
    RunReadings() = default;
    RunReadings(const RunReadings&) = delete;
    RunReadings& operator=(const RunReadings&) = delete;

    // A memory for a run that goes ahead on an analysis: it starts with what the analysis's readings held.
    static std::shared_ptr<RunReadings> following(const std::shared_ptr<const RunReadings>& earlier);

    // Adds one reading's never-touch entries (as stored) and gives back every entry held so far: the
    // reading's own first, in their order, then those only earlier readings held.
    QStringList mergeEntries(const QStringList& entries);
    // Adds one reading's blocker and gives back the one in effect for the run: its own, else an earlier one.
    std::optional<QString> mergeBlocker(const std::optional<QString>& blocker);

    QStringList entries() const;
    std::optional<QString> blocker() const;

    // The memory open on this thread; null when none is.
    static RunReadings* current();

    // Opens a memory on this thread until the scope ends (the one open before comes back then). Threads
    // that work for a run open its memory too.
    class Scope {
    public:
        explicit Scope(RunReadings* readings);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RunReadings* m_previous;
    };

private:
    mutable std::mutex m_mutex;
    QStringList m_entries;
    QSet<QString> m_held; // m_entries, for a merge that costs steps of the entries merged, not their square
    std::optional<QString> m_blocker;
};

} // namespace quillar
