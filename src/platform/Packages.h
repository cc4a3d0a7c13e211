#pragma once

#include <QByteArrayView>
#include <QStringView>

#include "platform/FileWalker.h"

namespace quillar::Packages {

// Whether a folder of this name is one the system shows as a single document or bundle (an
// application, a plug-in, a framework, a Keynote or Logic document, a photo library, an Xcode
// archive, …), known by its extension in any case. Walks never look inside one.
bool isPackageName(QStringView name);

// Whether the folder a walk met is a package: a package name, or a bundle without a known extension
// that holds a regular file Contents/Info.plist in a real folder Contents of its own. A Contents that is a
// link, or a disk the walk keeps off, makes no package and is not looked into.
bool isPackageFolder(const FileWalker::Entry& folder);

} // namespace quillar::Packages
