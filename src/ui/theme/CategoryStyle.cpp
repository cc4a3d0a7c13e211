/*
 * Maps each task category to a symbol name and a translated one-line description. Tweaks breaks
 * out of each switch and shares the final return with any value the switch does not list.
 */
#include "ui/theme/CategoryStyle.h"

#include <QCoreApplication>

namespace quillar::CategoryStyle {

QString symbol(TaskCategory category)
{
    switch (category) {
    case TaskCategory::Storage:
        return QStringLiteral("externaldrive.fill");
    case TaskCategory::SystemHealth:
        return QStringLiteral("heart.text.square.fill");
    case TaskCategory::Maintenance:
        return QStringLiteral("wrench.and.screwdriver.fill");
    case TaskCategory::Apps:
        return QStringLiteral("app.badge.checkmark");
    case TaskCategory::Network:
        return QStringLiteral("network");
    case TaskCategory::Security:
        return QStringLiteral("lock.shield.fill");
    case TaskCategory::DevEnvironment:
        return QStringLiteral("terminal.fill");
    case TaskCategory::Background:
        return QStringLiteral("gearshape.2.fill");
    case TaskCategory::Tweaks:
        // Breaking here instead of returning lets Tweaks use the fallback after the switch, which
        // also covers a value outside the enum.
        break;
    }
    return QStringLiteral("slider.horizontal.3");
}

QString description(TaskCategory category)
{
    // The free functions have no QObject tr(), so the lambda translates with the fixed context
    // "CategoryStyle" that the translation files must use.
    const auto tr = [](const char* text) { return QCoreApplication::translate("CategoryStyle", text); };
    switch (category) {
    case TaskCategory::Storage:
        return tr("Reclaim disk space: caches, logs, backups, large files, snapshots");
    case TaskCategory::SystemHealth:
        return tr("Rebuild system databases and indexes, verify the startup disk");
    case TaskCategory::Maintenance:
        return tr("Housekeeping routines: snapshots, logs, memory, updates");
    case TaskCategory::Apps:
        return tr("Clean application caches and remove leftovers of deleted apps");
    case TaskCategory::Network:
        return tr("DNS, DHCP, Wi-Fi, firewall and open ports");
    case TaskCategory::Security:
        return tr("FileVault, Gatekeeper, SIP, firewall, SSH keys and exposed credentials");
    case TaskCategory::DevEnvironment:
        return tr("Xcode, Homebrew, Node, Docker, Python and Git housekeeping");
    case TaskCategory::Background:
        return tr("Launch agents, daemons, login items and menu bar apps");
    case TaskCategory::Tweaks:
        break;
    }
    // Reached by Tweaks and by any unlisted value.
    return tr("Hidden macOS parameters for Finder, Dock, screenshots and more");
}

} // namespace quillar::CategoryStyle
