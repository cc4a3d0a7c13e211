#pragma once

#include <optional>

#include <QString>

// How the developer tasks open a project root: a root may well be a link to a folder elsewhere (a
// projects folder on another volume), which the walker would not enter by itself.
namespace quillar::DevTasks::ProjectFolders {

// The path to hand the walker for a folder: the folder itself, or where it leads when it is a link onto a
// local disk (a link onto a disk that may not answer is not followed).
QString walkablePath(const QString& folder);

// Something that names the folder at the path whatever the path's spelling (device and inode);
// nothing when nothing is there or it is not a folder (a link to a folder on a local disk counts as a
// folder; one onto a disk that may not answer, or one that could not be reached, is named to the analysis
// as left out).
std::optional<QString> folderIdentity(const QString& folder);

} // namespace quillar::DevTasks::ProjectFolders
