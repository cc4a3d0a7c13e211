/*
 * Unit tests for DevTasks: the catalogue rows, the Xcode and Homebrew reports, the simulator
 * counter, Docker prune analysis, execution and result mapping, and the build tool cache cleanup.
 * The fixture clears the home folder and installs shared fake Defaults and RunningApplications
 * before each test, then clears them again afterwards. Each tool on the simulated Mac is scripted
 * through mac.tool(path) with when, prints, printsError and exitsWith, and every call is read back
 * with calls(). Tests that analyse and then execute hand the analysis over through contextFor.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QDir>
#include <QFile>

#include "catalog/dev/DevTasks.h"
#include "core/format/SizeFormatter.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeRunningApplications.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/QtPrinters.h"
#include "support/CatalogueRows.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Each case starts from an empty home folder, fresh settings, no running applications and a
// simulated Mac without any tool.
class DevTasksTest : public ::testing::Test {
protected:
    // Clears the home folder first, so files left by another test cannot show up in this one's
    // reports or sizes.
    void SetUp() override
    {
        // The fakes are set as shared instances, so the DevTasks code reads these settings and
        // running applications.
        clearHome();
        defaults = std::make_shared<FakeDefaults>();
        Defaults::setShared(defaults);
        running = std::make_shared<FakeRunningApplications>();
        RunningApplications::setShared(running);
    }

    // Resets the shared instances to null, so a later test never sees this test's fake settings or
    // applications.
    void TearDown() override
    {
        clearHome();
        RunningApplications::setShared(nullptr);
        Defaults::setShared(nullptr);
    }

    // Resets the folder PathUtil::home() returned when the fixture was built.
    void clearHome() { resetHome(home); }

    // By default xcode-select -p answers with Xcode's developer folder. Passing "\n" instead
    // simulates an answer that names no folder.
    void installDeveloperTools(const QByteArray& developerDir = "/Applications/Xcode.app/Contents/Developer\n")
    {
        mac.tool(u"/usr/bin/xcode-select"_s).when({u"-p"_s}).prints(developerDir);
    }

    const QString home = PathUtil::home();
    FakeSystemRoot mac;
    std::shared_ptr<FakeDefaults> defaults;
    std::shared_ptr<FakeRunningApplications> running;
};

// Wraps an earlier analysis in an execution context, the way execute receives it after analyze.
ExecutionContext contextFor(const TaskAnalysis& analysis)
{
    ExecutionContext context;
    context.analysis = analysis;
    return context;
}

// ---- The catalogue ----

TEST_F(DevTasksTest, CatalogueListsTheSixTasksInDisplayOrder)
{
    // The fields follow the order CatalogueRow expects: id, title, icon, risk, two flags, kind,
    // deletion mode and description.
    const CatalogueRow rows[] = {
        {u"dev.xcodeHealth"_s, u"Xcode Health"_s, u"hammer"_s, RiskLevel::Safe, false, true, TaskKind::Report,
         DeletionMode::None, u"Active Xcode, command line tools, simulators, DerivedData and archive footprint"_s},
        {u"dev.homebrewHealth"_s, u"Homebrew Health"_s, u"stethoscope"_s, RiskLevel::Safe, false, true,
         TaskKind::Report, DeletionMode::None, u"brew doctor plus outdated formulae and casks"_s},
        {u"dev.nodeModules"_s, u"node_modules Folders"_s, u"shippingbox.fill"_s, RiskLevel::Safe, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent,
         u"Find node_modules folders in your projects and delete the ones you pick"_s},
        {u"dev.packageCaches"_s, u"Build Tool Caches"_s, u"archivebox"_s, RiskLevel::Safe, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent,
         u"Clear CocoaPods, Carthage, Swift Package Manager, Gradle and Maven caches"_s},
        {u"dev.dockerPrune"_s, u"Docker Prune"_s, u"cube.transparent"_s, RiskLevel::Moderate, false, false,
         TaskKind::Action, DeletionMode::None,
         u"Remove stopped containers, dangling images, unused networks and build cache"_s},
        {u"dev.gitRepos"_s, u"Git Repositories"_s, u"arrow.triangle.branch"_s, RiskLevel::Safe, false, true,
         TaskKind::Report, DeletionMode::None, u"Find repositories with uncommitted changes or commits not pushed"_s},
    };
    // Checks that the rows appear in this order and that each task is in the DevEnvironment
    // category.
    expectCatalogue(DevTasks::all(), TaskCategory::DevEnvironment, rows);
    EXPECT_EQ(DevTasks::dockerPrune().explanation,
              u"Runs docker system prune -f: it removes what nothing references any more. Images in use and named "
              u"volumes are kept. Docker must be running."_s);
    // The list is compared as a whole, so adding, removing or reordering a project root breaks
    // this check.
    EXPECT_EQ(DevTasks::projectRoots(),
              (QStringList{u"~/Desktop"_s, u"~/Documents"_s, u"~/Developer"_s, u"~/projects"_s, u"~/progetti"_s,
                           u"~/progetti2"_s, u"~/Projects"_s, u"~/Sites"_s, u"~/src"_s, u"~/code"_s, u"~/git"_s,
                           u"~/work"_s, u"~/dev"_s}));
}

// ---- Xcode health ----

TEST_F(DevTasksTest, XcodeReportWithoutDeveloperToolsIsOneLineAndRunsNothingElse)
{
    // Only xcodebuild is scripted. With no xcode-select, the report stops at one line.
    mac.tool(u"/usr/bin/xcodebuild"_s).prints("Xcode 15.3\n");
    EXPECT_EQ(DevTasks::xcodeHealthReport(), u"Xcode or the Command Line Tools are not installed."_s);
    // An empty call list proves that not even xcodebuild was started once the developer tools were
    // found missing.
    EXPECT_TRUE(mac.calls().isEmpty());

    // xcode-select exists and says no developer folder is set: the same.
    mac.tool(u"/usr/bin/xcode-select"_s)
        .printsError("xcode-select: error: unable to get active developer directory. Use `sudo xcode-select --switch "
                     "path/to/Xcode.app` to specify the Xcode that you wish to use for command line developer tools.\n")
        .exitsWith(2);
    // This stderr text, with exit 2, is read the same as a missing xcode-select: the tools count
    // as not installed.
    EXPECT_EQ(DevTasks::xcodeHealthReport(), u"Xcode or the Command Line Tools are not installed."_s);
    EXPECT_TRUE(mac.calls(u"/usr/bin/xcodebuild"_s).isEmpty());

    // Any other failure tells nothing about the tools.
    mac.tool(u"/usr/bin/xcode-select"_s).printsError("").exitsWith(2);
    // The same exit 2 with an empty stderr is not taken as "not installed". The report says the
    // check failed and gives the exit code.
    EXPECT_EQ(DevTasks::xcodeHealthReport(),
              u"Xcode was not checked: xcode-select -p did not answer: Command failed with exit code 2."_s);
    // In both failing cases the report stops before xcodebuild is asked.
    EXPECT_TRUE(mac.calls(u"/usr/bin/xcodebuild"_s).isEmpty());
}

TEST_F(DevTasksTest, XcodeReportListsToolsSimulatorsFolderSizesAndDeviceSupportVersions)
{
    // simctl lists iOS-17 with three devices, one of them unavailable, and iOS-16 with two, so the
    // count is 5 with 1 unavailable.
    installDeveloperTools();
    // The blank line between "Xcode 15.3" and the build line is dropped, and the two lines are
    // joined with " · ".
    mac.tool(u"/usr/bin/xcodebuild"_s).when({u"-version"_s}).prints("Xcode 15.3\n\nBuild version 15E204a\n");
    // swift's output starts with a blank line, so the first non-empty line, "Apple Swift version
    // 5.10", is the one reported.
    mac.tool(u"/usr/bin/swift"_s)
        .when({u"--version"_s})
        .prints("\nApple Swift version 5.10\nTarget: arm64-apple-macosx14.0\n");
    mac.tool(u"/usr/bin/xcrun"_s)
        .when({u"simctl"_s, u"list"_s, u"devices"_s, u"-j"_s})
        .prints(R"({"devices": {"iOS-17": [{"isAvailable": true}, {"isAvailable": false}, {}],
                                "iOS-16": [{"isAvailable": true}, {"name": "x"}]}})");
    // DerivedData holds 8192 bytes. The two DeviceSupport versions hold 4096 bytes each, which
    // adds up to 8192.
    writeFile(home + u"/Library/Developer/Xcode/DerivedData/App/Build/main.o"_s, 8192);
    writeFile(home + u"/Library/Developer/Xcode/iOS DeviceSupport/17.4 (21E219)/Symbols/dyld"_s, 4096);
    writeFile(home + u"/Library/Developer/Xcode/iOS DeviceSupport/16.2 (20C65)/Symbols/dyld"_s, 4096);
    // An empty SwiftPM cache folder still gets a line of size 0. CoreSimulator is absent, so it
    // has no line at all.
    makeFolder(home + u"/Library/Caches/org.swift.swiftpm"_s);

    // The expected versions line lists 16.2 before 17.4, although 17.4 was written first.
    const QString report = DevTasks::xcodeHealthReport();
    EXPECT_EQ(report.toStdString(), (u"Active developer dir: /Applications/Xcode.app/Contents/Developer\n"
                                     u"Version: Xcode 15.3 · Build version 15E204a\n"
                                     u"Apple Swift version 5.10\n"
                                     u"Simulators: 5 (1 unavailable)\n"
                                     u"\n"
                                     u"DerivedData: "_s +
                                     SizeFormatter::file(8192) + u"\niOS DeviceSupport: "_s +
                                     SizeFormatter::file(8192) + u"\nSwiftPM cache: "_s + SizeFormatter::file(0) +
                                     u"\nDeviceSupport versions: 16.2 (20C65), 17.4 (21E219)"_s)
                                        .toStdString());
    // simctl is run once per report.
    EXPECT_EQ(mac.calls(u"/usr/bin/xcrun"_s).size(), 1);
}

TEST_F(DevTasksTest, XcodeReportLeavesOutWhatTheToolsDoNotPrint)
{
    // xcode-select prints only a newline, xcodebuild only on stderr, no swift, no xcrun; the device
    // support folder is empty.
    installDeveloperTools("\n");
    // xcodebuild answers only on stderr and fails. Its reason is quoted without the newline and
    // with a full stop added.
    mac.tool(u"/usr/bin/xcodebuild"_s)
        .printsError("xcode-select: error: tool 'xcodebuild' requires Xcode\n")
        .exitsWith(1);
    // An empty DeviceSupport folder gives a size line of 0 and no versions line.
    makeFolder(home + u"/Library/Developer/Xcode/iOS DeviceSupport"_s);

    // xcodebuild's failure is said, with why; a swift and an xcrun that are not installed have nothing to say.
    const QString xcodebuild =
        u"xcodebuild -version did not answer: xcode-select: error: tool 'xcodebuild' requires Xcode."_s;
    // With no swift and no xcrun there are no lines for them. A blank line separates the tool
    // lines from the folder lines.
    EXPECT_EQ(DevTasks::xcodeHealthReport().toStdString(),
              (u"Active developer dir: none\n"_s + xcodebuild + u"\n\niOS DeviceSupport: "_s + SizeFormatter::file(0))
                  .toStdString());

    // Once no folder exists, the folder section and its blank line disappear, and only the newline
    // ending the tool section is left.
    QDir(home + u"/Library"_s).removeRecursively();
    EXPECT_EQ(DevTasks::xcodeHealthReport().toStdString(),
              (u"Active developer dir: none\n"_s + xcodebuild + u"\n"_s).toStdString());
}

// simulatorsLine counts the devices of every runtime. Only a JSON false marks a device
// unavailable: "false" and 0 do not, so case two counts 3 with 0 unavailable. It gives nothing for
// empty or cut-off text, for a top-level array, or when "devices" is missing or is not an object.
// It also gives nothing when a runtime is not an array or a device is not an object. Other
// top-level keys are ignored.
TEST(DevSimulators, CountsDevicesOfAllRuntimesOrGivesNothingForUnexpectedOutput)
{
    const struct {
        const char* json;
        std::optional<QString> line;
    } cases[] = {
        {R"({"devices": {"a": [{}, {}, {"isAvailable": false}], "b": [{"isAvailable": true}, {}]}})",
         u"Simulators: 5 (1 unavailable)"_s},
        {R"({"devices": {"a": [{"isAvailable": true}], "b": [{"isAvailable": "false"}, {"isAvailable": 0}]}})",
         u"Simulators: 3 (0 unavailable)"_s},
        {R"({"devices": {}})", u"Simulators: 0 (0 unavailable)"_s},
        {R"({"devices": {"a": [{}]}, "other": 1})", u"Simulators: 1 (0 unavailable)"_s},
        {"", std::nullopt},
        {R"({"devices": {"a": [{}])", std::nullopt}, // cut off by a time-out
        {R"([{"devices": {}}])", std::nullopt},
        {R"({"runtimes": {}})", std::nullopt},
        {R"({"devices": []})", std::nullopt},
        {R"({"devices": {"a": [{}], "b": {}}})", std::nullopt},
        {R"({"devices": {"a": [{}, "iPhone"]}})", std::nullopt},
    };
    // The raw JSON is used as the trace, so a failure names its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(DevTasks::simulatorsLine(QString::fromUtf8(c.json)), c.line);
    }
}

// ---- Homebrew health ----

TEST_F(DevTasksTest, HomebrewReportShowsDoctorAndOutdatedPackages)
{
    // No brew at /opt/homebrew/bin/brew gives this one line and nothing else.
    EXPECT_EQ(DevTasks::homebrewReport(), u"Homebrew is not installed."_s);

    auto& brew = mac.tool(u"/opt/homebrew/bin/brew"_s);
    // The blank line is dropped, so three packages are counted. The leading spaces of git's line
    // and the whole "wget" line are kept as printed.
    brew.when({u"outdated"_s, u"--verbose"_s}).prints("node (21.6.1) < 21.7.0\n\n  git (2.43.0) < 2.44.0\nwget\n");
    // doctor has no scripted answer here. The report then shows "Your system is ready to brew."
    // under its heading.
    EXPECT_EQ(DevTasks::homebrewReport(), u"brew doctor:\nYour system is ready to brew.\n\nOutdated (3):\n"
                                          u"node (21.6.1) < 21.7.0\n  git (2.43.0) < 2.44.0\nwget"_s);

    // Warnings on both streams with a failing exit are shown all the same; an outdated that failed did not say
    // that nothing is outdated.
    brew.when({u"doctor"_s}).prints("\nPlease note:\n").printsError("Warning: unbrewed dylibs\n").exitsWith(1);
    // An empty stdout together with a failing exit is reported as a failure with stderr's reason,
    // not as "Outdated (0)".
    brew.when({u"outdated"_s, u"--verbose"_s}).prints("").printsError("Error: offline\n").exitsWith(1);
    // Doctor's stdout and stderr are shown together, without the blank first line, even though it
    // exited with 1.
    EXPECT_EQ(DevTasks::homebrewReport().toStdString(),
              "brew doctor:\nPlease note:\nWarning: unbrewed dylibs\n\nbrew outdated did not answer: Error: offline.");

    QList<QStringList> arguments;
    for (const FakeToolCall& call : mac.calls())
        arguments.append(call.arguments);
    // Doctor first, then outdated, on every run.
    const QStringList doctor{u"doctor"_s};
    const QStringList outdated{u"outdated"_s, u"--verbose"_s};
    // Each report runs doctor and then outdated. Two reports therefore give four calls in this
    // order.
    EXPECT_EQ(arguments, (QList<QStringList>{doctor, outdated, doctor, outdated}));
}

// ---- Docker ----

TEST_F(DevTasksTest, DockerPruneIsBlockedWithoutTheToolOrItsEngine)
{
    // With no docker at /usr/local/bin/docker, the analysis holds only this blocker.
    TaskAnalysis missing;
    missing.blockers = {u"Docker CLI not found."_s};
    EXPECT_EQ(DevTasks::dockerPrune().analyze(), missing);

    auto& docker = mac.tool(u"/usr/local/bin/docker"_s);
    docker.when({u"system"_s, u"df"_s})
        .printsError("Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n")
        .exitsWith(1);
    // A failing system df is read as an engine that is not running.
    TaskAnalysis notRunning;
    notRunning.blockers = {u"Docker is not running."_s};
    EXPECT_EQ(DevTasks::dockerPrune().analyze(), notRunning);

    // The trailing spaces and blank lines are kept, because the report must equal the raw stdout.
    const QByteArray table = "TYPE    TOTAL   SIZE\nImages  4       2.1GB  \n\n";
    // The same arguments are scripted again, with empty stderr and exit 0, so the call now
    // succeeds.
    docker.when({u"system"_s, u"df"_s}).prints(table).printsError("").exitsWith(0);
    TaskAnalysis running;
    // A successful analysis names the engine as the affected area and warns that volumes stay.
    running.affectedAreas = {u"Docker engine"_s};
    running.warnings = {u"Volumes are not removed."_s};
    running.report = QString::fromUtf8(table);
    EXPECT_EQ(DevTasks::dockerPrune().analyze(), running);
}

TEST_F(DevTasksTest, DockerPruneRunsPruneAndReportsWhatItPrinted)
{
    mac.tool(u"/usr/local/bin/docker"_s)
        .when({u"system"_s, u"prune"_s, u"-f"_s})
        .prints("Deleted Containers:\n3f1c2a\n\n  Total reclaimed space: 1.6GB\nreclaimed again\n");
    // execute needs no analysis and gets an empty context.
    const TaskResult result = DevTasks::dockerPrune().execute(ExecutionContext{});
    EXPECT_TRUE(result.success);
    // The details are the line holding "Total reclaimed space", leading spaces included, not the
    // last line printed.
    EXPECT_EQ(result.details, u"  Total reclaimed space: 1.6GB"_s);
    // The log keeps every non-empty line as printed and drops only the blank one.
    EXPECT_EQ(result.log, (QStringList{u"Deleted Containers:"_s, u"3f1c2a"_s, u"  Total reclaimed space: 1.6GB"_s,
                                       u"reclaimed again"_s}));
    // Docker's printed figure is not added to spaceRecovered, and no files are counted.
    EXPECT_EQ(result.spaceRecovered, 0);
    EXPECT_EQ(result.filesProcessed, 0);
    ASSERT_EQ(mac.calls().size(), 1);
    EXPECT_EQ(mac.calls().at(0).arguments, (QStringList{u"system"_s, u"prune"_s, u"-f"_s}));
}

// The input holds, in order: stdout, stderr, exit code, a cancelled flag and a timed-out flag.
TEST(DevDockerPrune, ResultRowsFollowCancellationThenExitCode)
{
    TaskResult completed;
    completed.success = true;
    completed.details = u"Docker prune completed."_s;
    completed.log = {u"Deleted Images:"_s, u"sha256:1"_s};
    // Exit 0 with no "Total reclaimed space" line falls back to a fixed completion text. The log
    // takes stdout's lines.
    EXPECT_EQ(DevTasks::dockerPruneResult({u"Deleted Images:\nsha256:1\n"_s, QString(), 0, false, false}), completed);

    TaskResult failed;
    // A non-zero exit takes its details and log from stderr, without the newline, and counts one
    // failure.
    failed.details = u"Error response from daemon: a prune operation is already running"_s;
    failed.log = {u"Error response from daemon: a prune operation is already running"_s};
    failed.failures = 1;
    EXPECT_EQ(
        DevTasks::dockerPruneResult(
            {QString(), u"Error response from daemon: a prune operation is already running\n"_s, 1, false, false}),
        failed);

    // Exit code -1 builds the result through TaskResult::failure and still logs stderr's message.
    TaskResult missing = TaskResult::failure(u"docker is not installed"_s);
    missing.log = {u"docker is not installed"_s};
    EXPECT_EQ(DevTasks::dockerPruneResult({QString(), u"docker is not installed"_s, -1, false, false}), missing);

    // A prune stopped at its time-out is decided by the exit code its signal gave.
    const TaskResult timedOut =
        DevTasks::dockerPruneResult({u"Total reclaimed space: 0B"_s, QString(), 15, false, true});
    EXPECT_FALSE(timedOut.success);
    EXPECT_EQ(timedOut.details, u"The command did not finish in time and was stopped."_s);

    // Cancellation is checked first: exit 15 and the printed output leave no trace, and not even a
    // log is kept.
    TaskResult cancelled;
    cancelled.details = u"Cancelled"_s;
    cancelled.cancelled = true;
    EXPECT_EQ(DevTasks::dockerPruneResult({u"Total reclaimed space: 1GB\n"_s, QString(), 15, true, false}), cancelled);
}

// ---- Build tool caches ----

TEST_F(DevTasksTest, PackageCachesOffersEachExistingCacheFolderAsOneItem)
{
    // Gradle holds 4 blocks, CocoaPods 1 and the Go download cache 2.
    writeFile(home + u"/.gradle/caches/modules-2/files.bin"_s, 4 * 4096);
    writeFile(home + u"/Library/Caches/CocoaPods/Pods/x"_s, 4096);
    writeFile(home + u"/go/pkg/mod/cache/download/y"_s, 2 * 4096);
    writeFile(home + u"/go/pkg/mod/github.com/z"_s, 4096); // the module cache's source tree is not a cache

    const TaskAnalysis analysis = DevTasks::packageCaches().analyze();
    QStringList labels;
    for (const CleanupItem& item : analysis.items)
        labels.append(item.label);
    // Three labels are expected: one item per existing cache folder. Here they match the folders'
    // sizes from largest down (4, 2, 1 blocks).
    EXPECT_EQ(labels, (QStringList{u"Gradle caches"_s, u"Go module cache"_s, u"CocoaPods"_s}));
    // An item's id is the full path of its cache folder.
    EXPECT_EQ(analysis.items.at(0).id, home + u"/.gradle/caches"_s);
    // The affected areas are the five named tools, whether their folders exist or not. Carthage
    // has none here, and Go is not named although it has an item.
    EXPECT_EQ(analysis.affectedAreas,
              (QStringList{u"CocoaPods"_s, u"Carthage"_s, u"SwiftPM"_s, u"Gradle"_s, u"Maven"_s}));
    EXPECT_TRUE(analysis.warnings.isEmpty());
    EXPECT_TRUE(analysis.blockers.isEmpty());
}

TEST_F(DevTasksTest, PackageCachesWaitsForXcodeToQuitAndDeletesForGood)
{
    writeFile(home + u"/Library/Caches/org.swift.swiftpm/repositories/r"_s, 4096);
    // Trash is asked for in the settings, yet the check at the end expects the folder deleted for
    // good.
    defaults->setValue(u"trashInsteadOfDelete"_s, true);
    running->setApplications({FakeRunningApplications::app(u"com.apple.dt.Xcode"_s, u"Xcode"_s)});
    // Xcode is running and a SwiftPM cache exists, so the analysis is blocked.
    const TaskAnalysis blocked = DevTasks::packageCaches().analyze();
    EXPECT_EQ(blocked.blockers, QStringList{u"Quit Xcode first (it holds the SwiftPM cache open)."_s});
    // The items are still listed while the analysis is blocked.
    ASSERT_EQ(blocked.items.size(), 1);

    // An application whose identifier only begins with Xcode's is not Xcode.
    running->setApplications({FakeRunningApplications::app(u"com.apple.dt.Xcode.Helper"_s, u"Helper"_s)});
    // execute is given the blocked analysis. With only the helper running, it goes ahead and
    // removes the folder.
    const TaskResult result = DevTasks::packageCaches().execute(contextFor(blocked));
    EXPECT_TRUE(result.success) << result.details.toStdString();
    EXPECT_EQ(result.filesProcessed, 1);
    // Only the start of the details is checked; the text after the count is left open.
    EXPECT_TRUE(result.details.startsWith(u"Removed 1 cache folders"_s)) << result.details.toStdString();
    EXPECT_FALSE(QFile::exists(home + u"/Library/Caches/org.swift.swiftpm"_s));
    // The Trash folder under .local/share must be missing or empty, which shows nothing was moved
    // there.
    EXPECT_FALSE(QDir(home + u"/.local/share/Trash/files"_s).exists() &&
                 !QDir(home + u"/.local/share/Trash/files"_s).isEmpty());
}

} // namespace
