#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include "ui/settings/SettingsSection.h"

class QComboBox;

namespace quillar {

class AppViewModel;
class Switch;

// The settings page's "Safety & behaviour" card: the two switches and the four pickers of the
// settings store, each stored as soon as the user changes it.
class BehaviourCard : public SettingsSection {
    Q_OBJECT

public:
    // The choices of a picker: the text shown and the value stored.
    struct Choice {
        QString title;
        int value;
    };
    static const QList<Choice>& cacheAgeChoices();
    static const QList<Choice>& largeFileChoices();
    static const QList<Choice>& oldDownloadsChoices();
    static const QList<Choice>& refreshChoices();

    explicit BehaviourCard(AppViewModel* viewModel, QWidget* parent = nullptr);

private:
    void showSettings();

    QPointer<AppViewModel> m_viewModel;

    Switch* m_trash = nullptr;
    Switch* m_confirmSafe = nullptr;
    QComboBox* m_cacheAge = nullptr;
    QComboBox* m_largeFile = nullptr;
    QComboBox* m_oldDownloads = nullptr;
    QComboBox* m_refresh = nullptr;
};

} // namespace quillar
