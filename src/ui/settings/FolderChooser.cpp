/*
 * A modal folder picker. showFolder resets the view and starts a coroutine that runs the Lister on
 * a detached task; showListing fills the model once the result comes back. A generation counter,
 * bumped by every showFolder and by done, marks the current listing, so a late result for a folder
 * left or a dialog closed is dropped. m_cancelListing holds the way to ask the running listing to
 * stop. Selection, the shown folder's usability and the Choose button meet in chosenFolders, which
 * updateChoose rechecks after each change, while an event filter turns keys in the field and list
 * into navigation.
 */
#include "ui/settings/FolderChooser.h"

#include <algorithm>

#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "core/concurrency/Detached.h"
#include "ui/components/Spinner.h"
#include "ui/components/SymbolButton.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 440;

// Cuts at the last slash. A slash at index 0, or no slash at all, gives the root: "/a/b" gives
// "/a", and "/a" gives "/".
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isReturn(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

} // namespace

// An empty lister falls back to FolderChooserListing::list, so callers only pass one to replace
// it.
FolderChooser::FolderChooser(const QString& title, const QString& start, QString home, QWidget* parent, Lister lister)
    : QDialog(parent), m_lister(lister ? std::move(lister) : Lister(&FolderChooserListing::list)), m_home(std::move(home))
{
    setObjectName(QStringLiteral("folderChooser"));
    setWindowTitle(title);
    // Window-modal: only the parent window is blocked while the panel is up.
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::windowBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(10);
    column->addWidget(plainLabel(title, Theme::font(15, QFont::DemiBold), Theme::primaryText(), this));

    auto* pathRow = new QHBoxLayout;
    m_up = new SymbolButton(QStringLiteral("arrow.uturn.backward.circle.fill"), 16, Theme::secondaryText(), QString(),
                            this);
    m_up->setObjectName(QStringLiteral("enclosingFolder"));
    m_up->setToolTip(tr("Enclosing folder"));
    m_up->setAccessibleName(tr("Go to the enclosing folder"));
    connect(m_up, &QAbstractButton::clicked, this, &FolderChooser::goUp);
    m_pathField = new QLineEdit(this);
    m_pathField->setObjectName(QStringLiteral("folderPath"));
    m_pathField->setAccessibleName(tr("Folder path"));
    m_pathField->setFont(Theme::font(12, QFont::Normal, Theme::FontDesign::Monospaced));
    // The filter sees the field's key presses first, so Return here goes to the typed path.
    m_pathField->installEventFilter(this);
    pathRow->addWidget(m_up);
    pathRow->addWidget(m_pathField, 1);
    column->addLayout(pathRow);

    m_model = new QStandardItemModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("folderList"));
    m_list->setAccessibleName(tr("Folders"));
    m_list->setModel(m_model);
    // Extended selection is what lets several folders be chosen at once.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    m_list->setFont(Theme::font(13));
    m_list->setIconSize(QSize(16, 16));
    m_list->installEventFilter(this);
    connect(m_list, &QAbstractItemView::doubleClicked, this, &FolderChooser::enter);
    // Choose is enabled only while chosenFolders is non-empty, so every selection change rechecks
    // it.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FolderChooser::updateChoose);
    column->addWidget(m_list, 1);

    auto* statusRow = new QHBoxLayout;
    m_spinner = new Spinner(12, Theme::secondaryText(), this);
    m_spinner->hide();
    m_status = plainLabel(QString(), Theme::font(11), Theme::secondaryText(), this);
    m_status->setObjectName(QStringLiteral("folderStatus"));
    m_status->setWordWrap(true);
    statusRow->addWidget(m_spinner);
    statusRow->addWidget(m_status, 1);
    column->addLayout(statusRow);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new TintedButton(tr("Cancel"), TintedButton::Kind::Bordered, TintedButton::ControlSize::Regular,
                                    QColor(), this);
    cancel->setObjectName(QStringLiteral("cancelChooser"));
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    m_choose = new TintedButton(tr("Choose"), TintedButton::Kind::Prominent, TintedButton::ControlSize::Regular,
                                Theme::accent(), this);
    m_choose->setObjectName(QStringLiteral("chooseFolders"));
    m_choose->setAccessibleName(tr("Choose the selected folders"));
    m_choose->setDefault(true);
    // Does nothing when nothing is chosen, which keeps foldersChosen from ever carrying an empty
    // list.
    connect(m_choose, &QAbstractButton::clicked, this, [this] {
        const QStringList folders = chosenFolders();
        if (folders.isEmpty())
            return;
        emit foldersChosen(folders);
        accept();
    });
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_choose);
    column->addLayout(buttons);

    setTabOrder(m_up, m_pathField);
    setTabOrder(m_pathField, m_list);
    setTabOrder(m_list, cancel);
    setTabOrder(cancel, m_choose);
    m_list->setFocus();
    // Starts the first listing; the list already holds the focus, so the keyboard works as soon as
    // rows arrive.
    showFolder(start);
}

