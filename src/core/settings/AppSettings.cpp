#include "core/settings/AppSettings.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <type_traits>

#include <QCoreApplication>
#include <QThread>
#include <QVariant>

#include "core/settings/CanonicalPaths.h"
#include "core/settings/RunReadings.h"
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

using Reading = Defaults::Reading;

int integerSetting(const Reading& now, Setting setting)
{
    const Definition& row = definition(setting);
    Q_ASSERT(row.type == StoredType::Integer);
    return toInteger(now.value(row.key)).value_or(row.fallback.toInt());
}

bool boolSetting(const Reading& now, Setting setting)
{
    const Definition& row = definition(setting);
    Q_ASSERT(row.type == StoredType::Boolean);
    return toBool(now.value(row.key)).value_or(row.fallback.toBool());
}

QStringList textListSetting(const Reading& now, Setting setting)
{
    const Definition& row = definition(setting);
    Q_ASSERT(row.type == StoredType::TextList);
    return toTextList(now.value(row.key)).value_or(row.fallback.toStringList());
}

// The value a property shows for what is stored now, with the lower bounds applied where it is read.
QVariant propertyValue(const Reading& now, Setting setting)
{
    switch (setting) {
    case Setting::CacheAgeDays:
        return integerSetting(now, setting);
    case Setting::ConfirmSafeTasks:
    case Setting::TrashInsteadOfDelete:
        return boolSetting(now, setting);
    case Setting::ExcludedPaths:
        return textListSetting(now, setting);
    case Setting::RefreshMinutes:
        return std::max(integerSetting(now, setting), AppSettings::kMinRefreshMinutes);
    case Setting::LargeFileMinMB:
        return std::max(integerSetting(now, setting), AppSettings::kMinLargeFileMB);
    case Setting::OldDownloadsDays:
        return std::max(integerSetting(now, setting), AppSettings::kMinOldDownloadsDays);
    }
    return {};
}

// One reading of every setting's key: the values, the failure and the damage of the same moment.
Reading readingOf(const Defaults& defaults)
{
    QStringList keys;
    for (const Definition& row : settingTable())
        keys.append(row.key);
    return defaults.reading(keys);
}

// How the user is told of a file none of whose bytes can be trusted: what it is, why that is not what it seems,
// and what lets removals go ahead again.
struct UntrustedWords {
    QString state;
    QString blockerCause;
    QString noticeCause;
    QString until;
};

std::optional<UntrustedWords> untrustedWords(Defaults::Untrusted untrusted)
{
    const QString saveList = u"you save that list again in Settings"_s;
    switch (untrusted) {
    case Defaults::Untrusted::Empty:
        return UntrustedWords{u"is empty"_s, u"though Quillar never saves it empty"_s,
                              u"another program may have emptied it, as Quillar never saves it empty"_s, saveList};
    case Defaults::Untrusted::NoSetting:
        return UntrustedWords{u"holds no setting"_s, u"though Quillar never saves it without one"_s,
                              u"another program may have emptied it, as Quillar never saves it without one"_s,
                              saveList};
    case Defaults::Untrusted::Changing:
        return UntrustedWords{u"kept changing while Quillar read it"_s, u"as another program is still saving it"_s,
                              u"another program is still saving it"_s, u"the file holds still"_s};
    case Defaults::Untrusted::No:
        break;
    }
    return std::nullopt;
}

// Why the never-touch list is unknown although the file was read: the damaged file did not yield it, or
// it holds something that is not a list of folders.
std::optional<QString> neverTouchListProblem(const Reading& now)
{
    const QString& key = definition(Setting::ExcludedPaths).key;
    if (const auto& damage = now.damage; damage && damage->missing.contains(key)) {
        if (const auto words = untrustedWords(damage->untrusted))
            return u"Quillar's settings file %1 %2, %3, so the folders you asked never to touch are unknown: nothing "
                   u"is removed or moved until %4."_s.arg(damage->path, words->state, words->blockerCause, words->until);
    }
    if (const auto& damage = now.damage; damage && damage->missing.contains(key)) {
        const QString copy = damage->keptAs.isEmpty()
                                 ? u"no copy of the file could be kept beside it: %1"_s.arg(damage->copyError)
                                 : u"a copy of the file is kept as %1"_s.arg(damage->keptAs);
        return u"Quillar could not read the folders you asked never to touch from its settings file %1 (%2), so "
               u"nothing is removed or moved until you save that list again in Settings."_s.arg(damage->path, copy);
    }
    if (const QVariant stored = now.value(key); stored.isValid() && !toTextList(stored))
        return u"The folders you asked never to touch are stored in %1 as something other than a list of folders, "
               u"so nothing is removed or moved until you save that list again in Settings."_s.arg(
                   now.location.isEmpty() ? u"the settings"_s : now.location);
    return std::nullopt;
}

