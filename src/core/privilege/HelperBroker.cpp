#include "core/privilege/HelperBroker.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/cleaner/Cleaner.h"
#include "core/concurrency/Detached.h"
#include "core/privilege/AdminPrompt.h"
#include "core/privilege/OnceFlag.h"
#include "platform/Bundle.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "policy/HelperPolicy.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

using Clock = std::chrono::steady_clock;

// A point `seconds` from now; a time that is not a number counts as none, and a huge one is capped so
// the clock cannot overflow.
Clock::time_point after(double seconds)
{
    if (!(seconds > 0))
        seconds = 0;
    seconds = std::min(seconds, 1e8);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::chrono::milliseconds until(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

ShellResult brokerResult(const QString& stderr, qint32 exitCode, bool cancelled = false, bool timedOut = false)
{
    return ShellResult{QString(), stderr, exitCode, cancelled, timedOut};
}

ShellResult cancelledResult()
{
    return brokerResult(QString(), -1, /*cancelled=*/true);
}

ShellResult unavailableResult()
{
    return brokerResult(u"helper unavailable"_s, -2);
}

ShellResult connectionErrorResult(const QString& description)
{
    return brokerResult(u"helper: "_s + description, -2);
}

ShellResult timeoutResult()
{
    return brokerResult(u"helper timeout"_s, -1, false, /*timedOut=*/true);
}

// The path with every link resolved, as far as the path exists: a missing tail is kept as written.
QString resolvingLinks(const QString& path)
{
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buffer))
        return QFile::decodeName(buffer);
    const QFileInfo info(path);
    const QString parent = info.path();
    if (parent == path || info.fileName().isEmpty())
        return path;
    const QString resolvedParent = resolvingLinks(parent);
    return (resolvedParent == u"/"_s ? QString() : resolvedParent) + u'/' + info.fileName();
}

bool existsWithoutFollowing(const QString& physicalPath)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(physicalPath).constData(), &st) == 0;
}

bool inAppBundle()
{
    const std::optional<QString> bundle = Bundle::shared()->bundlePath();
    return bundle && QFileInfo(*bundle).suffix() == u"app"_s;
}

const QString kNotInBundle = u"not running from an app bundle"_s;

} // namespace

HelperBroker::HelperBroker() : HelperBroker(Options()) {}

HelperBroker::HelperBroker(Options options) : m_options(std::move(options)) {}

HelperBroker::~HelperBroker()
{
    std::shared_ptr<ipc::HelperConnection> connection;
    {
        std::lock_guard lock(m_lock);
        connection = std::move(m_connection);
    }
    if (connection)
        connection->invalidate();
}

std::shared_ptr<ServiceManager> HelperBroker::serviceManager() const
{
    return m_options.serviceManager ? m_options.serviceManager : ServiceManager::shared();
}

std::shared_ptr<AdminScriptHost> HelperBroker::scriptHost() const
{
    return m_options.scriptHost ? m_options.scriptHost : AdminScriptHost::shared();
}

// Registration

PrivilegeBroker::HelperStatus HelperBroker::status()
{
    if (!inAppBundle())
        return HelperStatus::unavailable(kNotInBundle);
    switch (serviceManager()->status(m_options.plistName)) {
    case ServiceManager::Status::NotRegistered:
        return HelperStatus::notRegistered();
    case ServiceManager::Status::Enabled:
        return HelperStatus::enabled();
    case ServiceManager::Status::RequiresApproval:
        return HelperStatus::requiresApproval();
    case ServiceManager::Status::NotFound:
        return HelperStatus::unavailable(u"helper not found in the app bundle"_s);
    case ServiceManager::Status::Unknown:
        break;
    }
    return HelperStatus::unavailable(u"unknown status"_s);
}

ServiceManager::RootScript HelperBroker::rootScript() const
{
    // The service manager's root steps go through the administrator prompt; a failure is its text.
    return [host = scriptHost(), timeout = m_options.timing.registrationTimeout,
            grace = m_options.timing.scriptHostGrace](const QString& script) -> std::optional<QString> {
        const ShellResult result = AdminPrompt::runScriptWithAuthorization(*host, script, timeout, grace);
        if (result.exitCode == 0 && !result.cancelled && !result.timedOut)
            return std::nullopt;
        return result.failureDescription();
    };
}

PrivilegeBroker::HelperStatus HelperBroker::registerHelper()
{
    if (!inAppBundle())
        return HelperStatus::unavailable(kNotInBundle);
    const ServiceManager::RootScript asRoot = rootScript();
    const std::optional<QString> error = serviceManager()->registerDaemon(m_options.plistName, asRoot);
    if (!error)
        return status();
    const HelperStatus after = status();
    if (after.is<HelperStatus::RequiresApproval>() || after.is<HelperStatus::Enabled>())
        return after;
    return HelperStatus::unavailable(*error);
}

