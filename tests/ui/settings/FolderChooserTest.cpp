#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "support/FuseProbe.h"
#include "support/Latch.h"
#include "support/Unprivileged.h"
#include "support/WaitUntil.h"
#include "ui/settings/FolderChooser.h"
#include "ui/settings/FolderChooserListing.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QStringList rows(const FolderChooser& chooser)
{
    QStringList texts;
    const QAbstractItemModel* model = chooser.list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QString far = index.data(FolderChooser::kFarDiskRole).toString();
        texts.append(index.data(FolderChooser::kPathRole).toString() + (far.isEmpty() ? QString() : u" | "_s + far));
    }
    return texts;
}

QString status(const FolderChooser& chooser)
{
    return chooser.findChild<QLabel*>(u"folderStatus"_s)->text();
}

QModelIndex rowNamed(const FolderChooser& chooser, const QString& path)
{
    const QAbstractItemModel* model = chooser.list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data(FolderChooser::kPathRole).toString() == path)
            return model->index(row, 0);
    }
    return {};
}

void pressOnList(FolderChooser& chooser, const QModelIndex& index, Qt::Key key)
{
    chooser.list()->setCurrentIndex(index);
    QTest::keyClick(chooser.list(), key);
}

} // namespace

// A disk that may not answer, mounted in the home, and a link leading onto it: the listing names both from
// the mount table alone, the chooser shows them marked, refuses to enter them and still lets them be chosen.
// The disk counts every request: a status read or a listing of it would show.
TEST(FolderChooser, AFarDiskInTheHomeIsAMarkedRowNeverEnteredNorAsked)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = scratch + u"/home"_s;
        for (const QString& folder : {u"Documents"_s, u"music"_s, u".hidden"_s, u"nas"_s, u"Projects"_s,
                                      u"../elsewhere"_s})
            QDir().mkpath(home + u'/' + folder);
        QFile file(home + u"/notes.txt"_s);
        file.open(QIODevice::WriteOnly);
        QFile::link(scratch + u"/elsewhere"_s, home + u"/Linked"_s);
        QFile::link(home + u"/nas/share"_s, home + u"/ToNas"_s);
        test::FuseProbe probe(home + u"/nas"_s);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();

        QStringList lines;
        const FolderChooserListing::Listing listing = FolderChooserListing::list(home);
        for (const FolderChooserListing::Folder& folder : listing.folders)
            lines.append(folder.name + u" | "_s + folder.path + u" | "_s + folder.farDisk);
        lines.append(u"error: "_s + listing.error);

        FolderChooser chooser(u"Choose"_s, home, home);
        chooser.show();
        QSignalSpy chosen(&chooser, &FolderChooser::foldersChosen);
        if (!test::processEventsUntil([&] { return !chooser.isLooking(); }))
            return "the listing never came back";
        lines.append(u"rows: "_s + rows(chooser).join(u", "_s));
        pressOnList(chooser, rowNamed(chooser, home + u"/nas"_s), Qt::Key_Return);
        QCoreApplication::processEvents();
        lines.append(u"after Return on nas: "_s + chooser.folder() + u" | "_s + status(chooser));
        chooser.list()->selectionModel()->select(rowNamed(chooser, home + u"/nas"_s),
                                                 QItemSelectionModel::ClearAndSelect);
        chooser.findChild<QAbstractButton*>(u"chooseFolders"_s)->click();
        lines.append(u"chosen: "_s + (chosen.isEmpty() ? u"-"_s : chosen.first().first().toStringList().join(u", "_s)));
        lines.append(u"disk asked %1 times"_s.arg(probe.requests()));
        return lines.join(u'\n').replace(scratch, u"<scratch>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    const QString far = u"a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    const QString farLink = u"a link to <scratch>/home/nas/share on "_s + far;
    const QString h = u"<scratch>/home"_s;
    const QStringList expected = {
        u"Documents | %1/Documents | "_s.arg(h),
        u"Linked | %1/Linked | "_s.arg(h),
        u"music | %1/music | "_s.arg(h),
        u"nas | %1/nas | %2"_s.arg(h, far),
        u"Projects | %1/Projects | "_s.arg(h),
        u"ToNas | %1/ToNas | %2"_s.arg(h, farLink),
        u"error: "_s,
        u"rows: %1/Documents, %1/Linked, %1/music, %1/nas | %2, %1/Projects, %1/ToNas | %3"_s.arg(
            h, far, farLink),
        u"after Return on nas: %1 | %1/nas is not opened: %2. It can still be chosen."_s.arg(h, far),
        u"chosen: %1/nas"_s.arg(h),
        u"disk asked 0 times"_s,
    };
    EXPECT_EQ(QString::fromUtf8(*answer).split(u'\n'), expected);
}

