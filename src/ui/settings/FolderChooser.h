#pragma once

#include <functional>

#include <QDialog>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "ui/settings/FolderChooserListing.h"

class QLabel;
class QLineEdit;
class QListView;
class QStandardItemModel;

namespace quillar {

class Spinner;
class SymbolButton;
class TintedButton;

// The panel behind "Choose…": the folders of one folder in a list, with the path it shows in a field above
// and a button one folder up. Several folders may be chosen at once; with none selected, the folder shown
// is chosen. Each folder is listed off the main thread, so the window paints and Cancel answers while a
// listing runs; a folder on a disk that may not answer is a marked row that can be chosen but is never
// entered. Keyboard: Return in the list enters the current folder, Return in the field goes to the path
// typed, Backspace or Alt+Up goes one folder up, Escape cancels.
class FolderChooser : public QDialog {
    Q_OBJECT

public:
    // What lists a folder; FolderChooserListing::list unless a test gives another.
    using Lister =
        std::function<FolderChooserListing::Listing(const QString& folder, const std::function<bool()>& cancelled)>;

    // Opens at `start`; `home` is what "~" in the path field stands for.
    FolderChooser(const QString& title, const QString& start, QString home, QWidget* parent = nullptr,
                  Lister lister = {});
    ~FolderChooser() override;

    // The folder shown, and whether its listing is still running.
    QString folder() const { return m_folder; }
    bool isLooking() const { return m_looking; }
    // What "Choose" gives now: the selected rows' paths in list order, else the folder shown.
    QStringList chosenFolders() const;

    // Shows the folders of `path` (absolute), listed off the main thread.
    void showFolder(const QString& path);

    QListView* list() const { return m_list; }
    // The row data: the folder's path, and why it is not entered (empty for a folder that can be).
    static constexpr int kPathRole = Qt::UserRole + 1;
    static constexpr int kFarDiskRole = Qt::UserRole + 2;

signals:
    // "Choose" was pressed: the folders, never empty.
    void foldersChosen(const QStringList& folders);
    // A listing came back and is shown.
    void folderListed(const QString& folder);

public slots:
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> list(QString path, quint64 generation);
    void showListing(const FolderChooserListing::Listing& listing);
    void enter(const QModelIndex& index);
    void goUp();
    void goToTyped();
    void setStatus(const QString& text, bool looking);
    void updateChoose();
    void cancelListing();

    Lister m_lister;
    QString m_home;
    QString m_folder;
    bool m_looking = false;
    bool m_folderUsable = false; // the folder shown may be chosen: it was listed, or lies on a far disk
    quint64 m_generation = 0;
    std::function<void()> m_cancelListing;

    SymbolButton* m_up = nullptr;
    QLineEdit* m_pathField = nullptr;
    QListView* m_list = nullptr;
    QStandardItemModel* m_model = nullptr;
    Spinner* m_spinner = nullptr;
    QLabel* m_status = nullptr;
    TintedButton* m_choose = nullptr;
};

} // namespace quillar
