// The worst property lists of each form that a reading meets within the file bound (16 MiB): at the bound on
// values, past it, shared binary objects copied out up to the bound on bytes, and the XML shapes that the
// check refuses before the stream reader. Each is read by a fresh process of this program, so that its peak
// memory is its own: the figures are the parse's wall and processor time, the process's peak, and beside it the
// peak of the same process that loads the same file and parses nothing (the floor it stands on). Goal: every
// case read or refused in under a second and under 256 MiB of peak. Absolute figures: on a busy machine quote
// the processor time and say how busy it was. Python's plistlib reads each binary and XML file too, as a peer
// measured in the same run; its processor time includes the interpreter's start, printed first.

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "platform/PlistLimits.h"
#include "platform/PlistReader.h"
#include "support/FixtureFiles.h"

#include "BenchSupport.h"

namespace {

using namespace quillar;
using namespace quillar::bench;
using namespace Qt::StringLiterals;

constexpr quint32 kValues = quint32(PlistLimits::kMaxValues);
constexpr qsizetype kFileBytes = qsizetype(PlistReader::kMaxFileBytes);

// This process's peak resident memory in MiB (VmHWM: of this program alone, from its start).
double peakMiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

double cpuMillis()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto millis = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

// The child: loads the file, parses it unless `loadOnly`, and prints the parse's wall and processor time, the
// outcome and the process's peak memory.
int child(const char* path, bool loadOnly)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray bytes = file.readAll();
    if (loadOnly) {
        std::printf("%.1f", peakMiB());
        return 0;
    }
    const double cpuBefore = cpuMillis();
    const auto start = Clock::now();
    QString why;
    const bool read = PlistReader::parse(bytes, &why).has_value();
    const double millis = millisSince(start);
    const double cpu = cpuMillis() - cpuBefore;
    const QByteArray outcome = read ? QByteArray("read") : (u"refused: "_s + why).toUtf8();
    std::printf("%8.1f ms (processor %7.1f ms), peak %6.1f MiB; %s", millis, cpu, peakMiB(), outcome.constData());
    return 0;
}

