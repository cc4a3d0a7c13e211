/*
 * Checks that a NeverTouchOverride replaces the stored excludedPaths with its own list while in
 * scope and puts the previous value back when the scope ends, normally or by exception. The first
 * test uses FakeDefaults and compares the SIGTERM handler before and after. The second forks a
 * child that signals itself inside the scope, then reads the INI file from the parent.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/fake/FakeDefaults.h"
#include "platform/linux/DefaultsIniFile.h"
#include "selftest/NeverTouchOverride.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

const QString kKey = u"excludedPaths"_s;

TEST(NeverTouchOverride, PutsThePreviousListBackHoweverTheScopeEnds)
{
    // expected differs from before only when nothing was stored: the override then leaves an empty
    // string list rather than no value.
    struct Case {
        const char* name;
        QVariant before;   // invalid: nothing stored
        QVariant expected; // what is stored afterwards
        bool throws;
    };
    const QStringList list = {u"/a/one"_s, u"~/two"_s};
    const Case cases[] = {
        {"list, normal end", list, list, false},
        {"list, exception", list, list, true},
        {"single string as stored by an INI file", u"/a/one"_s, u"/a/one"_s, true},
        {"nothing stored", QVariant(), QStringList(), false},
        {"nothing stored, exception", QVariant(), QStringList(), true},
    };
    // The SIGTERM disposition is read once before the loop, so every case checks that the override
    // put back the handler it replaced.
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDefaults defaults;
        if (c.before.isValid())
            defaults.setValue(kKey, c.before);
        try {
            // While in scope, the stored value is a list holding only the override's path,
            // whatever was there before.
            NeverTouchOverride override(defaults, {u"/tmp/x/kept"_s});
            EXPECT_EQ(defaults.value(kKey), QVariant(QStringList{u"/tmp/x/kept"_s}));
            if (c.throws)
                throw std::runtime_error("a check threw");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(defaults.stored().value(kKey), c.expected);
        struct sigaction after {};
        ::sigaction(SIGTERM, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler); // the signal handlers are put back too
    }
}

// A SIGTERM that arrives while the replacement is stored is held until the list is back, then ends
// the process as it would have; the cleanup callback runs first.
TEST(NeverTouchOverride, ASignalDuringTheWindowWaitsUntilTheListIsRestored)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settingsFile = dir.filePath(u"Quillar.conf"_s);
    const QString marker = dir.filePath(u"kept-running"_s);
    const QString workspace = dir.filePath(u"workspace"_s);
    ASSERT_TRUE(QDir().mkpath(workspace));
    const QStringList userList = {u"/Users/me/Projects"_s, u"/Users/me/Photos"_s};
    DefaultsIniFile(settingsFile).setValue(kKey, userList);

    // The signal goes to a forked child, so the process it ends is the child and not the test
    // runner.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        DefaultsIniFile defaults(settingsFile);
        {
            // The callback empties the workspace; the parent finding it gone shows the callback
            // ran before the process ended.
            NeverTouchOverride override(defaults, {u"/tmp/x/kept"_s},
                                        [&workspace] { QDir(workspace).removeRecursively(); });
            ::kill(::getpid(), SIGTERM);
            QFile(marker).open(QIODevice::WriteOnly); // still running inside the window
        }
        ::_exit(0); // not reached: the held SIGTERM ends the process
    }
    // The child must end by SIGTERM, yet only after writing the marker and with the user's two
    // paths back in the settings file.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_FALSE(QFile::exists(workspace));
    EXPECT_EQ(DefaultsIniFile(settingsFile).value(kKey).toStringList(), userList);
}

} // namespace
