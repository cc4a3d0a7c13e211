#pragma once

#include <QString>

namespace quillar::test {

// Empties the test binary's private home folder between cases: everything goes but the XDG folders
// the test main made, and the freedesktop Trash inside them is emptied too.
void clearHomeFolder(const QString& home);

} // namespace quillar::test
