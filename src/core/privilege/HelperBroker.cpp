#include "core/privilege/HelperBroker.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "core/cleaner/Cleaner.h"
#include "core/shell/ShellRunner.h"
#include "core/concurrency/Detached.h"
#include "core/model/Totals.h"
#include "core/privilege/AdminPrompt.h"
#include "core/privilege/OnceFlag.h"
#include "platform/Bundle.h"
#include "platform/FileWalkerRemoval.h"
#include "platform/LocalLinks.h"
#include "platform/RemovalVerdict.h"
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

// The helper answered the request with a refusal instead of a result (a request over its limits):
// an answer, so never a reason to run the command through the administrator prompt.
ShellResult refusedResult(const QString& description)
{
    return brokerResult(u"helper: "_s + description, 126);
}

// The helper's own refusal of a command, word for word.
ShellResult policyRefusal(const QString& executable, const QStringList& arguments)
{
    return brokerResult(u"Quillar helper: command not permitted: "_s + executable + u' ' + arguments.join(u' '), 126);
}

// The helper's reply as a result. A program the helper found no file for was not run at all: the result is the one
// a run as the user gives for a missing tool, "<executable> is not installed" with exit code -1.
ShellResult replyResult(const QString& executable, const QuillarHelperProtocol::RunReply& reply)
{
    if (reply.exitCode == 127 && reply.signal == 0 && reply.standardOutput.isEmpty() &&
        reply.standardError == executable + u" is not installed"_s)
        return brokerResult(reply.standardError, -1);
    ShellResult result{reply.standardOutput, reply.standardError, reply.exitCode};
    result.signal = reply.signal;
    if (result.signal != 0)
        result.exitCode = -1;
    return result;
}

// The broker's own result for a helper that is gone: the command goes to the administrator prompt.
bool helperGone(const ShellResult& result)
{
    return result.exitCode == -2 && result.signal == 0;
}

// How often a request goes out again after the helper closed an idle connection under it.
constexpr int kSendAttempts = 3;

// The path with every link resolved, as far as the path exists: a missing tail is kept as written.
QString resolvingLinks(const QString& path)
{
    // Followed name by name after the mount table: a path onto a disk that may not answer is kept as written.
    if (const LocalLinks::Reach reach = LocalLinks::followPath(path); reach.reached())
        return QFile::decodeName(reach.path);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    const QString parent = slash <= 0 ? u"/"_s : path.left(slash);
    if (slash < 0 || parent == path || name.isEmpty())
        return path;
    const QString resolvedParent = resolvingLinks(parent);
    return (resolvedParent == u"/"_s ? QString() : resolvedParent) + u'/' + name;
}

QString fileNameOf(const QString& path)
{
    return path.section(u'/', -1);
}

bool inAppBundle()
{
    const std::optional<QString> bundle = Bundle::shared()->bundlePath();
    return bundle && fileNameOf(*bundle).endsWith(u".app"_s);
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
        if (result.succeeded())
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
    bool ok = false;
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        // Nothing: the helper closed the idle connection first; ask again on a new one.
        auto wait = std::make_shared<OnceWait<std::optional<bool>>>();
        if (const auto connection = proxy(deadline)) {
            connection->versionAsync(
                [wait](ipc::HelperResult<QString> reply) {
                    if (!reply.ok() && reply.failure.kind == ipc::HelperFailure::Kind::Retired)
                        wait->resume(std::nullopt);
                    else
                        wait->resume(reply.ok());
                },
                until(deadline));
        } else {
            wait->resume(false);
        }
        if (const std::optional<bool> answer = wait->wait(deadline, false)) {
            ok = *answer;
            break;
        }
    }

    std::lock_guard lock(m_lock);
    m_lastPing = Ping{Clock::now(), ok};
    return ok;
}

// Commands

ShellResult HelperBroker::sendCommand(const Command& command, double timeout)
{
    const Clock::time_point deadline = after(timeout + m_options.timing.commandExtraWait);
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        // Nothing: the helper closed the idle connection before it read the command, which therefore
        // never ran; it goes out again on a new connection.
        auto wait = std::make_shared<OnceWait<std::optional<ShellResult>>>();
        if (const auto connection = proxy(std::min(deadline, after(m_options.timing.pingTimeout)))) {
            // The time-out goes to the helper unchanged: it holds it within its own bounds.
            connection->runAsync(
                command.first, command.second, timeout,
                [wait, executable = command.first](ipc::HelperResult<QuillarHelperProtocol::RunReply> reply) {
                    if (reply.ok())
                        wait->resume(replyResult(executable, *reply.value));
                    else if (reply.failure.kind == ipc::HelperFailure::Kind::Retired)
                        wait->resume(std::nullopt);
                    else if (reply.failure.kind == ipc::HelperFailure::Kind::Protocol)
                        wait->resume(refusedResult(reply.failure.description));
                    else
                        wait->resume(connectionErrorResult(reply.failure.description));
                },
                until(deadline));
        } else {
            wait->resume(unavailableResult());
        }
        if (const std::optional<ShellResult> result = wait->wait(deadline, timeoutResult()))
            return *result;
    }
    return connectionErrorResult(u"The helper keeps closing the connection."_s);
}

