#include "platform/linux/BundleLinux.h"

#include "platform/LocalLinks.h"
#include "platform/PlistReader.h"
#include "platform/linux/RunningApplicationsLinux.h"

using namespace Qt::StringLiterals;

namespace quillar {

BundleLinux::BundleLinux()
{
    // The link's text, not followed: the bundle is found in the mount table before its Info.plist is read.
    const std::optional<QString> exe = LocalLinks::linkText(LocalLinks::locate(u"/proc/self/exe"_s));
    if (const auto program = exe ? RunningApplicationsLinux::programPath(*exe, u"/proc/self"_s) : std::nullopt)
        m_path = enclosingBundle(*program);
    if (m_path)
        m_info = PlistReader::dictionaryAtPhysicalPath(*m_path + u"/Contents/Info.plist"_s).value_or(QVariantMap());
}

} // namespace quillar
