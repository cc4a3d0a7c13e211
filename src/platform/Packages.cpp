#include "platform/Packages.h"

#include <algorithm>
#include <array>

namespace quillar::Packages {

bool isPackageName(QStringView name)
{
    static constexpr std::array<QStringView, 13> extensions = {
        u".app", u".bundle", u".framework", u".plugin",    u".kext",          u".appex",     u".xpc",
        u".pkg", u".mpkg",   u".rtfd",      u".xcarchive", u".photoslibrary", u".playground"};
    return std::any_of(extensions.cbegin(), extensions.cend(),
                       [&name](QStringView extension) { return name.endsWith(extension); });
}

} // namespace quillar::Packages