void HelperBroker::unregisterHelper()
{
    if (!inAppBundle())
        return;
    const ServiceManager::RootScript asRoot = rootScript();
    // Unregistering is best effort: its error is dropped.
    (void)serviceManager()->unregisterDaemon(m_options.plistName, asRoot);

    std::shared_ptr<ipc::HelperConnection> connection;
    {
        std::lock_guard lock(m_lock);
        connection = std::move(m_connection);
    }
    if (connection)
        connection->invalidate();
}

// Connection and ping

std::shared_ptr<ipc::HelperConnection> HelperBroker::proxy(Clock::time_point deadline)
{
    {
        std::lock_guard lock(m_lock);
        if (m_connection && m_connection->isValid())
            return m_connection;
        // A connection that broke is forgotten; the next request opens a new one.
        m_connection.reset();
    }
    // Connecting waits for the helper's greeting, so it happens outside the lock.
    ipc::HelperFailure failure;
    auto opened = ipc::HelperConnection::open(m_options.socketPath, until(deadline), &failure, m_options.helperUid);
    if (!opened)
        return nullptr;
    std::shared_ptr<ipc::HelperConnection> superseded;
    std::lock_guard lock(m_lock);
    if (m_connection && m_connection->isValid()) {
        // Another caller connected meanwhile: share its connection.
        superseded = std::move(opened);
        return m_connection;
    }
    m_connection = std::move(opened);
    return m_connection;
}

bool HelperBroker::hasConnection() const
{
    std::lock_guard lock(m_lock);
    return m_connection && m_connection->isValid();
}

std::optional<bool> HelperBroker::cachedPing() const
{
    std::lock_guard lock(m_lock);
    const auto lifetime = std::chrono::duration<double>(m_options.timing.pingCacheLifetime);
    if (m_lastPing && Clock::now() - m_lastPing->at < lifetime)
        return m_lastPing->ok;
    return std::nullopt;
}

void HelperBroker::dropConnection()
{
    std::shared_ptr<ipc::HelperConnection> connection;
    {
        std::lock_guard lock(m_lock);
        m_lastPing = Ping{Clock::now(), false};
        connection = std::move(m_connection);
    }
    if (connection)
        connection->invalidate();
}

bool HelperBroker::ping(double timeout)
{
    if (!status().is<HelperStatus::Enabled>())
        return false;
    if (const std::optional<bool> cached = cachedPing())
        return *cached;

    const Clock::time_point deadline = after(timeout);
    auto wait = std::make_shared<OnceWait<bool>>();
    if (const auto connection = proxy(deadline)) {
        connection->versionAsync([wait](ipc::HelperResult<QString> reply) { wait->resume(reply.ok()); },
                                 until(deadline));
    } else {
        wait->resume(false);
    }
    const bool ok = wait->wait(deadline, false);

    std::lock_guard lock(m_lock);
    m_lastPing = Ping{Clock::now(), ok};
    return ok;
}

// Commands

ShellResult HelperBroker::sendCommand(const Command& command, double timeout)
{
    const Clock::time_point deadline = after(timeout + m_options.timing.commandExtraWait);
    auto wait = std::make_shared<OnceWait<ShellResult>>();
    if (const auto connection = proxy(std::min(deadline, after(m_options.timing.pingTimeout)))) {
        // The time-out goes to the helper unchanged: it holds it within its own bounds.
        connection->runAsync(
            command.first, command.second, timeout,
            [wait](ipc::HelperResult<QuillarHelperProtocol::RunReply> reply) {
                if (reply.ok())
                    wait->resume(
                        ShellResult{reply.value->standardOutput, reply.value->standardError, reply.value->exitCode});
                else
                    wait->resume(connectionErrorResult(reply.failure.description));
            },
            until(deadline));
    } else {
        wait->resume(unavailableResult());
    }
    return wait->wait(deadline, timeoutResult());
}

QList<ShellResult> HelperBroker::runBatchWithAuthorization(const QList<Command>& commands, double timeout)
{
    return AdminPrompt::runBatchWithAuthorization(*scriptHost(), commands, timeout, m_options.timing.scriptHostGrace);
}

