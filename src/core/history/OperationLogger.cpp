#include "core/history/OperationLogger.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <sys/stat.h>

#include <QDir>
#include <QSet>

#include "core/history/HistoryCodec.h"
#include "core/model/Totals.h"
#include "platform/FileAside.h"
#include "platform/LocalLinks.h"
#include "platform/StandardFolders.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// How long a save waits for another Quillar process that is saving the same history.
constexpr std::chrono::milliseconds kLockWait{3000};
// How often a save works its records into a file that another program keeps changing before it gives up.
constexpr int kSaveAttempts = 5;

} // namespace

OperationLogger::OperationLogger(QString logFilePath, qint64 maxFileBytes)
    : m_path(std::move(logFilePath)), m_maxFileBytes(maxFileBytes), m_queue("com.quillar.logger")
{
    m_queue.sync([this] { load(); });
}

OperationLogger::~OperationLogger()
{
    flush();
}

std::shared_ptr<OperationLogger> OperationLogger::shared()
{
    // The holder's destructor runs at normal process exit, while the queue's thread still works, so a
    // run recorded just before the end still reaches the file even when others keep the store alive.
    struct Holder {
        std::shared_ptr<OperationLogger> logger;
        ~Holder() { logger->flush(); }
    };
    static Holder holder{
        std::make_shared<OperationLogger>(StandardFolders::shared()->applicationSupport() + u"/history.json"_s)};
    return holder.logger;
}

void OperationLogger::log(const MaintenanceTask& task, const TaskResult& result)
{
    HistoryEntry entry(task, result);
    m_queue.sync([this, &entry] { add(std::move(entry)); });
    m_queue.async([this] { save(); });
}

std::optional<QString> OperationLogger::record(HistoryEntry entry)
{
    return m_queue.sync([this, &entry] {
        add(std::move(entry));
        return save();
    });
}

std::optional<QString> OperationLogger::unsavedReason() const
{
    return m_queue.sync([this] { return m_unsavedReason; });
}

qsizetype OperationLogger::unsavedRuns() const
{
    return m_queue.sync([this] { return m_unsaved.size(); });
}

std::optional<QString> OperationLogger::unreadableReason() const
{
    return m_queue.sync([this] { return m_unreadable; });
}

std::optional<QString> OperationLogger::setAsideCopy() const
{
    return m_queue.sync([this] { return m_setAsideAs; });
}

void OperationLogger::setDamagedFileAside()
{
    m_queue.sync([this] {
        // A history that reads, or that may not be read, is left alone without even taking its lock.
        const auto keep = [this] {
            const Look now = look();
            if (now.entries) {
                m_unreadable.reset();
                return true;
            }
            return refusedReading(now);
        };
        if (keep())
            return;
        const UserFile::Lock lock(m_path + u".lock"_s, kLockWait);
        // Looked at again under the lock: another process may have saved it meanwhile. What fails here is
        // tried again, and said, by the next save.
        if (lock.isHeld() && !keep())
            setUnreadableFileAside();
    });
}

void OperationLogger::add(HistoryEntry entry)
{
    m_unsaved.prepend(entry);
    m_entries.prepend(std::move(entry));
    if (m_entries.size() > kMaxEntries)
        m_entries.resize(kMaxEntries);
    if (m_unsaved.size() > kMaxEntries)
        m_unsaved.resize(kMaxEntries);
}

QList<HistoryEntry> OperationLogger::getHistory(std::optional<qsizetype> limit) const
{
    return m_queue.sync([this, limit] {
        if (!limit)
            return m_entries;
        return m_entries.first(std::clamp<qsizetype>(*limit, 0, m_entries.size()));
    });
}

qint64 OperationLogger::totalSpaceRecovered() const
{
    return m_queue.sync([this] {
        qint64 total = 0;
        for (const HistoryEntry& entry : m_entries) {
            if (entry.success)
                total = Totals::add(total, entry.spaceRecovered);
        }
        return total;
    });
}

qint64 OperationLogger::totalTasksRun() const
{
    return m_queue.sync([this] { return static_cast<qint64>(m_entries.size()); });
}

