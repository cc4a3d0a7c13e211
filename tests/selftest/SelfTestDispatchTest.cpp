/*
 * Tests how the self-test entry turns command-line arguments into a Request and how each mode
 * reports and ends. parseArguments is checked against a table, and runMode runs in-process with a
 * print callback and an optional catalogue. startMode runs in death-test children, where the mode
 * itself must end the process with its status. Defaults::setShared swaps in ThrowingDefaults for
 * the engine cases.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "core/concurrency/Detached.h"
#include "platform/Defaults.h"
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
    // After --check-update, the next argument becomes asBuild only if it is an optional sign
    // followed by ASCII digits that fit in a qint64; otherwise asBuild stays empty. --download
    // counts on either side.
    auto updateWith = [](std::optional<qint64> build, bool download) {
        return Request{.mode = Mode::CheckUpdate, .asBuild = build, .download = download};
    };
    // The table fixes the precedence: --check-update over --test-engine over --report, and
    // --analyze-all only together with --test-engine. --report takes the next argument verbatim as
    // its id, and only the first --report or --check-update counts.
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
    setup.endpoint = UpdateAddress(u"http://updates.corvastell.io/quillar/api/v1/update.json"_s); // refused before any request
    auto lines = std::make_shared<QStringList>();
    // runMode runs on a detached worker while QCoro::waitFor on the test thread keeps that
    // thread's event loop turning for the check.
    const auto mode = detached(TaskPriority::Default, [setup, lines] {
        return SelfTest::runMode(
            Request{.mode = Mode::CheckUpdate}, [lines](const QString& line) { lines->append(line); }, {}, setup);
    });
    // The refused address shows up as a FAILED line, yet the mode still returns 0.
    EXPECT_EQ(QCoro::waitFor(mode.value()), 0);
    ASSERT_EQ(lines->size(), 2);
    EXPECT_TRUE(lines->at(0).startsWith(u"Installed: "_s)) << lines->at(0).toStdString();
    EXPECT_EQ(lines->at(1), u"FAILED: The update server address is not allowed."_s);
}

// Defaults whose every read fails, standing for a platform service that throws under the engine test.
class ThrowingDefaults final : public Defaults {
public:
    // Reads and writes throw, while remove reports its failure through the outcome.
    QVariant value(const QString&) const override { throw std::runtime_error("defaults unreadable"); }
    WriteOutcome setValue(const QString&, const QVariant&) override { throw std::runtime_error("defaults unwritable"); }
    WriteOutcome remove(const QString&) override { return {u"defaults unwritable"_s}; }
    void registerDefaults(const QVariantMap&) override {}
};

QList<MaintenanceTask> throwingCatalogue()
{
    MaintenanceTask task;
    task.id = u"storage.broken"_s;
    task.kind = TaskKind::Cleanup;
    task.analyze = []() -> TaskAnalysis { throw std::runtime_error("disk vanished"); };
    return {task};
}

void printToStandardError(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// In a child process: starts the mode as the application does and runs the event loop until the mode
// ends the process. A mode that never ends it is caught by the 20-second guard (status 99).
[[noreturn]] void runModeToItsEnd(const Request& request, const SelfTest::Catalogue& catalogue)
{
    // If the mode neither ends the child nor returns from exec within 20 seconds, this timer ends
    // it with 99, so a hung mode fails instead of stalling.
    QTimer::singleShot(20'000, [] { std::_Exit(99); });
    SelfTest::startMode(request, printToStandardError, catalogue);
    QCoreApplication::exec();
    std::_Exit(98); // the event loop must not end on its own
}

} // namespace

TEST(SelfTestDispatch, AModeStoppedByAnExceptionStillReturnsItsStatus)
{
    // The catalogue itself throws, so both modes stop before any task lookup, print one stopped
    // line and still return 0.
    const auto brokenCatalogue = []() -> QList<MaintenanceTask> { throw std::runtime_error("registry broken"); };
    for (const Mode mode : {Mode::AnalyzeAll, Mode::Report}) {
        QStringList lines;
        const int status = SelfTest::runMode(
            Request{.mode = mode, .taskId = u"x"_s}, [&lines](const QString& line) { lines.append(line); },
            brokenCatalogue);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(u"Quillar: --"_s)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(u" stopped: registry broken"_s)) << lines[0].toStdString();
    }

    // The engine test turns the exception into a failed check and the failure verdict, puts nothing
    // back that it could not read, and leaves no workspace behind.
    Defaults::setShared(std::make_shared<ThrowingDefaults>());
    QStringList lines;
    const int status =
        SelfTest::runMode(Request{.mode = Mode::TestEngine}, [&lines](const QString& line) { lines.append(line); });
    // Resetting before the assertions means a failed ASSERT_GE cannot leave ThrowingDefaults in
    // place for later tests.
    Defaults::setShared(nullptr);
    EXPECT_EQ(status, 1);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.contains(u"FAIL engine self-test stopped: defaults unreadable"_s))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.last().startsWith(u"\nENGINE SELF-TEST FAILED: "_s)) << lines.last().toStdString();
    // No quillar-selftest-* entry may remain in TMPDIR, even though the engine test stopped early.
    EXPECT_TRUE(QDir(qEnvironmentVariable("TMPDIR")).entryList({u"quillar-selftest-*"_s}, QDir::AllEntries).isEmpty());
}

TEST(SelfTestDispatchDeathTest, EveryModeEndsTheProcessWithItsStatusWhenATaskThrows)
{
    // The threadsafe style re-runs the test binary for each death statement instead of forking the
    // current process as is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against stderr, where printToStandardError writes each line; the
    // brackets around cleanup are escaped for the regex.
    EXPECT_EXIT(runModeToItsEnd(Request{.mode = Mode::AnalyzeAll}, throwingCatalogue), ::testing::ExitedWithCode(0),
                "storage.broken \\[cleanup\\] .*FAILED: disk vanished");
    EXPECT_EXIT(runModeToItsEnd(Request{.mode = Mode::Report, .taskId = u"storage.broken"_s}, throwingCatalogue),
                ::testing::ExitedWithCode(0), "storage.broken FAILED: disk vanished");
    // ThrowingDefaults is set inside the death statement, so only the child process uses it.
    EXPECT_EXIT(
        {
            Defaults::setShared(std::make_shared<ThrowingDefaults>());
            runModeToItsEnd(Request{.mode = Mode::TestEngine}, {});
        },
        ::testing::ExitedWithCode(1), "ENGINE SELF-TEST FAILED");
}