// The listing runs on a worker: while it hangs, the window keeps turning its event loop, Cancel closes the
// panel at once and asks the listing to stop, and what the listing brings back late is dropped.
TEST(FolderChooser, ThePanelAnswersWhileAListingHangs)
{
    test::Latch release;
    std::atomic<bool> started{false};
    std::atomic<bool> onMainThread{true};
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> returned{false};
    QThread* const mainThread = QThread::currentThread();
    // Held by every copy of the lister: gone once the worker and the coroutine that awaited it have ended.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> lister = held;
    FolderChooser::Lister hanging = [&, held](const QString& folder, const std::function<bool()>& cancelled) {
        onMainThread = QThread::currentThread() == mainThread;
        started = true;
        EXPECT_TRUE(release.wait());
        sawCancel = cancelled();
        FolderChooserListing::Listing listing{folder, {{u"late"_s, folder + u"/late"_s, {}}}, {}, {}};
        returned = true;
        return listing;
    };

    auto* chooser = new FolderChooser(u"Choose"_s, u"/home/ada"_s, u"/home/ada"_s, nullptr, std::move(hanging));
    held.reset();
    QPointer<FolderChooser> guard(chooser);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy listed(chooser, &FolderChooser::folderListed);
    QSignalSpy finished(chooser, &QDialog::finished);
    chooser->open();
    ASSERT_TRUE(test::processEventsUntil([&] { return started.load(); }));
    EXPECT_FALSE(onMainThread.load());
    EXPECT_TRUE(chooser->isLooking());
    EXPECT_EQ(status(*chooser), u"Looking in /home/ada…"_s);
    // Nothing selected and nothing listed yet: there is nothing to choose.
    EXPECT_FALSE(chooser->findChild<QAbstractButton*>(u"chooseFolders"_s)->isEnabled());

    // The main thread runs timers and paints while the worker waits.
    bool ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; });
    EXPECT_TRUE(test::processEventsUntil([&] { return ticked; }));
    EXPECT_FALSE(chooser->grab().isNull());

    chooser->findChild<QAbstractButton*>(u"cancelChooser"_s)->click();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), int(QDialog::Rejected));
    EXPECT_FALSE(returned.load());

    release.open();
    ASSERT_TRUE(test::processEventsUntil([&] { return returned.load() && !guard && lister.expired(); }));
    EXPECT_TRUE(sawCancel.load());
    EXPECT_TRUE(listed.isEmpty());
}

// The keyboard reaches every folder: Return enters the current row, Backspace goes up, a path typed in the
// field (with "~") is gone to, and "Choose" gives the selected rows, else the folder shown.
TEST(FolderChooser, TheKeyboardMovesThroughFoldersAndChooses)
{
    QStringList asked;
    const FolderChooser::Lister lister = [&](const QString& folder, const std::function<bool()>&) {
        asked.append(folder); // the chooser waits for each listing below before the next
        FolderChooserListing::Listing listing{folder, {}, {}, {}};
        if (folder == u"/home/ada")
            listing.folders = {{u"Music"_s, u"/home/ada/Music"_s, {}},
                               {u"nas"_s, u"/home/ada/nas"_s, u"a network or FUSE disk (nfs4), which may not answer"_s},
                               {u"Work"_s, u"/home/ada/Work"_s, {}}};
        else if (folder == u"/home/ada/gone")
            listing.error = u"No such file or directory"_s;
        return listing;
    };
    FolderChooser chooser(u"Choose"_s, u"/home/ada"_s, u"/home/ada"_s, nullptr, lister);
    chooser.show();
    const auto settled = [&] { return test::processEventsUntil([&] { return !chooser.isLooking(); }); };
    ASSERT_TRUE(settled());
    QSignalSpy chosen(&chooser, &FolderChooser::foldersChosen);

    pressOnList(chooser, rowNamed(chooser, u"/home/ada/Work"_s), Qt::Key_Return);
    ASSERT_TRUE(settled());
    EXPECT_EQ(chooser.folder(), u"/home/ada/Work"_s);
    EXPECT_EQ(status(chooser), u"No folders here."_s);
    QTest::keyClick(chooser.list(), Qt::Key_Backspace);
    ASSERT_TRUE(settled());
    EXPECT_EQ(chooser.folder(), u"/home/ada"_s);

    auto* field = chooser.findChild<QLineEdit*>(u"folderPath"_s);
    const struct {
        QString typed;
        QString folder;
        QString status;
    } typings[] = {
        {u"~/gone/"_s, u"/home/ada/gone"_s, u"/home/ada/gone cannot be listed. No such file or directory"_s},
        {u"relative/path"_s, u"/home/ada/gone"_s, u"Enter a full path that starts with / or ~/."_s},
        {u"  /home/ada/./Music  "_s, u"/home/ada/Music"_s, u"No folders here."_s},
        {u"~"_s, u"/home/ada"_s, QString()},
    };
    for (const auto& t : typings) {
        field->setFocus();
        field->setText(t.typed);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(settled());
        EXPECT_EQ(chooser.folder(), t.folder) << t.typed.toStdString();
        EXPECT_EQ(status(chooser), t.status) << t.typed.toStdString();
        // Return in the field goes to the path; it never chooses.
        EXPECT_TRUE(chosen.isEmpty());
    }
    EXPECT_EQ(asked, (QStringList{u"/home/ada"_s, u"/home/ada/Work"_s, u"/home/ada"_s, u"/home/ada/gone"_s,
                                  u"/home/ada/Music"_s, u"/home/ada"_s}));

    // With nothing selected the folder shown is chosen; else the selected rows, in list order.
    EXPECT_EQ(chooser.chosenFolders(), QStringList{u"/home/ada"_s});
    chooser.list()->setFocus();
    chooser.list()->setCurrentIndex(rowNamed(chooser, u"/home/ada/Work"_s));
    QTest::keyClick(chooser.list(), Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(chooser.list(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(chooser.chosenFolders(), (QStringList{u"/home/ada/Music"_s, u"/home/ada/nas"_s, u"/home/ada/Work"_s}));
    chooser.findChild<QAbstractButton*>(u"chooseFolders"_s)->click();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().toStringList(),
              (QStringList{u"/home/ada/Music"_s, u"/home/ada/nas"_s, u"/home/ada/Work"_s}));
    EXPECT_EQ(chooser.result(), int(QDialog::Accepted));
}
