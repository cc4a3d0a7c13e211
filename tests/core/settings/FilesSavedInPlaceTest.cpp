#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/history/HistoryCodec.h"
#include "core/history/OperationLogger.h"
#include "core/settings/AppSettings.h"
#include "platform/IniFormat.h"
#include "platform/linux/DefaultsIniFile.h"
#include "support/Latch.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace std::chrono_literals;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another program saving a file in place, as a script writing a line at a time or a tool flushing per line
// does: the file is truncated (same inode), `head` is written, and then either the writer pauses for `pause`,
// or it keeps changing the file (`drip` bytes of a comment or of blank space every `gap`) until it is told
// to stop; then `tail` is written.
struct Save {
    QByteArray head;
    std::chrono::milliseconds pause{0};
    QByteArray tail;
    QByteArray drip; // empty: the writer pauses
    std::chrono::milliseconds gap{0};
};

class InPlaceWriter {
public:
    InPlaceWriter(const QString& path, Save save)
        : m_thread([this, path, save] {
              const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
              if (fd < 0) {
                  m_paused.open();
                  return;
              }
              const auto put = [this, fd](const QByteArray& bytes) {
                  for (qsizetype done = 0; done < bytes.size();) {
                      const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
                      if (n <= 0)
                          return;
                      done += n;
                  }
                  m_written += bytes;
              };
              put(save.head);
              m_paused.open();
              if (save.drip.isEmpty()) {
                  std::this_thread::sleep_for(save.pause);
              } else {
                  while (!m_stop.load()) {
                      put(save.drip);
                      std::this_thread::sleep_for(save.gap);
                  }
              }
              put(save.tail);
              ::close(fd);
          })
    {
    }
    ~InPlaceWriter() { finish(); }

    // Returns once the head is written and the writer pauses (or starts changing the file).
    bool waitForPause() { return m_paused.wait(10s); }
    // A writer that keeps changing the file writes its tail; returns once the save is done.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Everything the writer wrote, once it finished.
    const QByteArray& written() const { return m_written; }

private:
    test::Latch m_paused;
    std::atomic<bool> m_stop{false};
    QByteArray m_written;
    std::thread m_thread;
};

HistoryEntry entry(const QString& details, int minute)
{
    HistoryEntry e;
    e.id = QUuid::createUuid();
    e.taskId = u"storage.userCaches"_s;
    e.taskName = u"User Caches"_s;
    e.categoryRaw = u"Storage"_s;
    e.timestamp = QDateTime(QDate(2026, 12, 9), QTime(9, minute), Qt::UTC);
    e.success = true;
    e.spaceRecovered = 1000;
    e.filesProcessed = 1;
    e.details = details;
    return e;
}

QStringList details(const QList<HistoryEntry>& entries)
{
    QStringList texts;
    for (const HistoryEntry& e : entries)
        texts.append(e.details);
    return texts;
}

} // namespace

