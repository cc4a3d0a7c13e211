#include "platform/Packages.h"

#include <QFile>
#include <QSet>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace quillar::Packages {
namespace {

// Extensions of the folders a user sees as one application, plug-in or document (compared without
// regard to case, as the system does).
const QSet<QString>& packageExtensions()
{
    static const QSet<QString> extensions = {
        // applications, extensions, plug-ins and frameworks
        u"app"_s, u"appex"_s, u"bundle"_s, u"framework"_s, u"plugin"_s, u"kext"_s, u"xpc"_s, u"prefpane"_s,
        u"qlgenerator"_s, u"mdimporter"_s, u"saver"_s, u"component"_s, u"vst"_s, u"vst3"_s, u"aaxplugin"_s,
        u"wdgt"_s, u"pkg"_s, u"mpkg"_s,
        // documents and libraries
        u"key"_s, u"pages"_s, u"numbers"_s, u"logicx"_s, u"band"_s, u"fcpbundle"_s, u"photoslibrary"_s,
        u"photolibrary"_s, u"imovielibrary"_s, u"theater"_s, u"aplibrary"_s, u"musiclibrary"_s, u"tvlibrary"_s,
        u"rtfd"_s, u"sparsebundle"_s, u"scptd"_s, u"workflow"_s, u"docset"_s,
        // developer bundles
        u"xcodeproj"_s, u"xcworkspace"_s, u"xcarchive"_s, u"playground"_s, u"dsym"_s, u"mlmodelc"_s,
        u"mlpackage"_s};
    return extensions;
}

} // namespace

bool isPackageName(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && packageExtensions().contains(name.sliced(dot + 1).toString().toLower());
}

bool isPackageFolder(const FileWalker::Entry& folder)
{
    if (isPackageName(folder.fileName()))
        return true;
    if (folder.isKeptOff("Contents") || folder.isKeptOff("Contents/Info.plist"))
        return false;
    // One name at a time: the path below is resolved by the kernel, which would follow a link at Contents.
    const QByteArray contents = folder.nameBytes().toByteArray() + "/Contents";
    struct stat st {};
    // raw-fs: below a folder of a walk, once the walk's fence kept other disks off
    if (::fstatat(folder.folderFd(), contents.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const QByteArray infoPlist = contents + "/Info.plist";
    // raw-fs: below a folder of a walk, once the walk's fence kept other disks off
    return ::fstatat(folder.folderFd(), infoPlist.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

} // namespace quillar::Packages