QList<ShellResult> HelperBroker::runBatchWithAuthorization(const QList<Command>& commands, double timeout)
{
    return AdminPrompt::runBatchWithAuthorization(*scriptHost(), commands, timeout, m_options.timing.scriptHostGrace);
}

QList<ShellResult> HelperBroker::runBatch(const QList<Command>& commands, double timeout)
{
    if (commands.isEmpty())
        return {};
    if (!SystemRoot::root().isEmpty())
        return runBatchAsUser(commands, timeout);
    if (!ping(m_options.timing.pingTimeout))
        return runBatchWithAuthorization(commands, timeout);

    QList<ShellResult> results;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (isCancelled()) {
            results.append(cancelledResult());
            return results;
        }
        const ShellResult result = sendCommand(commands[i], timeout);
        if (helperGone(result)) {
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
            const QString name = fileNameOf(standard);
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
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        // Outer nothing: sent again (the idle connection was closed first); inner nothing: no answer.
        auto wait = std::make_shared<OnceWait<std::optional<Answer>>>();
        if (const auto connection = proxy(std::min(deadline, after(m_options.timing.pingTimeout)))) {
            connection->removeItemsAsync(
                paths,
                [wait](ipc::HelperResult<QuillarHelperProtocol::RemoveReply> reply) {
                    if (reply.ok())
                        wait->resume(
                            Answer(RemovalResult{reply.value->removed, reply.value->freed, reply.value->errors}));
                    else if (reply.failure.kind == ipc::HelperFailure::Kind::Retired)
                        wait->resume(std::nullopt);
                    else if (reply.failure.kind == ipc::HelperFailure::Kind::Protocol)
                        wait->resume(Answer(RemovalResult{0, 0, {u"helper: "_s + reply.failure.description}}));
                    else
                        wait->resume(Answer());
                },
                until(deadline));
        } else {
            wait->resume(Answer());
        }
        if (const std::optional<Answer> answer =
                wait->wait(deadline, Answer(RemovalResult{0, 0, {u"helper timeout"_s}})))
            return *answer;
    }
    return std::nullopt;
}

QString HelperBroker::helperExecutable() const
{
    if (!m_options.helperExecutable.isEmpty())
        return m_options.helperExecutable;
    return Bundle::shared()->bundlePath().value_or(QString()) + u"/Contents/MacOS/"_s +
           QuillarHelperProtocol::serviceName();
}

