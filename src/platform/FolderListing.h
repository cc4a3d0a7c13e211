#pragma once

// The direct entries of one folder, as the searches that look one level deep list them (launch agents,
// the Library folders searched for leftovers, ~/.ssh, the Applications folders), with nothing passed
// over in silence: a folder that could not be listed is named to the analysis as a place left out.

#include <QString>
#include <QStringList>

namespace quillar::FolderListing {

// Whether the error only says that nothing is there (ENOENT, ENOTDIR): a place that does not exist hides
// nothing and is no place left out.
bool isAbsence(int error);

// The names of the direct entries of the folder at the physical path, in listing order, hidden ones
// included. A link at the path is followed onto a local disk, none below it. A folder that is not there,
// or that is no folder, has no entries and is no loss. One that could not be reached or listed (on a disk
// that may not answer, refused to this account, any other error) has none either, and is named with why
// to the analysis's LeftOutDisks: as `shown`, or as the folder above that stopped the way to it
// (LocalLinks::followPathNamingUnreached); so is an entry whose type could not be read.
QStringList entryNames(const QString& physical, const QString& shown);

} // namespace quillar::FolderListing
