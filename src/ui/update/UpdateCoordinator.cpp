#include "ui/update/UpdateCoordinator.h"

#include <exception>

#include <QTimer>

#include "platform/Defaults.h"
#include "ui/theme/Workspace.h"
#include "ui/update/UpdateWindowController.h"
#include "updater/UpdateClient.h"
#include "updater/UpdateError.h"
#include "updater/UpdateManifestVerifier.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Stored values come back typed from memory and as text from the INI file of another process
// ("false", "58", an ISO date): every reader converts, and a value it cannot read counts as absent.
std::optional<bool> storedBool(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"yes" || text == u"1")
            return true;
        if (text == u"false" || text == u"no" || text == u"0")
            return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> storedInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QDateTime> storedDate(const QVariant& value)
{
    QDateTime date;
    if (value.typeId() == QMetaType::QDateTime)
        date = value.toDateTime();
    else if (value.typeId() == QMetaType::QString)
        date = QDateTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

// Dates are stored as ISO 8601 text in UTC, which every reader and the INI file keep unchanged.
QVariant dateValue(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

// What one manifest check came back with: a release or nothing, or the error it threw.
struct CheckOutcome {
    std::optional<UpdateRelease> release;
    std::exception_ptr failure;
};

QCoro::Task<CheckOutcome> fetchRelease(std::shared_ptr<UpdateSource> client, InstalledVersion installed)
{
    try {
        auto request = client->availableUpdate(std::move(installed));
        std::optional<UpdateRelease> release = co_await std::move(request);
        co_return CheckOutcome{std::move(release), {}};
    } catch (...) {
        co_return CheckOutcome{std::nullopt, std::current_exception()};
    }
}

// Downloads the release and opens the verified image, which mounts it and shows it to the user.
QCoro::Task<QString> downloadAndOpen(std::shared_ptr<UpdateSource> client, std::shared_ptr<Workspace> workspace,
                                     UpdateRelease release, UpdateSource::Progress progress, std::stop_token stop)
{
    auto transfer = client->download(std::move(release), std::move(progress), std::move(stop));
    const QString path = co_await std::move(transfer);
    workspace->open(QUrl::fromLocalFile(path));
    co_return path;
}

qint64 secondsBetween(const QDateTime& earlier, const QDateTime& later)
{
    return earlier.msecsTo(later) / 1000;
}

} // namespace

UpdateCoordinator& UpdateCoordinator::shared()
{
    // Lives for the whole process, like the client's thread under it.
    static UpdateCoordinator* const instance = [] {
        Environment environment;
        const UpdateManifestVerifier verifier = UpdateManifestVerifier::production();
        environment.updateHost = verifier.updateHost();
        environment.client = std::make_shared<UpdateClientSource>(
            std::make_unique<UpdateClient>(UpdateClient::productionEndpoint(), verifier));
        environment.defaults = Defaults::shared();
        environment.presenter = std::make_shared<WindowUpdatePresenter>();
        environment.workspace = Workspace::shared();
        return new UpdateCoordinator(std::move(environment));
    }();
    return *instance;
}

UpdateCoordinator::UpdateCoordinator(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment))
{
    if (!m_env.now)
        m_env.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_env.installed)
        m_env.installed = [] { return InstalledVersion::current(); };
    m_env.defaults->registerDefaults({{key(kAutomaticChecksKey), true}});
    m_lastCheckDate = storedDate(m_env.defaults->value(key(kLastCheckKey)));
}

UpdateCoordinator::~UpdateCoordinator() = default;

QDateTime UpdateCoordinator::now() const
{
    return m_env.now();
}

bool UpdateCoordinator::automaticChecks() const
{
    return storedBool(m_env.defaults->value(key(kAutomaticChecksKey))).value_or(true);
}

void UpdateCoordinator::setAutomaticChecks(bool on)
{
    // A choice that could not be saved is said so; the switch shows what is stored.
    if (const auto outcome = m_env.defaults->setValue(key(kAutomaticChecksKey), on); !outcome) {
        const QString where = m_env.defaults->location();
        m_lastResult = where.isEmpty() ? u"Your change could not be saved: %1."_s.arg(*outcome.failure)
                                       : u"Your change could not be saved to %1: %2."_s.arg(where, *outcome.failure);
    }
    emit changed();
}

void UpdateCoordinator::startAutomaticChecks()
{
    if (m_started)
        return;
    m_started = true;
    m_periodic = new QTimer(this);
    m_periodic->setInterval(m_env.checkInterval);
    connect(m_periodic, &QTimer::timeout, this, &UpdateCoordinator::checkIfDue);
    QTimer::singleShot(m_env.firstCheckDelay, this, [this] {
        checkIfDue();
        m_periodic->start();
    });
}

void UpdateCoordinator::checkIfDue()
{
    if (!automaticChecks())
        return;
    const QDateTime last = storedDate(m_env.defaults->value(key(kLastCheckKey))).value_or(QDateTime());
    // A last check in the future (a clock set back) is not due.
    if (last.isValid() && secondsBetween(last, now()) < kCheckInterval.count())
        return;
    auto check = runCheck(false);
    QCoro::connect(std::move(check), this, [] {});
}

void UpdateCoordinator::checkManually()
{
    auto check = runCheck(true);
    QCoro::connect(std::move(check), this, [] {});
}

void UpdateCoordinator::setChecking(bool checking)
{
    m_isChecking = checking;
    emit changed();
}