PrivilegeBroker::RemovalResult HelperBroker::removeThroughPrompt(const QStringList& standardPaths,
                                                                 const QStringList& errors)
{
    RemovalResult result{0, 0, errors};
    QStringList kept;
    QList<qint64> sizes;
    QList<Command> commands;
    for (const QString& standard : standardPaths) {
        // The item as it was checked, where it lies on this machine ("/private/var/log/x" is /var/log/x on
        // one without /private, as the helper places it too); one seen gone by now is dropped silently, one
        // on a disk that may not answer is not looked at and stays. One this account cannot reach (a folder
        // of root's above it) is root's to remove: it goes to the prompt, its size unknown here.
        const LocalLinks::Reach item = LocalLinks::locate(SystemRoot::physical(standard));
        if (!item.notChecked.isEmpty()) {
            result.errors.append(fileNameOf(standard) + u": it lies on "_s + item.notChecked);
            continue;
        }
        if (item.isAbsent())
            continue;
        kept.append(standard);
        sizes.append(Cleaner::measure(PathUtil::expand(standard)).bytes);
        // The helper's own removal, run once as root: the same policy, and a walk that never follows
        // a link, so a folder swapped for one after the password dialog cannot redirect it.
        commands.append(Command{helperExecutable(), {u"--remove-items"_s, standard}});
    }
    if (commands.isEmpty())
        return result;

    const QList<ShellResult> results = runBatchWithAuthorization(commands, m_options.timing.fallbackRemovalTimeout);
    for (qsizetype i = 0; i < results.size() && i < kept.size(); ++i) {
        const ShellResult& r = results[i];
        if (r.succeeded()) {
            ++result.removed;
            result.freed = Totals::add(result.freed, sizes[i]);
            // Removed in part: the helper names each place it kept because another disk is mounted there.
            for (const QString& line : r.logLines())
                if (FileWalker::isKeptLine(line))
                    result.errors.append(line);
        } else if (r.endedWith(1) && !r.stdout.trimmed().isEmpty()) {
            // The helper's own error lines, which name the item.
            result.errors.append(r.logLines());
        } else {
            result.errors.append(fileNameOf(kept[i]) + u": "_s + r.failureDescription());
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
    if (!SystemRoot::root().isEmpty())
        return removeAsUser(filtered);

    RemovalResult result{0, 0, filtered.errors};
    const qsizetype chunk = std::max(1, m_options.pathsPerRemoval);
    for (qsizetype start = 0; start < filtered.allowed.size(); start += chunk) {
        if (ping(m_options.timing.pingTimeout)) {
            if (const std::optional<RemovalResult> answer = sendRemoval(filtered.allowed.mid(start, chunk))) {
                result.removed += answer->removed;
                result.freed = Totals::add(result.freed, answer->freed);
                result.errors += answer->errors;
                continue;
            }
            dropConnection();
        }
        // No helper, or no answer: this part and the rest through one administrator prompt.
        const RemovalResult prompted = removeThroughPrompt(filtered.standard.mid(start), {});
        result.removed += prompted.removed;
        result.freed = Totals::add(result.freed, prompted.freed);
        result.errors += prompted.errors;
        break;
    }
    return result;
}

// The simulated system

QList<ShellResult> HelperBroker::runBatchAsUser(const QList<Command>& commands, double timeout)
{
    QList<ShellResult> results;
    for (const Command& command : commands) {
        if (isCancelled()) {
            results.append(cancelledResult());
            return results;
        }
        const QString executable = QDir::cleanPath(command.first);
        if (!HelperPolicy::isAllowed(executable, command.second))
            results.append(policyRefusal(executable, command.second));
        else
            results.append(ShellRunner::run(executable, command.second, ShellRunner::Timeout(timeout)));
    }
    return results;
}

PrivilegeBroker::RemovalResult HelperBroker::removeAsUser(const PreFilter& filtered)
{
    RemovalResult result{0, 0, filtered.errors};
    const QString root = SystemRoot::root();
    for (qsizetype i = 0; i < filtered.standard.size(); ++i) {
        // "/tmp/x" and "/private/tmp/x" are one item of the simulated system, below its root.
        const QString logical = HelperPolicy::canonical(filtered.standard[i]);
        const QString name = fileNameOf(logical);
        const QString physical = SystemRoot::physical(logical);
        const qsizetype slash = physical.lastIndexOf(u'/');
        const LocalLinks::Reach above = LocalLinks::followPath(slash <= 0 ? u"/"_s : physical.left(slash));
        if (!above.notChecked.isEmpty()) {
            result.errors.append(name + u": it lies on "_s + above.notChecked);
            continue;
        }
        if (above.isAbsent())
            continue; // no folder, no item
        if (!above.reached()) {
            result.errors.append(name + u": "_s + QString::fromLocal8Bit(std::strerror(above.error)));
            continue;
        }
        const QString folder = QFile::decodeName(above.path);
        // Where the item really is must lie in the simulated system and be allowed there too.
        if (!folder.startsWith(root + u'/') ||
            !HelperPolicy::isRemovalAllowed(SystemRoot::logical(folder) + u'/' + name, name)) {
            result.errors.append(u"Not permitted: "_s + filtered.allowed[i]);
            continue;
        }
        const int folderFd = FileWalker::openDirectoryNoFollow(folder);
        if (folderFd < 0) {
            // Gone since it was followed, or no folder now: no item. Any other error keeps it, and says so.
            if (const int error = errno; !LocalLinks::Reach{.error = error}.isAbsent())
                result.errors.append(name + u": "_s + QString::fromLocal8Bit(std::strerror(error)));
            continue;
        }
        const FileWalker::Removal removal =
            FileWalker::removeTreeAt(folderFd, QFile::encodeName(name), folder + u'/' + name);
        ::close(folderFd);
        if (!removal.rootType && removal.kept.isEmpty())
            continue;
        // As the helper answers it: a line per place kept, whatever else failed.
        const RemovalVerdict::Reply answer = RemovalVerdict::reply(
            name, removal, [](int error) { return QString::fromLocal8Bit(std::strerror(error)); });
        if (answer.counted)
            ++result.removed;
        result.freed = Totals::add(result.freed, answer.freed);
        result.errors += answer.lines;
    }
    return result;
}

// The application's broker, unless a test installs another.
std::shared_ptr<PrivilegeBroker> makeDefaultPrivilegeBroker()
{
    return std::make_shared<HelperBroker>();
}

} // namespace quillar