QList<ShellResult> HelperBroker::runBatch(const QList<Command>& commands, double timeout)
{
    if (commands.isEmpty())
        return {};
    if (!ping(m_options.timing.pingTimeout))
        return runBatchWithAuthorization(commands, timeout);

    QList<ShellResult> results;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (isCancelled()) {
            results.append(cancelledResult());
            return results;
        }
        const ShellResult result = sendCommand(commands[i], timeout);
        if (result.exitCode == -2) {
            // The helper is gone: this command and the rest go through one administrator prompt.
            dropConnection();
            results.append(runBatchWithAuthorization(commands.mid(i), timeout));
            return results;
        }
        results.append(result);
    }
    return results;
}

// Removals

HelperBroker::PreFilter HelperBroker::preFilter(const QStringList& paths)
{
    PreFilter filtered;
    for (const QString& path : paths) {
        // A removal as root must name its item unambiguously: a relative path would be resolved
        // against another process's working folder.
        bool allowed = path.startsWith(u'/') && !path.contains(QChar(u'\0'));
        QString standard;
        if (allowed) {
            standard = QDir::cleanPath(path);
            const QString name = QFileInfo(standard).fileName();
            const QString resolved = SystemRoot::logical(resolvingLinks(SystemRoot::physical(standard)));
            // Unlike the helper, the application makes no exception for links: a link that leads out of
            // the allowed folders is not sent at all.
            allowed = HelperPolicy::isRemovalAllowed(standard, name) && HelperPolicy::isRemovalAllowed(resolved, name);
        }
        if (allowed) {
            filtered.allowed.append(path);
            filtered.standard.append(standard);
        } else {
            filtered.errors.append(u"Not permitted: "_s + path);
        }
    }
    return filtered;
}

std::optional<PrivilegeBroker::RemovalResult> HelperBroker::sendRemoval(const QStringList& paths)
{
    using Answer = std::optional<RemovalResult>;
    const Clock::time_point deadline = after(m_options.timing.removalWait);
    auto wait = std::make_shared<OnceWait<Answer>>();
    if (const auto connection = proxy(std::min(deadline, after(m_options.timing.pingTimeout)))) {
        connection->removeItemsAsync(
            paths,
            [wait](ipc::HelperResult<QuillarHelperProtocol::RemoveReply> reply) {
                if (reply.ok())
                    wait->resume(RemovalResult{reply.value->removed, reply.value->freed, reply.value->errors});
                else
                    wait->resume(std::nullopt);
            },
            until(deadline));
    } else {
        wait->resume(std::nullopt);
    }
    return wait->wait(deadline, RemovalResult{0, 0, {u"helper timeout"_s}});
}

PrivilegeBroker::RemovalResult HelperBroker::removeThroughPrompt(const PreFilter& filtered, const QStringList& errors)
{
    RemovalResult result{0, 0, errors};
    QStringList kept;
    QList<qint64> sizes;
    QList<Command> commands;
    for (const QString& standard : filtered.standard) {
        // The item as it was checked; one that is gone by now is dropped silently.
        const QString physical = SystemRoot::physical(standard);
        if (!existsWithoutFollowing(physical))
            continue;
        kept.append(standard);
        sizes.append(Cleaner::measure(PathUtil::expand(standard)).bytes);
        // The very path that passed the checks, after "--" so that no name is read as an option.
        commands.append(Command{u"/bin/rm"_s, {u"-rf"_s, u"--"_s, physical}});
    }
    if (commands.isEmpty())
        return result;

    const QList<ShellResult> results = runBatchWithAuthorization(commands, m_options.timing.fallbackRemovalTimeout);
    for (qsizetype i = 0; i < results.size() && i < kept.size(); ++i) {
        const ShellResult& r = results[i];
        if (r.exitCode == 0 && !r.cancelled && !r.timedOut) {
            ++result.removed;
            result.freed += sizes[i];
        } else {
            result.errors.append(QFileInfo(kept[i]).fileName() + u": "_s + r.failureDescription());
        }
    }
    return result;
}

PrivilegeBroker::RemovalResult HelperBroker::remove(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    const PreFilter filtered = preFilter(paths);
    if (filtered.allowed.isEmpty())
        return RemovalResult{0, 0, filtered.errors};

    if (ping(m_options.timing.pingTimeout)) {
        if (const std::optional<RemovalResult> answer = sendRemoval(filtered.allowed))
            return RemovalResult{answer->removed, answer->freed, filtered.errors + answer->errors};
        dropConnection();
    }
    return removeThroughPrompt(filtered, filtered.errors);
}

// The application's broker, unless a test installs another.
std::shared_ptr<PrivilegeBroker> makeDefaultPrivilegeBroker()
{
    return std::make_shared<HelperBroker>();
}

} // namespace quillar