FolderChooser::~FolderChooser()
{
    // Asks a running listing to stop. Its result is then dropped by the coroutine's check on self.
    cancelListing();
}

QStringList FolderChooser::chosenFolders() const
{
    // selectedRows comes in selection order; sorting by row gives list order. For example, picking
    // row 3 and then row 1 yields row 1's path first.
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList folders;
    for (const QModelIndex& row : std::as_const(rows))
        folders.append(row.data(kPathRole).toString());
    // With no rows selected, the shown folder is chosen, but only once its listing made it usable.
    if (folders.isEmpty() && m_folderUsable)
        folders.append(m_folder);
    return folders;
}

void FolderChooser::showFolder(const QString& path)
{
    // The previous listing is told to stop before a new one starts, so at most one is asked to
    // keep running.
    cancelListing();
    m_folder = path;
    // The new folder cannot be chosen until its listing says so.
    m_folderUsable = false;
    m_pathField->setText(path);
    m_up->setEnabled(path != u"/");
    m_model->clear();
    setStatus(tr("Looking in %1…").arg(path), true);
    updateChoose();
    // The value captured here is compared after the wait to tell whether this listing is still the
    // current one.
    const quint64 generation = ++m_generation;
    // Starts the coroutine without awaiting it; the empty callback means nothing is done with its
    // completion here.
    QCoro::connect(list(path, generation), this, [] {});
}

QCoro::Task<> FolderChooser::list(QString path, quint64 generation)
{
    // Guards the co_await: the dialog may be destroyed before the listing ends.
    QPointer<FolderChooser> self(this);
    // The lambda gets its own copy of the lister, so the detached task never reads a member of the
    // dialog.
    Lister lister = m_lister;
    // Started in its own statement: g++ 12 destroys temporaries of a co_await expression twice.
    auto listing = detached(TaskPriority::UserInitiated,
                            [lister, path] { return lister(path, [] { return isCancelled(); }); });
    // The cancel handle captures the task by value, so it stays callable from cancelListing and
    // done.
    m_cancelListing = [listing] { listing.cancel(); };
    const FolderChooserListing::Listing listed = co_await listing.value();
    // A listing of a folder left meanwhile, or of a panel closed meanwhile, is dropped.
    if (!self || generation != m_generation)
        co_return;
    // Only the current listing clears the handle. A stale one returned above and leaves the newer
    // listing's handle in place.
    m_cancelListing = {};
    showListing(listed);
}

