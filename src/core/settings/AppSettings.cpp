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

std::optional<QString> AppSettings::fileNotice() const
{
    return fileNotice(*m_defaults);
}

std::optional<QString> AppSettings::fileNotice(const Defaults& defaults)
{
    if (const auto failure = defaults.readFailure())
        return u"Quillar cannot read its settings file %1: %2. Until it can, the default settings are shown, no "
               u"change is saved, and no cleanup removes or moves anything, as the folders you asked never to "
               u"touch are unknown."_s.arg(failure->path, failure->reason);
    if (const auto aside = defaults.setAside())
        return u"Quillar could not understand its settings file and kept it as %1. The default settings and an "
               u"empty never-touch list are in effect, in a fresh settings file at %2."_s.arg(aside->keptAs,
                                                                                              aside->path);
    return std::nullopt;
}

std::optional<QString> AppSettings::removalBlocker()
{
    return removalBlocker(*Defaults::shared());
}

std::optional<QString> AppSettings::removalBlocker(const Defaults& defaults)
{
    const auto failure = defaults.readFailure();
    if (!failure)
        return std::nullopt;
    return u"Quillar cannot read its settings file %1: %2. The folders you asked never to touch are unknown, so "
           u"nothing is removed or moved until it can."_s.arg(failure->path, failure->reason);
}

AppSettings::Snapshot AppSettings::snapshot()
{
    return snapshot(*Defaults::shared());
}

AppSettings::Snapshot AppSettings::snapshot(const Defaults& defaults)
{
    Snapshot s;
    s.removalBlocker = removalBlocker(defaults);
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

template <typename T, typename Signal> void AppSettings::store(T& member, const T& value, int setting, Signal changed)
{
    if (member == value)
        return;
    if (m_defaults->setValue(definition(Setting(setting)).key, QVariant::fromValue(value))) {
        member = value;
        emit(this->*changed)(value);
        return;
    }
    const QString where = m_defaults->location();
    if (const auto failure = m_defaults->readFailure())
        emit saveFailed(u"Your change could not be saved: Quillar cannot read its settings file %1: %2."_s.arg(
            failure->path, failure->reason));
    else
        emit saveFailed(where.isEmpty() ? u"Your change could not be saved."_s
                                        : u"Your change could not be saved to %1."_s.arg(where));
    emit(this->*changed)(member);
}

void AppSettings::setCacheAgeDays(int days)
{
    store(m_cacheAgeDays, days, int(Setting::CacheAgeDays), &AppSettings::cacheAgeDaysChanged);
}

void AppSettings::setConfirmSafeTasks(bool confirm)
{
    store(m_confirmSafeTasks, confirm, int(Setting::ConfirmSafeTasks), &AppSettings::confirmSafeTasksChanged);
}

void AppSettings::setTrashInsteadOfDelete(bool trash)
{
    store(m_trashInsteadOfDelete, trash, int(Setting::TrashInsteadOfDelete), &AppSettings::trashInsteadOfDeleteChanged);
}

void AppSettings::setExcludedPaths(const QStringList& paths)
{
    store(m_excludedPaths, paths, int(Setting::ExcludedPaths), &AppSettings::excludedPathsChanged);
}

void AppSettings::setRefreshMinutes(int minutes)
{
    store(m_refreshMinutes, minutes, int(Setting::RefreshMinutes), &AppSettings::refreshMinutesChanged);
}

void AppSettings::setLargeFileMinMB(int megabytes)
{
    store(m_largeFileMinMB, megabytes, int(Setting::LargeFileMinMB), &AppSettings::largeFileMinMBChanged);
}

void AppSettings::setOldDownloadsDays(int days)
{
    store(m_oldDownloadsDays, days, int(Setting::OldDownloadsDays), &AppSettings::oldDownloadsDaysChanged);
}

} // namespace quillar