std::optional<QString> blockerOf(const Reading& now)
{
    if (const auto& failure = now.failure)
        return u"Quillar cannot read its settings file %1: %2. The folders you asked never to touch are unknown, "
               u"so nothing is removed or moved until it can."_s.arg(failure->path, failure->reason);
    return neverTouchListProblem(now);
}

std::optional<QString> noticeOf(const Reading& now)
{
    if (const auto& failure = now.failure)
        return u"Quillar cannot read its settings file %1: %2. Until it can, the default settings are shown, no "
               u"change is saved, and no cleanup removes or moves anything, as the folders you asked never to "
               u"touch are unknown."_s.arg(failure->path, failure->reason);
    if (const auto& damage = now.damage; damage && damage->untrusted != Defaults::Untrusted::No) {
        const auto words = untrustedWords(damage->untrusted);
        return u"Quillar's settings file %1 %2: %3. The default settings are shown; the folders you asked never to "
               u"touch are unknown, so nothing is removed or moved and no %4change is saved until %5."_s.arg(
                   damage->path, words->state, words->noticeCause,
                   damage->untrusted == Defaults::Untrusted::Changing ? QString() : u"other "_s, words->until);
    }
    if (const auto& damage = now.damage) {
        QString notice =
            damage->keptAs.isEmpty()
                ? u"Part of Quillar's settings file %1 could not be read, and no copy of the file could be kept beside "
                  u"it: %2. Every setting that could be read is in effect; no change is saved until a copy can be "
                  u"kept."_s.arg(damage->path, damage->copyError)
                : u"Part of Quillar's settings file %1 could not be read; a copy of the whole file is kept as %2. "
                  u"Every setting that could be read is in effect."_s.arg(damage->path, damage->keptAs);
        if (const auto problem = neverTouchListProblem(now))
            notice += u' ' + *problem;
        return notice;
    }
    return neverTouchListProblem(now);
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
    const Reading now = readingOf(*m_defaults);
    m_cacheAgeDays = propertyValue(now, Setting::CacheAgeDays).toInt();
    m_confirmSafeTasks = propertyValue(now, Setting::ConfirmSafeTasks).toBool();
    m_trashInsteadOfDelete = propertyValue(now, Setting::TrashInsteadOfDelete).toBool();
    m_excludedPaths = propertyValue(now, Setting::ExcludedPaths).toStringList();
    m_refreshMinutes = propertyValue(now, Setting::RefreshMinutes).toInt();
    m_largeFileMinMB = propertyValue(now, Setting::LargeFileMinMB).toInt();
    m_oldDownloadsDays = propertyValue(now, Setting::OldDownloadsDays).toInt();
    m_fileNotice = noticeOf(now);
    m_shownNotice = notice().value_or(QString());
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
    return noticeOf(readingOf(defaults));
}

std::optional<QString> AppSettings::notice() const
{
    if (m_saveFailure && m_fileNotice)
        return m_saveFailure->message + u"\n\n"_s + *m_fileNotice;
    return m_saveFailure ? std::optional(m_saveFailure->message) : m_fileNotice;
}

void AppSettings::setSaveFailure(std::optional<SaveFailure> failure)
{
    if (failure == m_saveFailure)
        return;
    m_saveFailure = std::move(failure);
    emit saveFailureChanged();
}

void AppSettings::takeFileNotice(const Reading& now)
{
    m_fileNotice = noticeOf(now);
    // A refusal a look can see is said only while a look still sees one.
    if (m_saveFailure && m_saveFailure->seenByLooking && !m_defaults->writeRefusal())
        setSaveFailure(std::nullopt);
    const QString shown = notice().value_or(QString());
    if (shown == m_shownNotice)
        return;
    m_shownNotice = shown;
    emit noticeChanged(shown);
}

std::optional<QString> AppSettings::removalBlocker()
{
    return removalBlocker(*Defaults::shared());
}

std::optional<QString> AppSettings::removalBlocker(const Defaults& defaults)
{
    const Reading now = readingOf(defaults);
    const std::optional<QString> blocker = blockerOf(now);
    // This reading counts for the run open on this thread, whose earlier blockers block it still.
    if (RunReadings* const run = RunReadings::current()) {
        run->mergeEntries(textListSetting(now, Setting::ExcludedPaths));
        return run->mergeBlocker(blocker);
    }
    return blocker;
}

AppSettings::Snapshot AppSettings::snapshot()
{
    return snapshot(*Defaults::shared());
}