// Runs this program on `path`, its output going to ours; false when it failed.
bool runChild(const char* self, const std::string& path, bool loadOnly)
{
    std::fflush(stdout);
    std::vector<std::string> arguments = {self, loadOnly ? "--load" : "--parse", path};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Processor milliseconds of Python's plistlib reading the file at `path` (a reader of the XML and binary forms
// that shares binary objects instead of copying them out), or only starting when `path` is empty; negative when
// python3 is not there or failed.
double peerMillis(const std::string& path)
{
    if (!onPath("python3"))
        return -1;
    std::vector<std::string> arguments = {"python3", "-c",
                                          "import plistlib, sys\n"
                                          "try: sys.argv[1] and plistlib.loads(open(sys.argv[1], 'rb').read())\n"
                                          "except Exception: pass\n",
                                          path};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const auto millis = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

struct Case {
    const char* form;
    const char* name;
    std::function<QByteArray()> make;
};

QByteArray xmlAround(const QByteArray& doctype, const QByteArray& plistAttributes, const QByteArray& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "<plist version=\"1.0\"" + plistAttributes +
           ">\n<dict><key>k</key>" + value + "</dict></plist>\n";
}

// `count` copies of `unit` that, with `around` bytes more, stay under the file bound.
qsizetype fitting(qsizetype unit, qsizetype around = 256)
{
    return (kFileBytes - around) / unit;
}

// Attributes a0="1" a1="1"… as many as fit in `bytes`.
QByteArray attributes(qsizetype bytes)
{
    QByteArray out;
    for (int i = 0;; ++i) {
        const QByteArray next = " a" + QByteArray::number(i) + "=\"1\"";
        if (out.size() + next.size() > bytes)
            return out;
        out += next;
    }
}

const Case kCases[] = {
    {"binary", "arrays sharing each level twice, 17 deep (2^17 - 1 values)",
     [] { return test::nestedArraysPlist(17, 2); }},
    {"binary", "arrays sharing each level twice, 21 deep (2^21 - 1 values)",
     [] { return test::nestedArraysPlist(21, 2); }},
    {"binary", "every value 255 deep, at the bound", [] { return test::deepFanOutPlist(255, kValues - 255); }},
    {"binary", "an array of distinct strings at the bound",
     [] { return test::largePlist(test::PlistContainer::Array, kValues - 3, kValues - 3).binary; }},
    {"binary", "a dictionary at the bound",
     [] { return test::largePlist(test::PlistContainer::Dictionary, (kValues - 3) / 2, 1000).binary; }},
    {"binary", "750,000 distinct objects, past the bound",
     [] { return test::largePlist(test::PlistContainer::Array, 750'000, 750'000).binary; }},
    {"binary", "one 10 KB ASCII string 3,300 times (32 MB)", [] { return test::fanOutPlist(3300, 10'000); }},
    {"binary", "one 10 KB UTF-16 string 3,300 times (32 MB)", [] { return test::fanOutPlist(3300, 10'000, true); }},
    {"binary", "one 10 KB string 100,000 times (1 GB)", [] { return test::fanOutPlist(100'000, 10'000); }},
    {"XML", "an array at the bound",
     [] { return test::largePlist(test::PlistContainer::Array, kValues - 3, 1000).xml; }},
    {"XML", "a dictionary at the bound",
     [] { return test::largePlist(test::PlistContainer::Dictionary, (kValues - 3) / 2, 1000).xml; }},
    {"XML", "16 MiB of <true/>, past the bound",
     [] { return xmlAround({}, {}, "<array>" + QByteArray("<true/>").repeated(fitting(7)) + "</array>"); }},
    {"XML", "one 16 MiB string",
     [] { return xmlAround({}, {}, "<string>" + QByteArray(fitting(1), 'x') + "</string>"); }},
    {"XML", "a 4,000-character entity 40,000 times",
     [] {
         return xmlAround("<!DOCTYPE plist [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]>\n", {},
                          "<string>" + QByteArray("&e;").repeated(40'000) + "</string>");
     }},
    {"XML", "20,000 attribute-list defaults",
     [] {
         QByteArray doctype = "<!DOCTYPE plist [\n";
         for (int i = 0; i < 20'000; ++i)
             doctype += "<!ATTLIST plist d" + QByteArray::number(i) + " CDATA \"1\">\n";
         return xmlAround(doctype + "]>\n", {}, "<true/>");
     }},
    {"XML", "16 MiB of attributes on <plist>", [] { return xmlAround({}, attributes(kFileBytes - 256), "<true/>"); }},
    {"text", "an array at the bound", [] { return "{k=(" + QByteArray("1,").repeated(kValues - 3) + ");}"; }},
    {"text", "a dictionary at the bound",
     [] { return test::largePlist(test::PlistContainer::Dictionary, (kValues - 3) / 2, 1000).text; }},
    {"text", "16 MiB of {a=(1,1,...);}, past the bound",
     [] { return "{a=(" + QByteArray("1,").repeated(fitting(2)) + ");}"; }},
    {"text", "one 16 MiB quoted string", [] { return "{a=\"" + QByteArray(fitting(1), 'x') + "\";}"; }},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && (std::strcmp(argv[1], "--parse") == 0 || std::strcmp(argv[1], "--load") == 0))
        return child(argv[2], std::strcmp(argv[1], "--load") == 0);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const std::string path = QFile::encodeName(dir.filePath(u"case.plist"_s)).toStdString();
    const char* self = "/proc/self/exe";
    std::printf("bound: %u values; file bound %lld bytes\n", kValues, static_cast<long long>(kFileBytes));
    std::printf("python3 starting with plistlib: processor %.1f ms\n", peerMillis({}));
    for (const Case& c : kCases) {
        const QByteArray bytes = c.make();
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return 1;
        file.close();
        std::printf("%-6s %-58s %8lld bytes\n    ", c.form, c.name, static_cast<long long>(bytes.size()));
        if (!runChild(self, path, false))
            std::printf("the reading failed");
        std::printf(" (loading the file alone: peak ");
        if (!runChild(self, path, true))
            std::printf("?");
        std::printf(" MiB)\n");
        if (std::strcmp(c.form, "text") != 0) {
            const double peer = peerMillis(path);
            if (peer >= 0)
                std::printf("    python3 plistlib, the same file: processor %.1f ms (start-up included)\n", peer);
        }
    }
    return 0;
}
