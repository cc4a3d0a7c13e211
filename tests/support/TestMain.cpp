// Shared main of every test binary. Before Qt touches a path, HOME, the XDG folders and TMPDIR point
// at a fresh private folder, so no test can read or write the real user's settings, history or trash.

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QUILLAR_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QDir>

#include "support/FakeAdminScriptHost.h"
#include "support/FixtureFailure.h"
#include "support/FixtureFiles.h"

// Sanitizer settings of every test binary: stop at the first error; report leaks.
extern "C" const char* __asan_default_options()
{
    return "halt_on_error=1:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

namespace {

std::string makePrivateRoot()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quillar-test-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return templ;
}

void pointEnvironmentAt(const std::string& root)
{
    const std::string home = root + "/home";
    const std::string tmp = root + "/tmp";
    for (const std::string& dir : {home, tmp})
        ::mkdir(dir.c_str(), 0700);
    quillar::test::resetHome(QString::fromStdString(home)); // its XDG folders
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::unsetenv("QUILLAR_SYSTEM_ROOT");
    // Tests that start the built executables find them through these.
    ::setenv("QUILLAR_BUILD_DIR", QUILLAR_BUILD_DIR, 1);
    ::setenv("QUILLAR_SOURCE_DIR", QUILLAR_SOURCE_DIR, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // The quit signals start at their own action, as under a terminal. A program a script starts in the
    // background finds SIGINT and SIGQUIT ignored, and the window keeps a signal ignored that was ignored when
    // it started (as under nohup); the tests of a quit by signal, in this process and in the executables it
    // starts, would then test that instead.
    for (const int quit : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
        std::signal(quit, SIG_DFL);
    const std::string root = makePrivateRoot();
    pointEnvironmentAt(root);
    ::testing::InitGoogleTest(&argc, argv);
    // A fixture the file system refuses fails the test that builds it.
    quillar::test::setFixtureFailureHandler([](const std::string& text) { ADD_FAILURE() << text; });
#ifdef QUILLAR_TEST_GUI
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    // No test may reach a real administrator prompt (as root, pkexec would not even ask): unless a test
    // installs its own, the shared prompt answers every script as a dismissed dialog.
    auto prompt = std::make_shared<quillar::test::FakeAdminScriptHost>();
    prompt->dismiss = true;
    quillar::AdminScriptHost::setShared(prompt);

    const int status = RUN_ALL_TESTS();
    QDir(QString::fromStdString(root)).removeRecursively();
    return status;
}
