#include "core/settings/AppSettings.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>

#include <QCoreApplication>
#include <QThread>
#include <QVariant>

#include "platform/Defaults.h"
#include "platform/PathUtil.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

enum class Setting {
    CacheAgeDays,
    ConfirmSafeTasks,
    TrashInsteadOfDelete,
    ExcludedPaths,
    RefreshMinutes,
    LargeFileMinMB,
    OldDownloadsDays,
};

enum class StoredType {
    Integer,
    Boolean,
    TextList,
};

struct Definition {
    Setting setting;
    QString key;
    StoredType type;
    QVariant fallback; // the registered default, also used when nothing readable is stored
};

// Every setting: its key in the defaults, the type it is stored as, and its default. Rows follow the
// order of Setting.
const std::array<Definition, 7>& settingTable()
{
    static const std::array<Definition, 7> table = {{
        {Setting::CacheAgeDays, u"cacheAgeDays"_s, StoredType::Integer, AppSettings::kDefaultCacheAgeDays},
        {Setting::ConfirmSafeTasks, u"confirmSafeTasks"_s, StoredType::Boolean, AppSettings::kDefaultConfirmSafeTasks},
        {Setting::TrashInsteadOfDelete, u"trashInsteadOfDelete"_s, StoredType::Boolean,
         AppSettings::kDefaultTrashInsteadOfDelete},
        {Setting::ExcludedPaths, u"excludedPaths"_s, StoredType::TextList, QStringList()},
        {Setting::RefreshMinutes, u"refreshMinutes"_s, StoredType::Integer, AppSettings::kDefaultRefreshMinutes},
        {Setting::LargeFileMinMB, u"largeFileMinMB"_s, StoredType::Integer, AppSettings::kDefaultLargeFileMinMB},
        {Setting::OldDownloadsDays, u"oldDownloadsDays"_s, StoredType::Integer, AppSettings::kDefaultOldDownloadsDays},
    }};
    return table;
}

const Definition& definition(Setting setting)
{
    const Definition& row = settingTable()[static_cast<std::size_t>(setting)];
    Q_ASSERT(row.setting == setting);
    return row;
}

int saturatedInt(double value)
{
    return static_cast<int>(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
}

// Stored values come back in several shapes: typed from the in-memory domain, as text from the INI
// file ("7", "true"). Anything that is not a number is unreadable rather than zero.
std::optional<int> toInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return static_cast<int>(std::clamp<qlonglong>(value.toLongLong(), INT_MIN, INT_MAX));
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return static_cast<int>(std::min<qulonglong>(value.toULongLong(), INT_MAX));
    case QMetaType::Float:
    case QMetaType::Double: {
        const double number = value.toDouble();
        return std::isfinite(number) ? std::optional<int>(saturatedInt(number)) : std::nullopt;
    }
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qlonglong whole = text.toLongLong(&ok);
        if (ok)
            return static_cast<int>(std::clamp<qlonglong>(whole, INT_MIN, INT_MAX));
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number))
            return saturatedInt(number);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> toBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"yes")
            return true;
        if (text == u"false" || text == u"no")
            return false;
    }
    if (const auto number = toInteger(value))
        return *number != 0;
    return std::nullopt;
}

// The INI store writes a one-element list as a plain string, so a string is a list of one. A list
// that mixes texts with other values keeps its texts: dropping the whole never-touch list over one
// bad element would silently lift every protection.
std::optional<QStringList> toTextList(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QVariantList: {
        QStringList texts;
        const QVariantList items = value.toList();
        for (const QVariant& item : items) {
            if (item.typeId() == QMetaType::QString)
                texts.append(item.toString());
        }
        return texts;
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        return text.isEmpty() ? QStringList() : QStringList{text};
    }
    default:
        return std::nullopt;
    }
}

int integerSetting(const Defaults& defaults, Setting setting)
{
    const Definition& row = definition(setting);
    Q_ASSERT(row.type == StoredType::Integer);
    return toInteger(defaults.value(row.key)).value_or(row.fallback.toInt());
}

bool boolSetting(const Defaults& defaults, Setting setting)
{
    const Definition& row = definition(setting);
    Q_ASSERT(row.type == StoredType::Boolean);
    return toBool(defaults.value(row.key)).value_or(row.fallback.toBool());
}

QStringList textListSetting(const Defaults& defaults, Setting setting)
{
    const Definition& row = definition(setting);
    Q_ASSERT(row.type == StoredType::TextList);
    return toTextList(defaults.value(row.key)).value_or(row.fallback.toStringList());
}

