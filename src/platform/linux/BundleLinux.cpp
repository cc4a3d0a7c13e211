#include "platform/linux/BundleLinux.h"

#include <QFileInfo>

#include "platform/PlistReader.h"

using namespace Qt::StringLiterals;

namespace quillar {

BundleLinux::BundleLinux()
{
    const QString exe = QFileInfo(u"/proc/self/exe"_s).symLinkTarget(); // raw-fs: a pseudo-file of /proc
    m_path = enclosingBundle(exe);
    if (m_path)
        m_info = PlistReader::dictionaryAtPhysicalPath(*m_path + u"/Contents/Info.plist"_s).value_or(QVariantMap());
}

} // namespace quillar
