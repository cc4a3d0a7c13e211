#pragma once

// The folders in one folder, as the folder chooser shows them: found without waiting on a disk that may not
// answer. The folder and every link among its entries are found in the mount table before they are looked
// at; a disk mounted there that may not answer (network, FUSE, automounted) is named, never entered or
// looked at. Blocking: the chooser runs it off the main thread.

#include <functional>

#include <QList>
#include <QString>

namespace quillar::FolderChooserListing {

struct Folder {
    QString name;
    QString path; // the listed folder's path, "/" and the name
    // Why it is not entered: it is, or leads onto, a disk that may not answer. Empty for a folder on a
    // local disk.
    QString farDisk;

    bool operator==(const Folder&) const = default;
};

struct Listing {
    QString folder;        // as asked
    QList<Folder> folders; // by name, in the collation of the user's language, case aside
    QString error;         // why the folder itself was not listed; empty when it was
    QString farDisk;       // set with error when the folder is, or leads onto, a disk that may not answer

    bool operator==(const Listing&) const = default;
};

// The folders in `folder` (an absolute path), hidden ones (a name that starts with ".") left out; a link
// that leads to a folder counts as one. Stops early, with what it has, when `cancelled` says so.
Listing list(const QString& folder, const std::function<bool()>& cancelled = {});

} // namespace quillar::FolderChooserListing