std::optional<QDateTime> OperationLogger::lastMaintenanceDate() const
{
    return m_queue.sync([this]() -> std::optional<QDateTime> {
        if (m_entries.isEmpty())
            return std::nullopt;
        return m_entries.first().timestamp;
    });
}

void OperationLogger::clearHistory()
{
    m_queue.sync([this] {
        m_entries.clear();
        m_unsaved.clear();
        m_clearPending = true;
        save();
    });
}

void OperationLogger::flush()
{
    // Queued behind every pending save; a save that failed (a full disk) is tried once more here.
    m_queue.sync([this] { save(); });
}

void OperationLogger::load()
{
    // What is not a history is set aside by the first save, which reads the file again; reading alone
    // changes nothing on disk.
    Look now = look();
    if (now.entries)
        m_entries = std::move(*now.entries);
    else
        refusedReading(now);
    if (m_entries.size() > kMaxEntries)
        m_entries.resize(kMaxEntries);
}

std::optional<QList<HistoryEntry>> OperationLogger::storedEntries(const UserFile::Reading& reading)
{
    if (reading.isAbsent())
        return QList<HistoryEntry>();
    if (!reading.isRead() || reading.bytes.trimmed().isEmpty())
        return std::nullopt;
    return HistoryCodec::decode(reading.bytes);
}

