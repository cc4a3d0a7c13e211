/*
 * Drives an UpdateView through its states and saves a picture of each: offered, downloading,
 * failed, offered with long notes, mandatory and done. Each test installs a fake bundle holding
 * the real icon as the shared bundle and removes it afterwards. HeldDownload stands in for the
 * download, and the test decides when and how it ends. Its action keeps the progress callback the
 * view hands over and returns a task that waits on a promise. The test reports progress, sets a
 * failure or opens the gate, then pumps events until the view shows the change before saving.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroFuture>

#include "support/WaitUntil.h"
#include "platform/fake/FakeBundle.h"
#include "support/ScreenshotSupport.h"
#include "ui/update/UpdateView.h"
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Fixed release data, so each picture shows the same version, notes and size; the flag turns on
// the mandatory layout.
UpdateRelease screenshotRelease(bool mandatory = false)
{
    UpdateRelease release;
    release.version = u"2.3.0"_s;
    release.build = 58;
    release.mandatory = mandatory;
    release.notes = {{u"en"_s, u"• Storage scans are twice as fast on large home folders.\n"
                               "• The Background screen lists login items of every user.\n"
                               "• Fixed: the history could show a run twice after a restart.\n"
                               "• Tweaks read their state again when the window comes to the front."_s}};
    release.downloadURL = UpdateAddress(u"https://localhost/quillar/downloads/Quillar-2.3.dmg"_s);
    release.sha256 = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s;
    release.size = 88'300'000;
    return release;
}

// A download the picture decides the end of: held, failed or done.
struct HeldDownload {
    QPromise<void> gate;
    std::optional<UpdateError> failure;
    UpdateSource::Progress progress;

    // Starting the promise leaves its future unfinished until finish() is called, so wait stays
    // suspended until then.
    HeldDownload() { gate.start(); }

    UpdatePresenter::DownloadAction action()
    {
        // Keeps the view's progress callback so the test can drive the bar; the stop token is
        // ignored, so only the gate ends the wait.
        return [this](UpdateSource::Progress reported, std::stop_token) -> QCoro::Task<QString> {
            progress = std::move(reported);
            return wait(gate.future(), this);
        };
    }

    static QCoro::Task<QString> wait(QFuture<void> held, const HeldDownload* download)
    {
        // failure is read only after the gate opens, so a failure must be set before finish() is
        // called.
        co_await held;
        if (download->failure)
            throw *download->failure;
        co_return u"/downloads/Quillar-2.3.dmg"_s;
    }
};

// The window shows the application's icon from the bundle's resources: a bundle that holds the real one.
class UpdateScreenshotTest : public test::ScreenshotFixture {
protected:
    void SetUp() override
    {
        const QString resources = bundle.filePath(u"Quillar.app/Contents/Resources"_s);
        ASSERT_TRUE(QDir().mkpath(resources));
        // Needs QUILLAR_SOURCE_DIR to point at the source tree; a missing icon fails the assertion
        // and stops the setup.
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("QUILLAR_SOURCE_DIR") + u"/resources/quillar.png"_s,
                                resources + u"/quillar.png"_s));
        Bundle::setShared(std::make_shared<FakeBundle>(bundle.filePath(u"Quillar.app"_s), QVariantMap()));
    }
    // Clears the shared bundle so it does not outlive the temporary directory it points into.
    void TearDown() override { Bundle::setShared(nullptr); }

    QTemporaryDir bundle;
};

TEST_F(UpdateScreenshotTest, TheUpdateWindowInEachState)
{
    {
        HeldDownload download;
        UpdateView view(
            screenshotRelease(), [] {}, download.action(), [] {});
        save(view, u"update-offered"_s);

        QTest::mouseClick(view.downloadButton(), Qt::LeftButton);
        download.progress(0.4);
        // Progress reaches the view through the event loop, so the picture waits until 0.4 is
        // shown.
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return view.progress() == 0.4; }));
        save(view, u"update-downloading"_s);

        download.failure = UpdateError::checksumMismatch();
        download.gate.finish();
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return view.error().has_value(); }));
        save(view, u"update-failed"_s);
    }
    {
        // Notes longer than their panel: the scroll bar shows.
        UpdateRelease release = screenshotRelease();
        // Twelve copies of the notes, one per line, overflow the panel.
        release.notes = {{u"en"_s, QStringList(12, release.localizedNotes()).join(u'\n')}};
        HeldDownload download;
        UpdateView view(
            release, [] {}, download.action(), [] {});
        save(view, u"update-offered-long-notes"_s);
    }
    {
        HeldDownload download;
        UpdateView view(screenshotRelease(true), {}, download.action(), [] {});
        save(view, u"update-mandatory"_s);
        QTest::mouseClick(view.downloadButton(), Qt::LeftButton);
        download.progress(1.0);
        download.gate.finish();
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return view.isDone(); }));
        const QImage done = save(view, u"update-done"_s);
        // The saved image's pixel size must equal kSize times the device pixel ratio, so the done
        // state keeps the window's fixed size.
        EXPECT_EQ(done.size(), UpdateView::kSize * done.devicePixelRatio());
    }
}

} // namespace