// Another program rewrites Quillar.conf or history.json in place in pieces while Quillar reads it. Its
// pauses (0.4 s, a full second) come just before the never-touch list, inside the protected folder's path,
// and in the middle of the history's JSON; other writers keep changing the file (a byte every 2 ms, pieces
// 150 ms apart). A reading taken during the pause waits until the save is whole: the protected folder stays
// protected, a Settings change made meanwhile builds on the whole file (the rest of the other program's save
// is kept), and the history is read whole, never set aside. While the file keeps changing, the list is
// unknown (removals are blocked), a Settings change is refused with the reason, the history is neither set
// aside nor written over, and the run waits in memory until the file holds still.
TEST(FilesSavedInPlace, AReadingWaitsForTheSaveToHoldStillAndAFileThatKeepsChangingDecidesNothing)
{
    enum class File { Settings, History };
    enum class Act {
        Read,   // the never-touch test during the pause
        Change, // a Settings change during the pause
    };
    struct Case {
        const char* name;
        File file;
        const char* cutBefore; // the save pauses just before this text of the file ...
        const char* cutAfter;  // ... or just after this one
        std::chrono::milliseconds pause;
        QByteArray drip; // the writer keeps changing the file instead of pausing
        std::chrono::milliseconds gap;
        Act act;
        bool keepsChanging;
    };
    const Case cases[] = {
        {"settings, paused 0.4 s before the list", File::Settings, "excludedPaths=", nullptr, 400ms, {}, {}, Act::Read,
         false},
        {"settings, paused 1 s before the list", File::Settings, "excludedPaths=", nullptr, 1000ms, {}, {}, Act::Read,
         false},
        {"settings, paused 0.4 s inside the path", File::Settings, nullptr, "com.exam", 400ms, {}, {}, Act::Read, false},
        {"settings, paused 1 s inside the path", File::Settings, nullptr, "com.exam", 1000ms, {}, {}, Act::Read, false},
        {"a change during a 0.4 s pause before the list", File::Settings, "excludedPaths=", nullptr, 400ms, {}, {},
         Act::Change, false},
        {"a change during a 1 s pause inside the path", File::Settings, nullptr, "com.exam", 1000ms, {}, {},
         Act::Change, false},
        {"history, paused 0.4 s mid-JSON", File::History, "\"details\":\"run 1\"", nullptr, 400ms, {}, {}, Act::Read,
         false},
        {"history, paused 1 s mid-JSON", File::History, "\"details\":\"run 1\"", nullptr, 1000ms, {}, {}, Act::Read,
         false},
        {"settings, a byte every 2 ms", File::Settings, "excludedPaths=", nullptr, {}, "x", 2ms, Act::Read, true},
        {"settings, pieces 150 ms apart, and a change", File::Settings, "excludedPaths=", nullptr, {},
         "x some more text", 150ms, Act::Change, true},
        {"history, a byte every 2 ms mid-JSON", File::History, "{\"id\"", nullptr, {}, " ", 2ms, Act::Read, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString protectedFolder = dir.filePath(u"Library/Caches/com.example.protected"_s);
        ASSERT_TRUE(QDir().mkpath(protectedFolder));
        const QString canonicalProtected = AppSettings::Snapshot::canonical(protectedFolder);
        const QByteArray settingsBytes = "[General]\ncacheAgeDays=7\nexcludedPaths=" + QFile::encodeName(protectedFolder) +
                                         "\nrefreshMinutes=15\n";
        const QByteArray historyBytes =
            HistoryCodec::encode({entry(u"run 2"_s, 2), entry(u"run 1"_s, 1)}) + '\n';
        const bool settings = c.file == File::Settings;
        const QString path = dir.filePath(settings ? u"Quillar.conf"_s : u"history.json"_s);
        const QByteArray whole = settings ? settingsBytes : historyBytes;
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(whole) == whole.size());
        }
        const qsizetype cut =
            c.cutBefore ? whole.indexOf(c.cutBefore) : whole.indexOf(c.cutAfter) + qsizetype(qstrlen(c.cutAfter));
        ASSERT_GT(cut, 0);
        Save save{whole.left(cut), c.pause, whole.mid(cut), c.drip, c.gap};
        if (!c.drip.isEmpty() && settings) {
            save.head += "; "; // a comment that grows, before the list
            save.tail.prepend('\n');
        }

        if (settings) {
            // Quillar is running when the other program saves: its store has read the whole file.
            const auto defaults = std::make_shared<DefaultsIniFile>(path);
            AppSettings app(defaults);
            ASSERT_EQ(app.excludedPaths(), QStringList{protectedFolder});
            QSignalSpy failed(&app, &AppSettings::saveFailed);
            InPlaceWriter writer(path, save);
            ASSERT_TRUE(writer.waitForPause());

            if (c.act == Act::Change) {
                // Made while the other program pauses: it waits for the save, and is added to it whole.
                app.setCacheAgeDays(3);
                if (c.keepsChanging) {
                    ASSERT_EQ(failed.count(), 1);
                    EXPECT_EQ(failed.at(0).at(0).toString(),
                              u"Your change could not be saved to %1: another program is still saving it (it kept "
                              u"changing while Quillar waited for it to hold still), so nothing was written."_s.arg(
                                  path));
                } else {
                    EXPECT_EQ(failed.count(), 0) << failed.value(0).value(0).toString().toStdString();
                }
            }
            const AppSettings::Snapshot during = AppSettings::snapshot(*defaults);
            if (c.keepsChanging) {
                ASSERT_TRUE(during.removalBlocker.has_value());
                EXPECT_TRUE(during.removalBlocker->contains(u"kept changing"_s)) << during.removalBlocker->toStdString();
            } else {
                EXPECT_FALSE(during.removalBlocker) << during.removalBlocker.value_or(QString()).toStdString();
                EXPECT_EQ(during.excludedPaths, QStringList{canonicalProtected});
                EXPECT_TRUE(during.isProtected(canonicalProtected));
            }
            writer.finish();

            // Nothing was written over the other program's save; a change made meanwhile is added to it whole.
            const IniFormat::Document after = IniFormat::parse(contents(path));
            EXPECT_EQ(after.values.value(u"excludedPaths"_s), QVariant(QString::fromUtf8(QFile::encodeName(protectedFolder))));
            EXPECT_EQ(after.values.value(u"refreshMinutes"_s), QVariant(u"15"_s));
            const bool changed = c.act == Act::Change && !c.keepsChanging;
            EXPECT_EQ(after.values.value(u"cacheAgeDays"_s), QVariant(changed ? u"3"_s : u"7"_s));
            if (!changed) {
                EXPECT_EQ(contents(path), writer.written());
            }
            const AppSettings::Snapshot done = AppSettings::snapshot(*defaults);
            EXPECT_FALSE(done.removalBlocker);
            EXPECT_TRUE(done.isProtected(canonicalProtected));
            continue;
        }

        InPlaceWriter writer(path, save);
        ASSERT_TRUE(writer.waitForPause());
        {
            OperationLogger logger(path);
            if (c.keepsChanging) {
                EXPECT_TRUE(logger.unreadableReason().value_or(QString()).contains(u"kept changing"_s));
                EXPECT_TRUE(logger.getHistory().isEmpty());
                const auto unsaved = logger.record(entry(u"run 3"_s, 3));
                EXPECT_TRUE(unsaved.value_or(QString()).contains(u"kept changing"_s)) << unsaved.value_or(QString()).toStdString();
                EXPECT_EQ(logger.unsavedRuns(), 1);
                writer.finish();
                EXPECT_EQ(contents(path), writer.written()) << "nothing written over the save";
                logger.flush();
            } else {
                EXPECT_EQ(details(logger.getHistory()), (QStringList{u"run 2"_s, u"run 1"_s}));
                EXPECT_FALSE(logger.unreadableReason());
                EXPECT_FALSE(logger.record(entry(u"run 3"_s, 3)));
            }
            EXPECT_FALSE(logger.setAsideCopy());
            EXPECT_EQ(logger.unsavedRuns(), 0);
        }
        writer.finish();
        EXPECT_EQ(details(HistoryCodec::decode(contents(path)).value_or(QList<HistoryEntry>{})),
                  (QStringList{u"run 3"_s, u"run 2"_s, u"run 1"_s}));
        EXPECT_EQ(QDir(dir.path()).entryList({u"history.json.corrupt-*"_s}, QDir::Files), QStringList());
    }
}