// Stores a changed value under its key; false when the value did not change.
template <typename T> bool writeThrough(Defaults& defaults, T& member, const T& value, Setting setting)
{
    if (member == value)
        return false;
    member = value;
    defaults.setValue(definition(setting).key, QVariant::fromValue(value));
    return true;
}

} // namespace

AppSettings& AppSettings::shared()
{
    // Never destroyed: it outlives every window and worker of the process.
    static AppSettings* const instance = [] {
        auto* settings = new AppSettings(Defaults::shared());
        if (auto* app = QCoreApplication::instance(); app && settings->thread() != app->thread())
            settings->moveToThread(app->thread());
        return settings;
    }();
    return *instance;
}

AppSettings::AppSettings(std::shared_ptr<Defaults> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    registerDefaults(*m_defaults);
    const Defaults& d = *m_defaults;
    m_cacheAgeDays = integerSetting(d, Setting::CacheAgeDays);
    m_confirmSafeTasks = boolSetting(d, Setting::ConfirmSafeTasks);
    m_trashInsteadOfDelete = boolSetting(d, Setting::TrashInsteadOfDelete);
    m_excludedPaths = textListSetting(d, Setting::ExcludedPaths);
    m_refreshMinutes = std::max(integerSetting(d, Setting::RefreshMinutes), kMinRefreshMinutes);
    m_largeFileMinMB = std::max(integerSetting(d, Setting::LargeFileMinMB), kMinLargeFileMB);
    m_oldDownloadsDays = std::max(integerSetting(d, Setting::OldDownloadsDays), kMinOldDownloadsDays);
}

AppSettings::~AppSettings() = default;

void AppSettings::registerDefaults(Defaults& defaults)
{
    QVariantMap values;
    for (const Definition& row : settingTable())
        values.insert(row.key, row.fallback);
    defaults.registerDefaults(values);
}

AppSettings::Snapshot AppSettings::snapshot()
{
    return snapshot(*Defaults::shared());
}

AppSettings::Snapshot AppSettings::snapshot(const Defaults& defaults)
{
    Snapshot s;
    s.cacheAgeDays = integerSetting(defaults, Setting::CacheAgeDays);
    s.trashInsteadOfDelete = boolSetting(defaults, Setting::TrashInsteadOfDelete);
    const QStringList entries = textListSetting(defaults, Setting::ExcludedPaths);
    for (const QString& entry : entries) {
        // An empty entry names no folder; made canonical it would become the current folder.
        if (!entry.isEmpty())
            s.excludedPaths.append(Snapshot::canonical(PathUtil::expand(entry)));
    }
    s.largeFileMinBytes =
        qint64(std::max(integerSetting(defaults, Setting::LargeFileMinMB), kMinLargeFileMB)) * kBytesPerMB;
    s.oldDownloadsDays = std::max(integerSetting(defaults, Setting::OldDownloadsDays), kMinOldDownloadsDays);
    return s;
}

void AppSettings::setCacheAgeDays(int days)
{
    if (writeThrough(*m_defaults, m_cacheAgeDays, days, Setting::CacheAgeDays))
        emit cacheAgeDaysChanged(days);
}

void AppSettings::setConfirmSafeTasks(bool confirm)
{
    if (writeThrough(*m_defaults, m_confirmSafeTasks, confirm, Setting::ConfirmSafeTasks))
        emit confirmSafeTasksChanged(confirm);
}

void AppSettings::setTrashInsteadOfDelete(bool trash)
{
    if (writeThrough(*m_defaults, m_trashInsteadOfDelete, trash, Setting::TrashInsteadOfDelete))
        emit trashInsteadOfDeleteChanged(trash);
}

void AppSettings::setExcludedPaths(const QStringList& paths)
{
    if (writeThrough(*m_defaults, m_excludedPaths, paths, Setting::ExcludedPaths))
        emit excludedPathsChanged(paths);
}

void AppSettings::setRefreshMinutes(int minutes)
{
    if (writeThrough(*m_defaults, m_refreshMinutes, minutes, Setting::RefreshMinutes))
        emit refreshMinutesChanged(minutes);
}

void AppSettings::setLargeFileMinMB(int megabytes)
{
    if (writeThrough(*m_defaults, m_largeFileMinMB, megabytes, Setting::LargeFileMinMB))
        emit largeFileMinMBChanged(megabytes);
}

void AppSettings::setOldDownloadsDays(int days)
{
    if (writeThrough(*m_defaults, m_oldDownloadsDays, days, Setting::OldDownloadsDays))
        emit oldDownloadsDaysChanged(days);
}

} // namespace quillar
