#pragma once

#include <QByteArrayView>
#include <QStringView>

namespace quillar::Packages {

// Whether a folder of this name is one the system shows as a single document or bundle (an
// application, a plug-in, a framework, a Keynote or Logic document, a photo library, an Xcode
// archive, …), known by its extension in any case. Walks never look inside one.
bool isPackageName(QStringView name);

// Whether the folder `name` inside the open folder parentFd is a package: a package name, or a
// bundle without a known extension that holds a regular file Contents/Info.plist.
bool isPackageFolder(int parentFd, QByteArrayView name);

} // namespace quillar::Packages
