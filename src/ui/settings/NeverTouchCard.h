#pragma once

#include <QPointer>
#include <QString>

#include "ui/settings/SettingsSection.h"

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace quillar {

class AppViewModel;
class FolderChooser;
class NeverTouchRows;

// The settings page's "Never touch" card: the folders every cleanup skips, each with its remove
// button, a field and "Add" for a typed path, and "Choose…" for folders picked in a panel.
class NeverTouchCard : public SettingsSection {
    Q_OBJECT

public:
    // `home`: chosen folders inside it are stored in the "~" form.
    NeverTouchCard(AppViewModel* viewModel, QString home, QWidget* parent = nullptr);

    // The folder panel of "Choose…" while it is open.
    FolderChooser* folderPanel() const;

    // The rows of the list.
    NeverTouchRows* rows() const { return m_rows; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showExclusions();
    void addExclusion();
    void chooseExclusions();

    QPointer<AppViewModel> m_viewModel;
    QString m_home;

    NeverTouchRows* m_rows = nullptr;
    QLineEdit* m_newExclusion = nullptr;
    QAbstractButton* m_choose = nullptr;
    QLabel* m_exclusionReason = nullptr;
    QPointer<FolderChooser> m_folderPanel;
};

} // namespace quillar
