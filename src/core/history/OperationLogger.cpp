#include "core/history/OperationLogger.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/history/HistoryCodec.h"
#include "core/model/Totals.h"
#include "platform/FileAside.h"
#include "platform/StandardFolders.h"

using namespace Qt::StringLiterals;

namespace quillar {

OperationLogger::OperationLogger(QString logFilePath) : m_path(std::move(logFilePath)), m_queue("com.quillar.logger")
{
    // A folder that cannot be made leaves the history in memory for this process.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_queue.sync([this] { load(); });
}

OperationLogger::~OperationLogger()
{
    m_queue.drain();
}

std::shared_ptr<OperationLogger> OperationLogger::shared()
{
    // The holder's destructor runs at normal process exit, while the queue's thread still works, so a
    // run recorded just before the end still reaches the file even when others keep the store alive.
    struct Holder {
        std::shared_ptr<OperationLogger> logger;
        ~Holder() { logger->flush(); }
    };
    static Holder holder{std::make_shared<OperationLogger>(
        QDir(StandardFolders::shared()->applicationSupport()).filePath(u"history.json"_s))};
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
    m_queue.drain();
}

void OperationLogger::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_fileUnreadable = true;
        return;
    }
    const QByteArray bytes = file.readAll();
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
    if (!QFileInfo::exists(m_path))
        return true;
    return FileAside::setAside(m_path).has_value();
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
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray bytes = HistoryCodec::encode(m_entries);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    if (file.commit())
        m_savedGeneration = generation;
}

} // namespace quillar
