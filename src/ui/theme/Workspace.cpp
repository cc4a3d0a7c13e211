/*
 * Supplies the settings-pane addresses, recognises them by their scheme, and opens any other valid
 * URL through QDesktopServices.
 */
#include "ui/theme/Workspace.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace quillar {

namespace {
Q_LOGGING_CATEGORY(lcWorkspace, "quillar.workspace")
}

QUrl Workspace::fullDiskAccessSettings()
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"));
}

QUrl Workspace::loginItemsSettings()
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
}

bool Workspace::isSettingsPane(const QUrl& url)
{
    return url.scheme() == QLatin1String("x-apple.systempreferences");
}

std::shared_ptr<Workspace> Workspace::makeDefault()
{
    return std::make_shared<WorkspaceDesktop>();
}

bool WorkspaceDesktop::open(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // Settings panes are turned away with a log line before QDesktopServices sees them, so open
    // returns false.
    if (isSettingsPane(url)) {
        qCInfo(lcWorkspace).noquote() << "No settings pane to open here for" << url.toString();
        return false;
    }
    // Returns what QDesktopServices reports: true only if a handler accepted the URL.
    return QDesktopServices::openUrl(url);
}

} // namespace quillar