void FolderChooser::showListing(const FolderChooserListing::Listing& listing)
{
    // Both icons are made once per listing, not once per row.
    const QIcon folderIcon = SymbolIcon::icon(QStringLiteral("folder"), Theme::secondaryText());
    const QIcon farIcon = SymbolIcon::icon(QStringLiteral("externaldrive.badge.exclamationmark"), Theme::caution());
    for (const FolderChooserListing::Folder& folder : listing.folders) {
        auto* item = new QStandardItem;
        item->setData(folder.path, kPathRole);
        // An empty farDisk means a folder that can be entered; otherwise the row keeps the reason
        // under kFarDiskRole, which enter checks.
        if (folder.farDisk.isEmpty()) {
            item->setText(folder.name);
            item->setIcon(folderIcon);
        } else {
            item->setData(folder.farDisk, kFarDiskRole);
            item->setText(tr("%1 — may not answer, not opened").arg(folder.name));
            item->setIcon(farIcon);
            item->setForeground(Theme::secondaryText());
            item->setToolTip(tr("Not opened: %1.").arg(folder.farDisk));
        }
        // Screen readers get the same text as the row, including the far-disk note.
        item->setData(item->text(), Qt::AccessibleTextRole);
        m_model->appendRow(item);
    }
    // A folder that failed to list can still be chosen when the failure is a far disk. For
    // example, error "Not opened: …" with farDisk set gives true, while a permission error alone
    // gives false.
    m_folderUsable = listing.error.isEmpty() || !listing.farDisk.isEmpty();
    if (!listing.error.isEmpty())
        setStatus(tr("%1 cannot be listed. %2").arg(listing.folder, listing.error), false);
    else if (listing.folders.isEmpty())
        setStatus(tr("No folders here."), false);
    else
        setStatus(QString(), false);
    // setCurrentIndex also selects the row in this selection mode. Clearing the selection right
    // after leaves the cursor on the first row with nothing selected, so Choose offers the shown
    // folder.
    if (m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0, 0));
    m_list->clearSelection();
    updateChoose();
    emit folderListed(listing.folder);
}

void FolderChooser::enter(const QModelIndex& index)
{
    // An invalid index comes from Return on an empty list.
    if (!index.isValid())
        return;
    const QString path = index.data(kPathRole).toString();
    const QString farDisk = index.data(kFarDiskRole).toString();
    // A far-disk row is never entered: only the status changes, and the row stays selectable.
    if (!farDisk.isEmpty()) {
        setStatus(tr("%1 is not opened: %2. It can still be chosen.").arg(path, farDisk), false);
        return;
    }
    showFolder(path);
}

void FolderChooser::goUp()
{
    // At the root there is nowhere up to go, so nothing happens.
    if (m_folder != u"/")
        showFolder(parentOf(m_folder));
}

void FolderChooser::goToTyped()
{
    QString typed = m_pathField->text().trimmed();
    // "~" and "~/…" are replaced by the home. For example, "~/Docs" with home "/h" becomes
    // "/h/Docs", while "~x" is left as it is and is refused below.
    if (typed == u"~" || typed.startsWith(u"~/"))
        typed = m_home + typed.mid(1);
    if (!typed.startsWith(u'/')) {
        setStatus(tr("Enter a full path that starts with / or ~/."), false);
        return;
    }
    // cleanPath removes "." and ".." and trailing slashes, so "/a/./b/../c/" shows as "/a/c".
    showFolder(QDir::cleanPath(typed));
}

void FolderChooser::setStatus(const QString& text, bool looking)
{
    // Read through isLooking; true only between showFolder and the listing's result.
    m_looking = looking;
    m_spinner->setVisible(looking);
    m_status->setText(text);
}

void FolderChooser::updateChoose()
{
    m_choose->setEnabled(!chosenFolders().isEmpty());
}

void FolderChooser::cancelListing()
{
    // Calls the handle and then empties it, so a second call does nothing.
    if (m_cancelListing)
        m_cancelListing();
    m_cancelListing = {};
}

void FolderChooser::done(int result)
{
    // Closing never waits for a listing: it is asked to stop, and what it brings back is dropped.
    cancelListing();
    // Makes any listing still running stale, so its result is dropped after the dialog closes.
    ++m_generation;
    QDialog::done(result);
}

bool FolderChooser::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses are handled here; every other event goes to the base class.
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Return in the field or the list moves through folders; it does not press "Choose".
    if (watched == m_pathField && isReturn(key)) {
        goToTyped();
        return true;
    }
    if (watched == m_list) {
        if (isReturn(key)) {
            // Return enters the row under the cursor, not the selection.
            enter(m_list->currentIndex());
            return true;
        }
        // Alt+Up counts only with Alt alone; Alt+Shift+Up is passed on.
        if (key->key() == Qt::Key_Backspace || (key->key() == Qt::Key_Up && key->modifiers() == Qt::AltModifier)) {
            goUp();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace quillar