OperationLogger::Look OperationLogger::look()
{
    Look now{UserFile::read(m_path, m_maxFileBytes)};
    now.entries = storedEntries(now.reading);
    const auto blank = [](const UserFile::Reading& reading) {
        return reading.isRead() && reading.bytes.trimmed().isEmpty();
    };
    const auto still = [this](const UserFile::Reading& reading) {
        return reading.isRead() && m_stillIdentity && *m_stillIdentity == reading.identity &&
               m_stillBytes == reading.bytes;
    };
    if (!now.entries && now.reading.isRead() && !still(now.reading)) {
        // Bytes that do not decode may be a save in place caught midway (a blank file: truncated, not written
        // yet): read again until they decode or have held still.
        std::optional<QList<HistoryEntry>> decoded;
        UserFile::Settled settled = UserFile::settle(
            std::move(now.reading), [this] { return UserFile::read(m_path, m_maxFileBytes); },
            [&decoded](const UserFile::Reading& next) {
                decoded = storedEntries(next);
                return decoded.has_value();
            },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
        now.reading = std::move(settled.reading);
        now.changing = settled.changing();
        switch (settled.outcome) {
        case UserFile::Settled::Outcome::Whole:
            now.entries = std::move(decoded);
            break;
        case UserFile::Settled::Outcome::HeldStill:
            m_stillBytes = now.reading.bytes;
            m_stillIdentity = now.reading.identity;
            break;
        case UserFile::Settled::Outcome::Gone:
            now.entries = storedEntries(now.reading);
            break;
        case UserFile::Settled::Outcome::Changing:
            break;
        }
    }
    // A blank file that held still holds nothing to keep.
    if (!now.entries && !now.changing && blank(now.reading))
        now.entries.emplace();
    return now;
}

bool OperationLogger::refusedReading(const Look& seen)
{
    const UserFile::Reading& reading = seen.reading;
    if (seen.changing) {
        m_unreadable = u"%1 cannot be read: another program kept changing it while Quillar waited for it to hold "
                       u"still"_s.arg(m_path);
        return true;
    }
    // A path onto a disk that may not answer (the file there, or a link here onto one) was not looked at, and
    // a link that leads to nothing may lead onto a disk not plugged in: each is named as such, never taken for
    // damage. The identity is kept for a regular file that could not be opened or read: it is the user's
    // history, which root's run under sudo may have left root's own.
    const bool refused = reading.far || reading.leadsNowhere ||
                         (!reading.isRead() && !reading.isAbsent() && S_ISREG(reading.identity.mode) &&
                          reading.identity.size <= m_maxFileBytes);
    if (refused)
        m_unreadable = u"%1 cannot be read: %2"_s.arg(m_path, reading.reason);
    return refused;
}

std::optional<QString> OperationLogger::setUnreadableFileAside()
{
    // The name itself is looked at once the mount table says it lies on a disk that answers: a history on one
    // that may not is never set aside nor written over.
    const LocalLinks::Reach name = LocalLinks::locate(m_path);
    if (!name.reached()) {
        if (!name.notChecked.isEmpty())
            return u"it lies on %1"_s.arg(name.notChecked);
        return name.error == ENOENT ? std::nullopt : std::optional<QString>(UserFile::errorText(name.error));
    }
    if (auto copy = FileAside::setAside(m_path)) {
        m_setAsideAs = std::move(copy);
        m_unreadable.reset();
        return std::nullopt;
    }
    return UserFile::errorText(errno);
}

QByteArray OperationLogger::encodeWithinBound(QList<HistoryEntry>& entries) const
{
    QByteArray bytes = HistoryCodec::encode(entries);
    if (bytes.size() <= m_maxFileBytes)
        return bytes;
    // Runs that logged very long lines: the oldest go, so that the next start can read the file back.
    qint64 size = 2; // the brackets
    qsizetype kept = 0;
    for (; kept < entries.size(); ++kept) {
        const qint64 entry = HistoryCodec::encode({entries[kept]}).size() - 2 + (kept > 0 ? 1 : 0);
        if (size + entry > m_maxFileBytes)
            break;
        size += entry;
    }
    entries.resize(kept);
    return HistoryCodec::encode(entries);
}

std::optional<QString> OperationLogger::save()
{
    if (m_unsaved.isEmpty() && !m_clearPending) {
        m_unsavedReason.reset();
        return std::nullopt; // the file already holds every record of ours
    }
    const auto fail = [this](const QString& reason) {
        m_unsavedReason = reason;
        return m_unsavedReason;
    };
    // Other Quillar processes record into the same file: each adds its records to the file as it is then,
    // under this lock, and never writes over records it did not read.
    const UserFile::Lock lock(m_path + u".lock"_s, kLockWait);
    if (!lock.isHeld())
        return fail(u"%1 cannot be written: %2"_s.arg(m_path, lock.error()));
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        Look now = look();
        if (!now.entries && refusedReading(now))
            return fail(*m_unreadable); // kept as it is, and our records with it, until it can be read
        UserFile::Reading reading = std::move(now.reading);
        std::optional<QList<HistoryEntry>> stored = std::move(now.entries);
        if (stored)
            m_unreadable.reset();
        if (!stored) {
            // Never replace a history we could not read: its records would be gone for good.
            const QString why = reading.isRead() ? u"it is damaged"_s : reading.reason;
            if (const auto notAside = setUnreadableFileAside())
                return fail(u"%1 cannot be read (%2) and cannot be set aside: %3"_s.arg(m_path, why, *notAside));
            reading = {};
            stored.emplace();
        }
        QList<HistoryEntry> entries = m_unsaved;
        if (!m_clearPending) {
            QSet<QUuid> ours;
            for (const HistoryEntry& entry : std::as_const(m_unsaved))
                ours.insert(entry.id);
            for (HistoryEntry& entry : *stored) {
                if (!ours.contains(entry.id))
                    entries.append(std::move(entry));
            }
        }
        if (entries.size() > kMaxEntries)
            entries.resize(kMaxEntries);
        // Whole or not at all: on a full disk the previous file stays, and our records are saved next time.
        const UserFile::Replacement done =
            UserFile::replace(m_path, UserFile::Basis::of(reading), encodeWithinBound(entries));
        if (done.written()) {
            m_entries = std::move(entries);
            m_unsaved.clear();
            m_clearPending = false;
            m_unsavedReason.reset();
            return std::nullopt;
        }
        if (!done.changed())
            return fail(u"%1 cannot be written: %2"_s.arg(m_path, done.error));
        // Another program saved the file meanwhile: the records are added to it as it is now.
    }
    return fail(u"%1 cannot be written: %2"_s.arg(m_path, UserFile::keptChangingText()));
}

} // namespace quillar
