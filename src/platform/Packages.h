#pragma once

#include <QStringView>

namespace quillar::Packages {

// Whether a folder of this name is one the system shows as a single document or bundle (an
// application, a framework, an archive of Xcode, a photo library, …). Walks never look inside one.
bool isPackageName(QStringView name);

} // namespace quillar::Packages
