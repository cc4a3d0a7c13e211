#include "core/history/OperationLogger.h"

#include <algorithm>
#include <cerrno>


#include <QDir>
#include <QFile>

#include "core/history/HistoryCodec.h"
#include "core/model/Totals.h"
#include "platform/FileAside.h"
#include "platform/LocalLinks.h"
#include "platform/StandardFolders.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar {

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
    m_queue.sync([this, &entry] {
        m_entries.prepend(std::move(entry));
        if (m_entries.size() > kMaxEntries)
            m_entries.resize(kMaxEntries);
        ++m_generation;
    });
    m_queue.async([this] { save(); });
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
        ++m_generation;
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
    const UserFile::Reading reading = UserFile::read(m_path, m_maxFileBytes);
    if (reading.isAbsent())
        return;
    if (!reading.isRead()) {
        m_fileUnreadable = true;
        return;
    }
    const QByteArray& bytes = reading.bytes;
    if (bytes.trimmed().isEmpty())
        return; // nothing in it to keep
    auto entries = HistoryCodec::decode(bytes);
    if (!entries) {
        m_fileUnreadable = true;
        return;
    }
    m_entries = std::move(*entries);
    if (m_entries.size() > kMaxEntries)
        m_entries.resize(kMaxEntries);
}

bool OperationLogger::setUnreadableFileAside()
{
    // The name itself is looked at, a dangling link kept aside as well, once the mount table says it lies
    // on a disk that answers: a history on one that may not is never set aside nor written over.
    const LocalLinks::Reach name = LocalLinks::locate(m_path);
    if (!name.reached())
        return name.notChecked.isEmpty() && name.error == ENOENT;
    return FileAside::setAside(m_path).has_value();
}

QByteArray OperationLogger::encodeWithinBound()
{
    QByteArray bytes = HistoryCodec::encode(m_entries);
    if (bytes.size() <= m_maxFileBytes)
        return bytes;
    // Runs that logged very long lines: the oldest go, so that the next start can read the file back.
    qint64 size = 2; // the brackets
    qsizetype kept = 0;
    for (; kept < m_entries.size(); ++kept) {
        const qint64 entry = HistoryCodec::encode({m_entries[kept]}).size() - 2 + (kept > 0 ? 1 : 0);
        if (size + entry > m_maxFileBytes)
            break;
        size += entry;
    }
    m_entries.resize(kept);
    return HistoryCodec::encode(m_entries);
}

void OperationLogger::save()
{
    if (m_savedGeneration == m_generation)
        return; // an earlier save already wrote this state
    if (m_fileUnreadable) {
        // Never replace a history we could not read: its records would be gone for good.
        if (!setUnreadableFileAside())
            return;
        m_fileUnreadable = false;
    }
    const quint64 generation = m_generation;
    // Whole or not at all: on a full disk the previous file stays, and this state is saved next time.
    if (!UserFile::write(m_path, encodeWithinBound()))
        m_savedGeneration = generation;
}

} // namespace quillar
