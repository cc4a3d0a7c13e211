#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "ui/settings/SettingsSection.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace quillar {

class AppViewModel;
class FolderChooser;

// The settings page's "Never touch" card: the folders every cleanup skips, each with its remove
// button, a field and "Add" for a typed path, and "Choose…" for folders picked in a panel.
//
// A list of thousands of folders must not hold the window: a change of the list touches only the rows
// it changes (those between what stayed at its start and at its end), and new rows are made in turns of
// the event loop, kRowsPerTurn at a time into a block of their own, the first turn at once. Rows stand
// in list order on the card, in the Tab order (before the field) and among their block's children (what
// a screen reader reads), whichever way they were made.
class NeverTouchCard : public SettingsSection {
    Q_OBJECT

public:
    // Rows made in one turn of the event loop.
    static constexpr int kRowsPerTurn = 200;
    // New rows put between others at most; with more, the rows after them are made anew, at the end.
    static constexpr int kRowsBetween = 32;

    // `home`: chosen folders inside it are stored in the "~" form.
    NeverTouchCard(AppViewModel* viewModel, QString home, QWidget* parent = nullptr);

    // The folder panel of "Choose…" while it is open.
    FolderChooser* folderPanel() const;

    // The rows made so far, and whether more are still to be made for the list as it stands.
    qsizetype rowsMade() const { return m_rows.size(); }
    bool isMakingRows() const { return m_pendingAt < m_pending.size(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        QString entry;
        QWidget* widget = nullptr;
        QAbstractButton* remove = nullptr;
    };

    void showExclusions();
    // Makes the rows of `entries` and places them from row `at` on, before the row standing there.
    void makeRows(qsizetype at, const QStringList& entries);
    // Makes up to `count` of the rows still to be made, at the end of the list.
    void makePendingRows(qsizetype count);
    QWidget* makeRow(const QString& entry, QWidget* block, QAbstractButton** remove);
    void addExclusion();
    void chooseExclusions();

    QPointer<AppViewModel> m_viewModel;
    QString m_home;

    QVBoxLayout* m_exclusionRows = nullptr;
    // The rows made, in list order (in blocks, the items of m_exclusionRows, in the same order), and the
    // entries that follow them in the list, from m_pendingAt on, whose rows are still to be made.
    QList<Row> m_rows;
    QStringList m_pending;
    qsizetype m_pendingAt = 0;
    QTimer* m_rowMaker = nullptr;
    QLineEdit* m_newExclusion = nullptr;
    QAbstractButton* m_choose = nullptr;
    QLabel* m_exclusionReason = nullptr;
    QPointer<FolderChooser> m_folderPanel;
};

} // namespace quillar
