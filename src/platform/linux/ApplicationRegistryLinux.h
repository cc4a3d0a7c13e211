#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include <QSet>
#include <QStringList>

#include "platform/ApplicationRegistry.h"

namespace quillar {

// The ".app" bundles in the application folders, found by their Contents/Info.plist
// (CFBundleIdentifier), bundles nested in other bundles included. One look at the folders answers
// for `maxAge`; then they are read again. Where it cannot tell, it says "installed": while an
// application folder cannot be searched (or lies on a disk that may not answer) or a bundle's
// Info.plist cannot be read, or a disk that may not answer is mounted below a folder (the walk keeps off
// it), every identifier counts as installed, and notRead() names each; a bundle
// whose Info.plist is missing or names no identifier stands for every identifier that names it (its
// name without ".app" and blanks, as any part after the first).
class ApplicationRegistryLinux final : public ApplicationRegistry {
public:
    // Logical folders ("~" allowed), mapped through the system root when read.
    explicit ApplicationRegistryLinux(QStringList folders = defaultFolders(),
                                      std::chrono::milliseconds maxAge = std::chrono::seconds(2));

    bool isInstalled(const QString& bundleIdentifier) const override;
    QStringList notRead() const override;

    // "/Applications", "/System/Applications", "/System/Library/CoreServices" and "~/Applications".
    static QStringList defaultFolders();

    // How deep below an application folder bundles are looked for.
    static constexpr int kSearchDepth = 7;

private:
    struct Index {
        QSet<QString> identifiers;  // lower case
        QSet<QString> unknownNames; // lower case, without ".app" and blanks
        bool unsure = false;        // some folder that may hold applications could not be read
        QStringList notRead;        // what could not be read, as notRead() says it
        std::chrono::steady_clock::time_point built;
    };
    Index build() const;
    // The index, built again when it is old; m_mutex held.
    const Index& current() const;

    QStringList m_folders;
    std::chrono::milliseconds m_maxAge;
    mutable std::mutex m_mutex;
    mutable std::optional<Index> m_index;
};

} // namespace quillar