AppSettings::Snapshot AppSettings::snapshot(const Defaults& defaults)
{
    // One reading answers every question: a file that turns unreadable between two of them can never
    // give a removal the default (empty) list without its blocker.
    const Reading now = readingOf(defaults);
    Snapshot s;
    s.removalBlocker = blockerOf(now);
    s.cacheAgeDays = integerSetting(now, Setting::CacheAgeDays);
    s.trashInsteadOfDelete = boolSetting(now, Setting::TrashInsteadOfDelete);
    QStringList entries = textListSetting(now, Setting::ExcludedPaths);
    // Within a run, what any of its readings protected stays protected, whatever this one found.
    if (RunReadings* const run = RunReadings::current()) {
        entries = run->mergeEntries(entries);
        s.removalBlocker = run->mergeBlocker(s.removalBlocker);
    }
    QStringList expanded;
    expanded.reserve(entries.size());
    for (const QString& entry : entries) {
        // An empty entry names no folder; made canonical it would become the current folder.
        if (!entry.isEmpty())
            expanded.append(PathUtil::expand(entry));
    }
    s.excludedPaths = canonicalPaths(expanded);
    // Made once here, the index travels with every copy of the snapshot to the threads that test paths.
    s.entryIndex.indexOf(s.excludedPaths);
    s.largeFileMinBytes = qint64(std::max(integerSetting(now, Setting::LargeFileMinMB), kMinLargeFileMB)) * kBytesPerMB;
    s.oldDownloadsDays = std::max(integerSetting(now, Setting::OldDownloadsDays), kMinOldDownloadsDays);
    return s;
}

void AppSettings::reload()
{
    const Reading now = readingOf(*m_defaults);
    const auto take = [&now](auto& member, Setting setting, auto changed, auto* self) {
        using T = std::remove_reference_t<decltype(member)>;
        const T value = propertyValue(now, setting).template value<T>();
        if (member == value)
            return;
        member = value;
        emit(self->*changed)(value);
    };
    take(m_cacheAgeDays, Setting::CacheAgeDays, &AppSettings::cacheAgeDaysChanged, this);
    take(m_confirmSafeTasks, Setting::ConfirmSafeTasks, &AppSettings::confirmSafeTasksChanged, this);
    take(m_trashInsteadOfDelete, Setting::TrashInsteadOfDelete, &AppSettings::trashInsteadOfDeleteChanged, this);
    take(m_excludedPaths, Setting::ExcludedPaths, &AppSettings::excludedPathsChanged, this);
    take(m_refreshMinutes, Setting::RefreshMinutes, &AppSettings::refreshMinutesChanged, this);
    take(m_largeFileMinMB, Setting::LargeFileMinMB, &AppSettings::largeFileMinMBChanged, this);
    take(m_oldDownloadsDays, Setting::OldDownloadsDays, &AppSettings::oldDownloadsDaysChanged, this);
    takeFileNotice(now);
}

void AppSettings::editExcludedPaths(const std::function<QStringList(const QStringList&)>& edit)
{
    const Setting setting = Setting::ExcludedPaths;
    bool saving = false;
    const Defaults::WriteOutcome outcome =
        m_defaults->edit(definition(setting).key, [&](const Reading& now) -> std::optional<QVariant> {
            const QStringList current = textListSetting(now, setting);
            const QStringList edited = edit(current);
            // A list that could not be read is saved even when it looks unchanged: saving it is how the
            // user lets removals go ahead again.
            saving = edited != current || neverTouchListProblem(now);
            if (!saving)
                return std::nullopt;
            return QVariant::fromValue(edited);
        });
    if (outcome && saving)
        setSaveFailure(std::nullopt);
    if (!outcome) {
        reportSaveFailure(outcome, definition(setting).key);
        reload();
        // Every view shows what the file holds, changed or not.
        emit excludedPathsChanged(m_excludedPaths);
        return;
    }
    reload();
}

void AppSettings::reportSaveFailure(const Defaults::WriteOutcome& outcome, const QString& key)
{
    const QString where = m_defaults->location();
    const QString reason = outcome.failure.value_or(QString());
    QString message;
    if (const auto failure = m_defaults->readFailure())
        message = u"Your change could not be saved: Quillar cannot read its settings file %1: %2."_s.arg(
            failure->path, failure->reason);
    else if (where.isEmpty())
        message = u"Your change could not be saved: %1."_s.arg(reason);
    else
        message = u"Your change could not be saved to %1: %2."_s.arg(where, reason);
    setSaveFailure(SaveFailure{key, message, m_defaults->writeRefusal().has_value()});
    emit saveFailed(message);
}

template <typename T, typename Signal> void AppSettings::store(T& member, const T& value, int setting, Signal changed)
{
    // A list that could not be read is saved even when it looks unchanged: saving it is how the user
    // lets removals go ahead again.
    const bool listUnknown =
        Setting(setting) == Setting::ExcludedPaths && neverTouchListProblem(readingOf(*m_defaults));
    if (member == value && !listUnknown)
        return;
    const Defaults::WriteOutcome outcome =
        m_defaults->setValue(definition(Setting(setting)).key, QVariant::fromValue(value));
    if (outcome) {
        member = value;
        setSaveFailure(std::nullopt);
        emit(this->*changed)(value);
        takeFileNotice(readingOf(*m_defaults));
        return;
    }
    reportSaveFailure(outcome, definition(Setting(setting)).key);
    // What is shown goes back to what the file holds.
    const Reading now = readingOf(*m_defaults);
    member = propertyValue(now, Setting(setting)).template value<T>();
    emit(this->*changed)(member);
    takeFileNotice(now);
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