QCoro::Task<void> UpdateCoordinator::runCheck(bool manual)
{
    if (m_isChecking)
        co_return;
    setChecking(true);
    const InstalledVersion installed = m_env.installed();
    const QDateTime started = now();
    m_env.defaults->setValue(key(kLastCheckKey), dateValue(started));
    m_lastCheckDate = started;
    emit changed();

    // The task is made in its own statement: g++ 12 destroys temporaries of a co_await expression twice.
    auto fetch = fetchRelease(m_env.client, installed);
    const CheckOutcome outcome = co_await std::move(fetch);
    const std::optional<UpdateRelease>& release = outcome.release;
    const std::exception_ptr& failure = outcome.failure;

    if (failure) {
        const QString description = describeUpdateFailure(failure);
        m_lastResult = u"Update check failed: "_s + description;
        emit changed();
        if (manual) {
            auto dismissed = m_env.presenter->alert(UpdatePresenter::AlertStyle::Warning,
                                                    tr("Could not check for updates"), description);
            co_await std::move(dismissed);
        }
    } else if (release) {
        m_lastResult = u"Quillar %1 is available."_s.arg(release->version);
        emit changed();
        if (manual || shouldPresentAutomatically(*release)) {
            if (!manual && !m_env.presenter->isApplicationActive())
                m_env.presenter->requestAttention();
            present(*release);
        }
    } else {
        m_lastResult = u"Quillar %1 is up to date."_s.arg(installed.version);
        emit changed();
        if (manual) {
            auto dismissed = m_env.presenter->alert(UpdatePresenter::AlertStyle::Informational, tr("You're up to date"),
                                                    tr("Quillar %1 (build %2) is the latest release.")
                                                        .arg(installed.version, QString::number(installed.build)));
            co_await std::move(dismissed);
        }
    }
    setChecking(false);
}

bool UpdateCoordinator::shouldPresentAutomatically(const UpdateRelease& release) const
{
    if (release.mandatory)
        return true;
    const qint64 deferredBuild = storedInteger(m_env.defaults->value(key(kDeferredBuildKey))).value_or(0);
    if (deferredBuild != release.build)
        return true;
    const std::optional<QDateTime> deferredAt = storedDate(m_env.defaults->value(key(kDeferredAtKey)));
    if (!deferredAt)
        return true;
    return secondsBetween(*deferredAt, now()) >= kDeferralPeriod.count();
}

UpdateCoordinator::DeferralRecord UpdateCoordinator::recordDeferral(const UpdateRelease& release, const QDateTime& at)
{
    DeferralRecord previous{m_env.defaults->value(key(kDeferredBuildKey)), m_env.defaults->value(key(kDeferredAtKey))};
    m_env.defaults->setValue(key(kDeferredBuildKey), release.build);
    m_env.defaults->setValue(key(kDeferredAtKey), dateValue(at));
    return previous;
}

bool UpdateCoordinator::deferralStands(const UpdateRelease& release, const QDateTime& recordedAt) const
{
    return storedInteger(m_env.defaults->value(key(kDeferredBuildKey))) == release.build &&
           storedDate(m_env.defaults->value(key(kDeferredAtKey))) == recordedAt;
}

void UpdateCoordinator::withdrawDeferral(const UpdateRelease& release, const QDateTime& recordedAt,
                                         const DeferralRecord& previous)
{
    // A later deferral, of this build or another, is the user's own and stays.
    if (!deferralStands(release, recordedAt))
        return;
    const auto restore = [this](const char* name, const QVariant& value) {
        if (value.isValid())
            m_env.defaults->setValue(key(name), value);
        else
            m_env.defaults->remove(key(name));
    };
    restore(kDeferredBuildKey, previous.build);
    restore(kDeferredAtKey, previous.at);
}

void UpdateCoordinator::present(const UpdateRelease& release)
{
    UpdatePresenter::Deferral deferral;
    if (!release.mandatory) {
        // The latest record this offer made and the one it replaced, for taking it back.
        struct Recorded {
            QDateTime at;
            DeferralRecord previous;
        };
        auto recorded = std::make_shared<std::optional<Recorded>>();
        deferral.record = [self = QPointer<UpdateCoordinator>(this), release, recorded] {
            if (!self)
                return;
            const QDateTime at = self->now();
            const bool ownRecordStands = *recorded && self->deferralStands(release, (*recorded)->at);
            DeferralRecord previous = self->recordDeferral(release, at);
            // Put off again over its own record (closed over its download, brought back, closed again):
            // taking it back restores what stood before the first. Over anyone else's record, that one.
            if (ownRecordStands)
                previous = (*recorded)->previous;
            *recorded = Recorded{at, std::move(previous)};
        };
        deferral.withdraw = [self = QPointer<UpdateCoordinator>(this), release, recorded] {
            if (!self || !*recorded)
                return;
            self->withdrawDeferral(release, (*recorded)->at, (*recorded)->previous);
            recorded->reset();
        };
    }
    // The action only starts the coroutine: its captures go with the window's copy of it, while the
    // running download keeps its own arguments.
    UpdatePresenter::DownloadAction download = [client = m_env.client, workspace = m_env.workspace,
                                                release](UpdateSource::Progress progress, std::stop_token stop) {
        return downloadAndOpen(client, workspace, release, std::move(progress), std::move(stop));
    };
    m_env.presenter->present(release, std::move(deferral), std::move(download));
}

} // namespace quillar
