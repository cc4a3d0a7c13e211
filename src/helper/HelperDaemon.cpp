/*
 * Parses the helper's command line, then either performs one batch removal in-process and exits,
 * or binds or inherits a listening socket and serves clients until the server stops. run first
 * ignores SIGPIPE and raises the descriptor limit. It then hands the parsed arguments to
 * removeItemsOnce or to HelperServer. With --trust-client the server pairs a verifier for that
 * executable with an own-user authority; otherwise it uses the shared verifier and the polkit
 * authority. Exit status 2 means bad arguments and 1 a failed start.
 */
#include "helper/HelperDaemon.h"

#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

#include "helper/HelperServer.h"
#include "ipc/QuillarHelperProtocol.h"
#include "platform/ClientVerifier.h"
#include "platform/SystemLog.h"
#include "platform/linux/ClientVerifierLinux.h"
#include "platform/linux/HelperAuthorityOwnUser.h"
#include "platform/linux/HelperAuthorityPolkit.h"

using namespace Qt::StringLiterals;

namespace quillar::HelperDaemon {

std::optional<Arguments> parseArguments(const QStringList& arguments, QString* error)
{
    Arguments parsed;
    // --remove-items counts only as the first argument; everything after it is taken as a path,
    // even text that looks like an option.
    if (!arguments.isEmpty() && arguments.first() == u"--remove-items") {
        parsed.removeOnly = true;
        parsed.removeItems = arguments.mid(1);
        if (!parsed.removeItems.isEmpty())
            return parsed;
        *error = u"usage: io.corvastell.quillar.helper --remove-items PATH..."_s;
        return std::nullopt;
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // A second --socket, a missing value or an empty value falls through to the usage error.
        if (arguments[i] == u"--socket" && i + 1 < arguments.size() && !parsed.socketPath &&
            !arguments[i + 1].isEmpty()) {
            parsed.socketPath = arguments[++i];
            continue;
        }
        // The trusted client must be an absolute path; a relative one, or a second --trust-client,
        // is a usage error.
        if (arguments[i] == u"--trust-client" && i + 1 < arguments.size() && !parsed.trustedClient &&
            arguments[i + 1].startsWith(u'/')) {
            parsed.trustedClient = arguments[++i];
            continue;
        }
        *error = u"usage: io.corvastell.quillar.helper [--socket PATH]"_s;
        return std::nullopt;
    }
    // A helper started by the service manager always checks for the signed application.
    if (parsed.trustedClient && !parsed.socketPath) {
        *error = u"usage: io.corvastell.quillar.helper [--socket PATH]"_s;
        return std::nullopt;
    }
    return parsed;
}

int removeItemsOnce(const QStringList& paths)
{
    HelperService::Options options;
    options.log = SystemLog::shared();
    HelperService service(options);
    const auto reply = service.removeItems(paths);
    for (const QString& line : reply.errors)
        std::fprintf(stderr, "%s\n", qPrintable(line));
    // Every item removed, some perhaps in part (their lines name what stayed), is a success.
    return reply.errors.isEmpty() || reply.removed == paths.size() ? 0 : 1;
}

int run(int argc, char** argv)
{
    // A client that goes away mid-reply must not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    // Deep trees hold one descriptor per level while they are removed.
    rlimit files{};
    // The limit is raised only when the soft limit is below the hard one; if either call fails,
    // start-up goes on with the old limit.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    const auto parsed = parseArguments(arguments, &error);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    if (parsed->removeOnly)
        return removeItemsOnce(parsed->removeItems);
    const auto log = SystemLog::shared();
    int listenFd = -1;
    if (parsed->socketPath) {
        listenFd = HelperServer::bindSocket(*parsed->socketPath, &error);
    } else {
        listenFd = HelperServer::socketFromActivation(&error);
        // An empty error means no activation variables were meant for this process, as opposed to
        // a passed socket that failed the checks.
        if (listenFd < 0 && error.isEmpty())
            error = u"no listening socket: start through the service manager or pass --socket PATH"_s;
    }
    if (listenFd < 0) {
        log->error(u"Cannot start: %1"_s.arg(error));
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    HelperServer::Options options;
    if (parsed->trustedClient) {
        // Both the verifier and the authority take the helper's own uid, so only that executable
        // run by this same user is served.
        options.verifier = ClientVerifierLinux::forExecutable(*parsed->trustedClient, ::getuid());
        options.authority = std::make_shared<HelperAuthorityOwnUser>(::getuid());
    } else {
        options.verifier = ClientVerifier::shared();
        options.authority = std::make_shared<HelperAuthorityPolkit>();
    }
    options.log = log;
    HelperServer server(listenFd, std::move(options));
    log->info(u"Quillar helper %1 started"_s.arg(QuillarHelperProtocol::protocolVersion()));
    // Blocks until the server stops, and then the exit status is 0.
    server.run();
    return 0;
}

} // namespace quillar::HelperDaemon
