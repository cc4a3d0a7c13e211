#pragma once

#include <memory>

#include <QUrl>

#include "platform/Shared.h"

namespace quillar {

// Opens files, folders and web addresses for the user. The system-settings panes the product asks
// for ("x-apple.systempreferences:" addresses) have no counterpart here: the request is logged and
// nothing opens.
class Workspace : public PlatformRole<Workspace> {
public:
    virtual ~Workspace() = default;

    // Opens the address; false when nothing was opened.
    virtual bool open(const QUrl& url) = 0;

    // The Full Disk Access list and the Login Items pane of the system settings.
    static QUrl fullDiskAccessSettings();
    static QUrl loginItemsSettings();
    // Whether the address names a system-settings pane.
    static bool isSettingsPane(const QUrl& url);

    static std::shared_ptr<Workspace> makeDefault();
};

// The desktop's own handlers (QDesktopServices).
class WorkspaceDesktop final : public Workspace {
public:
    bool open(const QUrl& url) override;
};

} // namespace quillar
