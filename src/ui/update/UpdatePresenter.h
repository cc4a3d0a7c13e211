#pragma once

#include <functional>
#include <stop_token>

#include <QString>

#include <QCoroTask>

#include "ui/update/UpdateSource.h"
#include "updater/UpdateManifest.h"

namespace quillar {

// What the user sees of the update checks: the update window and the coordinator's alerts.
class UpdatePresenter {
public:
    enum class AlertStyle {
        Informational,
        Warning,
    };

    // Downloads the offered release with the window's progress callback and opens the image; the path
    // of the image, or the download's error.
    using DownloadAction = std::function<QCoro::Task<QString>(UpdateSource::Progress, std::stop_token)>;

    virtual ~UpdatePresenter() = default;

    // Whether the application is the active one.
    virtual bool isApplicationActive() const = 0;
    // Draws the user's attention once (the application is in the background).
    virtual void requestAttention() = 0;
    // Putting the offered build off: `record` is what "Later" does; `withdraw` takes that record back
    // when it turns out not to have been the user's choice (the window was closed over a download that
    // then failed). Both empty for a mandatory release.
    struct Deferral {
        std::function<void()> record;
        std::function<void()> withdraw;

        explicit operator bool() const { return bool(record); }
    };

    // Offers the release in the update window.
    virtual void present(const UpdateRelease& release, Deferral deferral, DownloadAction downloadAction) = 0;
    // Opens an alert with one "OK" button, without a nested event loop; the task ends when the alert
    // is dismissed.
    virtual QCoro::Task<void> alert(AlertStyle style, QString message, QString informativeText) = 0;
};

} // namespace quillar
