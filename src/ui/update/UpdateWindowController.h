#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "ui/update/UpdatePresenter.h"
#include "ui/update/UpdateView.h"
#include "updater/UpdateManifest.h"

namespace quillar {

class UpdateView;
class UpdateWindowController;

// The floating frameless window the update offers appear in; it asks its controller before it closes.
class UpdatePanel final : public QWidget {
    Q_OBJECT

public:
    explicit UpdatePanel(UpdateWindowController* controller);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    UpdateWindowController* m_controller;
};

// Shows an offered release in the one update window, built once and reused for every offer, and
// decides whether a close by the user is allowed: refused for a mandatory release, counted as "Later"
// otherwise. Closing only hides the window: a download it runs goes on, and offering the same release
// again shows the window with that download instead of starting afresh.
class UpdateWindowController final : public QObject {
    Q_OBJECT

public:
    UpdateWindowController(QObject* parent = nullptr);
    ~UpdateWindowController() override;

    static UpdateWindowController& shared();

    // Replaces whatever the window showed with a fresh view of this release, unless the view is still
    // downloading this very release, and brings the window to the front.
    void show(const UpdateRelease& release, std::function<void()> deferAction,
              UpdatePresenter::DownloadAction downloadAction);

    QWidget* window() const { return m_panel; }
    UpdateView* view() const { return m_view; }

    // The close policy for a close by the user; true when the window may close.
    bool windowShouldClose();
    // Every close resets the offer's state.
    void windowWillClose();

private:
    void complete();
    void bringToFront();

    QPointer<UpdatePanel> m_panel;
    QPointer<UpdateView> m_view;
    std::function<void()> m_deferAction;
    bool m_isMandatory = false;
    bool m_isCompleting = false;
};

// The product's presenter: the update window, message boxes opened without a nested event loop.
class WindowUpdatePresenter final : public UpdatePresenter {
public:
    bool isApplicationActive() const override;
    void requestAttention() override;
    void present(const UpdateRelease& release, std::function<void()> deferAction,
                 DownloadAction downloadAction) override;
    QCoro::Task<void> alert(AlertStyle style, QString message, QString informativeText) override;
};

} // namespace quillar
