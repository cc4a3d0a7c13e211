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

// The value a property shows for what is stored now, with the lower bounds applied where it is read.
QVariant propertyValue(const Defaults& d, Setting setting)
{
    switch (setting) {
    case Setting::CacheAgeDays:
        return integerSetting(d, setting);
    case Setting::ConfirmSafeTasks:
    case Setting::TrashInsteadOfDelete:
        return boolSetting(d, setting);
    case Setting::ExcludedPaths:
        return textListSetting(d, setting);
    case Setting::RefreshMinutes:
        return std::max(integerSetting(d, setting), AppSettings::kMinRefreshMinutes);
    case Setting::LargeFileMinMB:
        return std::max(integerSetting(d, setting), AppSettings::kMinLargeFileMB);
    case Setting::OldDownloadsDays:
        return std::max(integerSetting(d, setting), AppSettings::kMinOldDownloadsDays);
    }
    return {};
}

// Why the never-touch list is unknown although the file was read: the damaged file did not yield it, or
// it holds something that is not a list of folders.
std::optional<QString> neverTouchListProblem(const Defaults& defaults)
{
    const QString& key = definition(Setting::ExcludedPaths).key;
    if (const auto damage = defaults.damage(); damage && damage->missing.contains(key))
        return u"Quillar could not read the folders you asked never to touch from its settings file %1 (a copy of "
               u"the file is kept as %2), so nothing is removed or moved until you save that list again in "
               u"Settings."_s.arg(damage->path, damage->keptAs);
    if (const QVariant stored = defaults.value(key); stored.isValid() && !toTextList(stored))
        return u"The folders you asked never to touch are stored in %1 as something other than a list of folders, "
               u"so nothing is removed or moved until you save that list again in Settings."_s.arg(
                   defaults.location().isEmpty() ? u"the settings"_s : defaults.location());
    return std::nullopt;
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
    m_cacheAgeDays = propertyValue(d, Setting::CacheAgeDays).toInt();
    m_confirmSafeTasks = propertyValue(d, Setting::ConfirmSafeTasks).toBool();
    m_trashInsteadOfDelete = propertyValue(d, Setting::TrashInsteadOfDelete).toBool();
    m_excludedPaths = propertyValue(d, Setting::ExcludedPaths).toStringList();
    m_refreshMinutes = propertyValue(d, Setting::RefreshMinutes).toInt();
    m_largeFileMinMB = propertyValue(d, Setting::LargeFileMinMB).toInt();
    m_oldDownloadsDays = propertyValue(d, Setting::OldDownloadsDays).toInt();
}

AppSettings::~AppSettings() = default;

void AppSettings::registerDefaults(Defaults& defaults)
{
    QVariantMap values;
    for (const Definition& row : settingTable())
        values.insert(row.key, row.fallback);
    defaults.registerDefaults(values);
    // A damaged file that loses the never-touch list must not pass for one that holds none.
    defaults.requireKey(definition(Setting::ExcludedPaths).key);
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
    if (const auto damage = defaults.damage()) {
        QString notice = u"Part of Quillar's settings file %1 could not be read; a copy of the whole file is kept as "
                         u"%2. Every setting that could be read is in effect."_s.arg(damage->path, damage->keptAs);
        if (const auto problem = neverTouchListProblem(defaults))
            notice += u' ' + *problem;
        return notice;
    }
    if (const auto problem = neverTouchListProblem(defaults))
        return problem;
    return std::nullopt;
}

std::optional<QString> AppSettings::removalBlocker()
{
    return removalBlocker(*Defaults::shared());
}

std::optional<QString> AppSettings::removalBlocker(const Defaults& defaults)
{
    if (const auto failure = defaults.readFailure())
        return u"Quillar cannot read its settings file %1: %2. The folders you asked never to touch are unknown, "
               u"so nothing is removed or moved until it can."_s.arg(failure->path, failure->reason);
    return neverTouchListProblem(defaults);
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
    // A list that could not be read is saved even when it looks unchanged: saving it is how the user
    // lets removals go ahead again.
    const bool listUnknown = Setting(setting) == Setting::ExcludedPaths && neverTouchListProblem(*m_defaults);
    if (member == value && !listUnknown)
        return;
    const Defaults::WriteOutcome outcome =
        m_defaults->setValue(definition(Setting(setting)).key, QVariant::fromValue(value));
    if (outcome) {
        member = value;
        emit(this->*changed)(value);
        return;
    }
    const QString where = m_defaults->location();
    const QString reason = outcome.failure.value_or(QString());
    if (const auto failure = m_defaults->readFailure())
        emit saveFailed(u"Your change could not be saved: Quillar cannot read its settings file %1: %2."_s.arg(
            failure->path, failure->reason));
    else if (where.isEmpty())
        emit saveFailed(u"Your change could not be saved: %1."_s.arg(reason));
    else
        emit saveFailed(u"Your change could not be saved to %1: %2."_s.arg(where, reason));
    // What is shown goes back to what the file holds.
    member = propertyValue(*m_defaults, Setting(setting)).template value<T>();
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
