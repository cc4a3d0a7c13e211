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
// again shows the window with that download, and the offer it came from, instead of starting afresh.
// Should that download fail, the window comes back with the error and the closes no longer count as
// "Later": the user put off the window, not the release they were fetching.
class UpdateWindowController final : public QObject {
    Q_OBJECT

public:
    UpdateWindowController(QObject* parent = nullptr);
    ~UpdateWindowController() override;

    static UpdateWindowController& shared();

    // Replaces whatever the window showed with a fresh view of this release, unless the view is still
    // downloading this very release, and brings the window to the front.
    void show(const UpdateRelease& release, UpdatePresenter::Deferral deferral,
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
    void downloadEnded(bool succeeded);

    QPointer<UpdatePanel> m_panel;
    QPointer<UpdateView> m_view;
    // The offer the view shows; kept while the window is hidden, for bringing it back.
    UpdatePresenter::Deferral m_offerDeferral;
    std::function<void()> m_deferAction;
    bool m_isMandatory = false;
    bool m_isCompleting = false;
    // Takes back the deferral of a close made while the view was downloading, should that download fail.
    std::function<void()> m_withdrawIfDownloadFails;
};

// The product's presenter: the update window, message boxes opened without a nested event loop.
class WindowUpdatePresenter final : public UpdatePresenter {
public:
    bool isApplicationActive() const override;
    void requestAttention() override;
    void present(const UpdateRelease& release, Deferral deferral, DownloadAction downloadAction) override;
    QCoro::Task<void> alert(AlertStyle style, QString message, QString informativeText) override;
};

} // namespace quillar
