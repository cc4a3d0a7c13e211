#include <gtest/gtest.h>

#include "core/concurrency/Detached.h"
#include "selftest/SelfTest.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using SelfTest::Mode;
using SelfTest::Request;

namespace {

TEST(SelfTestDispatch, ChoosesTheModeByAFixedOrderOfSwitches)
{
    const QString app = u"/Applications/Quillar.app/Contents/MacOS/Quillar"_s;
    struct Case {
        QStringList arguments; // after the program path
        std::optional<Request> expected;
    };
    const Request update{.mode = Mode::CheckUpdate};
    auto updateWith = [](std::optional<qint64> build, bool download) {
        return Request{.mode = Mode::CheckUpdate, .asBuild = build, .download = download};
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{u"--test-engine"_s}, Request{.mode = Mode::TestEngine}},
        {{u"--test-engine"_s, u"--analyze-all"_s}, Request{.mode = Mode::AnalyzeAll}},
        {{u"--report"_s, u"storage.userCaches"_s, u"--check-update"_s}, update},
        {{u"--report"_s, u"storage.userCaches"_s, u"--test-engine"_s}, Request{.mode = Mode::TestEngine}},
        {{u"--report"_s, u"storage.userCaches"_s}, Request{.mode = Mode::Report, .taskId = u"storage.userCaches"_s}},
        {{u"--report"_s, u" odd id "_s, u"--report"_s, u"second"_s},
         Request{.mode = Mode::Report, .taskId = u" odd id "_s}},
        {{u"--report"_s, u"--download"_s}, Request{.mode = Mode::Report, .taskId = u"--download"_s}},
        {{u"storage.userCaches"_s, u"--report"_s}, std::nullopt}, // "--report" last starts nothing
        {{u"--download"_s}, std::nullopt},
        {{u"--TEST-ENGINE"_s, u"-test-engine"_s, u"--test-engine=1"_s}, std::nullopt}, // whole, exact matches only
        {{u"--check-update"_s}, update},
        {{u"--check-update"_s, u"--download"_s}, updateWith(std::nullopt, true)},
        {{u"--download"_s, u"--check-update"_s, u"0"_s}, updateWith(0, true)},
        {{u"--check-update"_s, u"+12"_s}, updateWith(12, false)},
        {{u"--check-update"_s, u"-7"_s}, updateWith(-7, false)},
        {{u"--check-update"_s, u"12x"_s}, update},
        {{u"--check-update"_s, u""_s}, update},
        {{u"--check-update"_s, u" 12"_s}, update},
        {{u"--check-update"_s, u"+"_s}, update},
        {{u"--check-update"_s, u"9223372036854775807"_s}, updateWith(9223372036854775807LL, false)},
        {{u"--check-update"_s, u"9223372036854775808"_s}, update}, // overflows
        {{u"--check-update"_s, u"٣"_s}, update},                   // ASCII digits only
        {{u"--check-update"_s, u"5"_s, u"--check-update"_s, u"6"_s}, updateWith(5, false)},
    };
    for (const Case& c : cases) {
        const QStringList arguments = QStringList{app} + c.arguments;
        EXPECT_EQ(SelfTest::parseArguments(arguments), c.expected) << arguments.join(u' ').toStdString();
    }
}

// The update check runs on the main thread's event loop while the mode's worker waits for it.
TEST(SelfTestDispatch, TheUpdateCheckRunsOnTheMainThreadAndEndsWithStatusZero)
{
    CheckUpdateMode::Setup setup = CheckUpdateMode::Setup::production();
    setup.endpoint = QUrl(u"http://updates.corvastell.io/quillar/api/v1/update.json"_s); // refused before any request
    auto lines = std::make_shared<QStringList>();
    const auto mode = detached(TaskPriority::Default, [setup, lines] {
        return SelfTest::runMode(
            Request{.mode = Mode::CheckUpdate}, [lines](const QString& line) { lines->append(line); }, setup);
    });
    EXPECT_EQ(QCoro::waitFor(mode.value()), 0);
    ASSERT_EQ(lines->size(), 2);
    EXPECT_TRUE(lines->at(0).startsWith(u"Installed: "_s)) << lines->at(0).toStdString();
    EXPECT_EQ(lines->at(1), u"FAILED: The update server address is not allowed."_s);
}

} // namespace
