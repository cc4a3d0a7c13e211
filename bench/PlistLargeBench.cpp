// What reading large property lists costs, in each form: an array of 120,000 strings and a dictionary of 60,000
// entries (near the reader's bound on values), each against the same document a tenth the size and against a
// pass over the same bytes, measured in the same run. Time in proportion to the size shows as a ratio near 10
// between the two sizes; goal: the large array read well under a second.

#include <cstdio>
#include <numeric>

#include <QString>

#include "platform/PlistReader.h"
#include "support/FixtureFiles.h"

#include "BenchSupport.h"

namespace {

using namespace quillar;
using namespace quillar::bench;
using namespace Qt::StringLiterals;

constexpr int kRuns = 3;

// Median milliseconds to parse `bytes`; negative when it was not read.
double parseMillis(const QByteArray& bytes)
{
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        QString why;
        const bool read = PlistReader::parse(bytes, &why).has_value();
        runs.push_back(millisSince(start));
        if (!read) {
            std::printf("  not read: %s\n", why.toUtf8().constData());
            return -1;
        }
    }
    return median(runs);
}

// Median milliseconds to read every byte once: the floor any reader stands on.
double passMillis(const QByteArray& bytes)
{
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u,
                                             [](unsigned total, char c) { return total * 31 + quint8(c); });
        benchmark::DoNotOptimize(sum);
        runs.push_back(millisSince(start));
    }
    return median(runs);
}

void measure(const char* name, test::PlistContainer container, quint32 values)
{
    const test::LargePlist large = test::largePlist(container, values, 1000);
    const test::LargePlist small = test::largePlist(container, values / 10, 1000);
    std::printf("%s of %u values, 1,000 distinct:\n", name, values);
    for (const auto& [form, bytes, tenth] :
         {std::tuple{"binary", &large.binary, &small.binary}, std::tuple{"XML", &large.xml, &small.xml},
          std::tuple{"text", &large.text, &small.text}}) {
        const double full = parseMillis(*bytes);
        const double part = parseMillis(*tenth);
        const double pass = passMillis(*bytes);
        std::printf("  %-6s %9lld bytes: %8.1f ms (a tenth: %7.1f ms, ratio %.1f); one pass over the bytes %.1f ms "
                    "(ratio %.0f)\n",
                    form, static_cast<long long>(bytes->size()), full, part, part > 0 ? full / part : 0.0, pass,
                    pass > 0 ? full / pass : 0.0);
    }
}

} // namespace

int main()
{
    measure("an array", test::PlistContainer::Array, 120'000);
    measure("a dictionary", test::PlistContainer::Dictionary, 60'000);
    return 0;
}
