// The helper's two costs that users feel: the round trip of a request over the socket (the broker
// pings before every batch; the client is authorised once, when it connects) and removing a large
// folder as root. Goals: a `version` round trip under 200 µs (median), and `removeItems` of a
// 10,000-file folder within 1.5x the time of `rm -rf` on an identical tree in the same run.
// And one bound: whatever authorised clients send, the helper process holds about 64 MB at most:
// 64 clients at once, each sending the largest request allowed as a list of strings, and the peak
// resident size of the helper executable measured against its size when idle.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "helper/HelperServer.h"
#include "ipc/HelperConnection.h"
#include "platform/FileWalkerRemoval.h"
#include "platform/fake/FakeSystemLog.h"
#include "ipc/FrameChannel.h"
#include "platform/linux/ClientVerifierLinux.h"
#include "platform/linux/HelperAuthorityOwnUser.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;

extern char** environ;

namespace {

// An in-process helper on a private socket that trusts this benchmark program.
class BenchHelper {
public:
    BenchHelper()
    {
        const QString socket = m_dir.filePath(u"helper.sock"_s);
        QString error;
        const int fd = HelperServer::bindSocket(socket, &error);
        HelperServer::Options options;
        options.verifier =
            ClientVerifierLinux::forExecutable(QFileInfo(u"/proc/self/exe"_s).symLinkTarget(), ::getuid());
        options.authority = std::make_shared<HelperAuthorityOwnUser>(::getuid());
        options.log = std::make_shared<FakeSystemLog>();
        m_server = std::make_unique<HelperServer>(fd, std::move(options));
        m_thread = std::thread([this] { m_server->run(); });
        ipc::HelperFailure failure;
        connection = ipc::HelperConnection::open(socket, 5s, &failure);
    }
    ~BenchHelper()
    {
        connection.reset();
        m_server->stop();
        m_thread.join();
    }

    std::shared_ptr<ipc::HelperConnection> connection;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HelperServer> m_server;
    std::thread m_thread;
};

// 100 folders of 100 files of 1 KiB below a fresh folder in /tmp (where the policy lets root remove).
QString makeTree()
{
    QByteArray templ = "/tmp/quillar-bench-XXXXXX";
    if (!::mkdtemp(templ.data()))
        return {};
    const QByteArray block(1024, 'q');
    for (int d = 0; d < 100; ++d) {
        const QByteArray folder = templ + "/d" + QByteArray::number(d);
        ::mkdir(folder.constData(), 0755);
        for (int f = 0; f < 100; ++f) {
            const QByteArray file = folder + "/f" + QByteArray::number(f);
            const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            [[maybe_unused]] const auto n = ::write(fd, block.constData(), size_t(block.size()));
            ::close(fd);
        }
    }
    return QFile::decodeName(templ);
}

void BM_VersionRoundTrip(benchmark::State& state)
{
    BenchHelper helper;
    if (!helper.connection) {
        state.SkipWithError("no connection to the helper");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = helper.connection->version(5s);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!reply.ok()) {
            state.SkipWithError("version failed");
            return;
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_VersionRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_RemoveItems10k(benchmark::State& state)
{
    BenchHelper helper;
    for (auto _ : state) {
        state.PauseTiming();
        const QString tree = makeTree();
        state.ResumeTiming();
        const auto reply = helper.connection->removeItems({tree}, 600s);
        if (!reply.ok() || reply.value->removed != 1) {
            state.SkipWithError("removal failed");
            return;
        }
    }
}
BENCHMARK(BM_RemoveItems10k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RmRf10k(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray tree = QFile::encodeName(makeTree());
        state.ResumeTiming();
        char rm[] = "/bin/rm";
        char flag[] = "-rf";
        QByteArray path = tree;
        char* argv[] = {rm, flag, path.data(), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, rm, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("rm did not start");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_RmRf10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// The walker alone, for comparison with the two above.
void BM_FileWalkerRemoveTree10k(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString tree = makeTree();
        state.ResumeTiming();
        benchmark::DoNotOptimize(FileWalker::removeTree(tree));
    }
}
BENCHMARK(BM_FileWalkerRemoveTree10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// The resident size (VmRSS) and its peak (VmHWM) of a process, in bytes.
std::pair<qint64, qint64> residentBytes(pid_t pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    qint64 rss = 0;
    qint64 peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2 && words[0] == "VmRSS:")
                rss = words[1].toLongLong() * 1024;
            if (words.size() >= 2 && words[0] == "VmHWM:")
                peak = words[1].toLongLong() * 1024;
        }
    }
    return {rss, peak};
}

// Connects, reads the greeting, sends the frame and reads the reply; raw calls, so the only copy of
// the frame on the client side is the shared one.
void sendOneFrame(const QByteArray& socketPath, const QByteArray& frame)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ipc::FrameChannel channel(fd, ipc::maxReplyPayload);
        QByteArray payload;
        if (channel.read(&payload, 5000, 5000) == ipc::FrameChannel::ReadStatus::Frame && channel.write(frame, 60000))
            channel.read(&payload, 60000, 60000);
    }
    ::close(fd);
}

void BM_SixtyFourLargestRequests(benchmark::State& state)
{
    // Every connection of this one program counts as its own user here, so all 64 are served.
    QTemporaryDir dir;
    const QString socket = dir.filePath(u"helper.sock"_s);
    QString error;
    HelperServer::Options options;
    options.verifier = ClientVerifierLinux::forExecutable(QFileInfo(u"/proc/self/exe"_s).symLinkTarget(), ::getuid());
    options.authority = std::make_shared<HelperAuthorityOwnUser>(::getuid());
    options.log = std::make_shared<FakeSystemLog>();
    options.maxConnectionsPerUser = 64;
    HelperServer server(HelperServer::bindSocket(socket, &error), std::move(options));
    std::thread serving([&] { server.run(); });

    // Lists of empty strings up to the frame cap (refused for their count once read whole), and
    // lists of as many strings as allowed filling the frame (decoded in full, then removed: nothing).
    const QStringList empties(qsizetype(ipc::maxRequestPayload / 4 - 4), QString());
    const QStringList full(qsizetype(ipc::maxListCount), u"/tmp/quillar-bench-none-xxx"_s); // 31 bytes each
    const QByteArray frames[] = {ipc::encodeFrame(ipc::makeRemoveItemsRequest(1, empties)),
                                 ipc::encodeFrame(ipc::makeRemoveItemsRequest(2, full))};
    const qint64 before = residentBytes(::getpid()).first;
    qint64 peak = 0;
    for (auto _ : state) {
        std::vector<std::thread> clients;
        for (int c = 0; c < 64; ++c)
            clients.emplace_back([&, c] { sendOneFrame(QFile::encodeName(socket), frames[c % 2]); });
        for (auto& t : clients)
            t.join();
        peak = std::max(peak, residentBytes(::getpid()).second);
    }
    server.stop();
    serving.join();
    // The peak of this whole process: the helper's side, plus 64 client threads and their stacks.
    state.counters["frame_KiB"] = double(frames[0].size()) / 1024;
    state.counters["before_MB"] = double(before) / 1e6;
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["growth_MB"] = double(peak - before) / 1e6;
}
BENCHMARK(BM_SixtyFourLargestRequests)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
