// What reading a small binary property list that stands for a great deal costs: a 100 KB file of 100,000
// references to one 10 KB string (a gigabyte once every reference is copied out) is refused; the time and the
// growth of the process's peak memory are the figures to quote (goal: well under a second and a few tens of
// MiB). A file of a thousand such references, which is read, is measured beside it. PlistBoundsBench measures
// the worst case of every form.

#include <cstdio>

#include <sys/resource.h>

#include <QString>

#include "platform/PlistReader.h"
#include "support/FixtureFiles.h"

#include "BenchSupport.h"

namespace {

using namespace quillar;
using namespace quillar::bench;
using namespace Qt::StringLiterals;

long peakKiB()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void measure(const char* name, const QByteArray& bytes)
{
    const long before = peakKiB();
    const auto start = Clock::now();
    QString why;
    const bool read = PlistReader::parse(bytes, &why).has_value();
    const double millis = millisSince(start);
    const QByteArray outcome = read ? QByteArray("read") : (u"refused ("_s + why + u')').toUtf8();
    std::printf("%s: %lld bytes, %s in %.1f ms, peak memory grew by %ld KiB\n", name,
                static_cast<long long>(bytes.size()), outcome.constData(), millis, peakKiB() - before);
}

} // namespace

int main()
{
    measure("100,000 references to one 10 KB string", test::fanOutPlist(100'000, 10'000));
    measure("a thousand references to one 10 KB string", test::fanOutPlist(1'000, 10'000));
    return 0;
}
