#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "core/concurrency/SerialQueue.h"
#include "core/model/HistoryEntry.h"
#include "core/model/MaintenanceTask.h"
#include "core/model/TaskResult.h"
#include "platform/UserFile.h"

namespace quillar {

// The record of task runs: entries newest first, at most 1000, kept in memory and mirrored to one
// JSON file. Every read and change runs on one serial queue, so it may be called from any thread;
// a read made right after log() already sees the new entry, while its save may still be pending.
class OperationLogger {
public:
    static constexpr qsizetype kMaxEntries = 1000;
    // The most a history file may hold, read or written. A record is about 300 bytes of fixed members
    // and a one-line summary, plus at most 200 log lines, most of them a path with a size ("Removed:
    // ~/Library/Caches/… (1.2 MB)", some 150 bytes): a full log comes to about 30 KB, and 1,000 runs that
    // all filled their logs to about 30 MB. Twice that leaves room for long paths, while a start never
    // reads an unbounded file into memory.
    static constexpr qint64 kMaxFileBytes = qint64(64) << 20;

    // A store mirrored to logFilePath; the first save makes its folder when missing (one that cannot
    // be made leaves the history in memory). An existing file is read at once. Every save reads the file again
    // and adds this process's records to it, under a lock file of its own (logFilePath + ".lock"), so that
    // records other processes saved meanwhile stay. A file that is not a history (damaged, too large, or not a
    // regular file at all) is set aside (logFilePath + ".corrupt-<time>") before a save would replace it, so its
    // bytes stay; a file that does not decode counts as damaged only once it has held still, as another
    // program may be saving it in place. A history file the user may not read (its owner or mode), one that is
    // or leads onto a disk that may not answer, and one another program keeps changing are neither set aside
    // nor replaced: records stay in memory until it can be read. maxFileBytes replaces kMaxFileBytes (tests).
    explicit OperationLogger(QString logFilePath, qint64 maxFileBytes = kMaxFileBytes);
    // Waits for every pending save, and tries once more a save that failed.
    ~OperationLogger();
    OperationLogger(const OperationLogger&) = delete;
    OperationLogger& operator=(const OperationLogger&) = delete;

    // The store of this user: history.json in the application's Application Support folder. Its
    // pending saves are finished when the process exits normally.
    static std::shared_ptr<OperationLogger> shared();

    const QString& logFilePath() const { return m_path; }

    // Records a finished run as the newest entry (the oldest go beyond 1000, or beyond what
    // the file's bound holds), then saves in the background. A save that fails leaves the file as it was
    // and the records in memory: the next save (the next log(), record(), clearHistory() or flush()) writes them.
    void log(const MaintenanceTask& task, const TaskResult& result);
    // Records the entry as log() does and saves at once: nothing once the file holds it, else why it could not
    // be saved (the record is kept, as after log()). Blocks while it saves: call it off the main thread.
    std::optional<QString> record(HistoryEntry entry);
    // Why records of this process are not in the file yet ("<path> cannot be written: <why>"); nothing once
    // the last save wrote them all.
    std::optional<QString> unsavedReason() const;
    // How many runs of this process are not in the file yet.
    qsizetype unsavedRuns() const;
    // Why the history file, there at the last look (the start or a save), could not be read: it may not be
    // read, or cannot be ("<path> cannot be read: <why>"). The history shown leaves out what it holds, and
    // nothing is saved over it. Nothing once a look read it.
    std::optional<QString> unreadableReason() const;
    // Where this store last set a damaged history aside; nothing while it set none aside.
    std::optional<QString> setAsideCopy() const;
    // Sets the history file aside now when it is damaged or not a history at all, rather than at the next
    // save, so that the user can be told where it went (setAsideCopy()). A file that reads, or that may not
    // be read, stays as it is. Blocks while it works: call it off the main thread.
    void setDamagedFileAside();
    // The newest `limit` entries (all without a limit), newest first.
    QList<HistoryEntry> getHistory(std::optional<qsizetype> limit = std::nullopt) const;
    // Bytes recovered by the successful runs; failed runs do not count, even when they freed space, nor
    // does a size recorded below zero. A total past the largest qint64 stays there (Totals::add).
    qint64 totalSpaceRecovered() const;
    // Every recorded run, successful or not.
    qint64 totalTasksRun() const;
    // The newest entry's time, if any.
    std::optional<QDateTime> lastMaintenanceDate() const;
    // Empties the history and returns once the file holds an empty array (or its write has failed).
    void clearHistory();
    // Returns once every change made so far is on disk (or its write has failed again): a change whose
    // save failed earlier is written now if it can be.
    void flush();

private:
    void load();
    void add(HistoryEntry entry);
    // Adds the records not yet saved to the file as it is now and writes it, under the history's own lock:
    // records another process saved meanwhile stay. Nothing, or why the records could not be saved.
    std::optional<QString> save();
    QByteArray encodeWithinBound(QList<HistoryEntry>& entries) const;
    // Sets a history file that is not a history aside; nothing when it was (or nothing is there), else why not.
    std::optional<QString> setUnreadableFileAside();
    // The file as it reads now, and its records.
    struct Look {
        UserFile::Reading reading;
        std::optional<QList<HistoryEntry>> entries; // nothing: it cannot be read, or is not a history
        bool changing = false; // it kept changing while it was read again: another program is saving it
    };
    // Reads the file; one that does not decode (or is blank) may be another program's save caught midway,
    // and is read again until it decodes or has held still (UserFile::settle). Only then is a blank file an
    // empty history, or one that does not decode damaged.
    Look look();
    // A reading's records: none for an absent file, nothing when it cannot be read, is blank or does not decode.
    static std::optional<QList<HistoryEntry>> storedEntries(const UserFile::Reading& reading);
    // A file that is the user's history all the same, never set aside nor written over: a regular file within
    // the bound that could not be opened or read (its owner or mode, an I/O error), a path onto a disk that
    // may not answer, or a file another program kept changing. Also notes the reason for unreadableReason().
    bool refusedReading(const Look& seen);

    const QString m_path;
    const qint64 m_maxFileBytes;
    QList<HistoryEntry> m_entries; // what this process shows: the file as last read or written, and ours
    QList<HistoryEntry> m_unsaved; // records of this process not in the file yet, newest first
    bool m_clearPending = false;   // a clearing of the history not written yet
    std::optional<QString> m_unsavedReason;
    std::optional<QString> m_unreadable; // why the file could not be read at the last look
    std::optional<QString> m_setAsideAs; // the copy a damaged history was last set aside as
    // The last bytes that did not decode yet held still, and the file's identity then: found again, they
    // are not waited on again.
    QByteArray m_stillBytes;
    std::optional<UserFile::Identity> m_stillIdentity;
    // Declared last so that it is destroyed first: its thread finishes the pending saves while the
    // members above are still alive.
    mutable SerialQueue m_queue;
};

} // namespace quillar
