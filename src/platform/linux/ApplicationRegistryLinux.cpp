#include "platform/linux/ApplicationRegistryLinux.h"

#include <cerrno>

#include <sys/stat.h>

#include <QFile>

#include "platform/FileWalker.h"
#include "platform/FolderListing.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/PathUtil.h"
#include "platform/PlistReader.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

bool isBundleName(const QString& name)
{
    return name.size() > 4 && name.endsWith(u".app"_s, Qt::CaseInsensitive);
}

QString nameKey(QString name)
{
    name.chop(4);
    name.remove(u' ');
    return name.toLower();
}

// Whether a path below an application folder lies inside a bundle: an unreadable folder there can
// only hide a helper of an application already counted.
bool insideBundle(const QString& relativePath)
{
    const QStringList parts = relativePath.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (isBundleName(parts[i]))
            return true;
    }
    return false;
}

} // namespace

ApplicationRegistryLinux::ApplicationRegistryLinux(QStringList folders, std::chrono::milliseconds maxAge)
    : m_folders(std::move(folders)), m_maxAge(maxAge)
{}

QStringList ApplicationRegistryLinux::defaultFolders()
{
    return {u"/Applications"_s, u"/System/Applications"_s, u"/System/Library/CoreServices"_s, u"~/Applications"_s};
}

ApplicationRegistryLinux::Index ApplicationRegistryLinux::build() const
{
    Index index;
    const auto noteBundle = [&index](const QString& path, const QString& why) {
        index.unsure = true;
        index.notRead.append(PathUtil::abbreviate(SystemRoot::logical(path)) + u" — its Info.plist cannot be read: "_s +
                             why);
    };
    for (const QString& folder : m_folders) {
        // An application folder may itself be a link (~/Applications kept on another disk): the walk
        // starts where it leads, since the walk never follows a link, and a folder on a disk that may not
        // answer is named and left out without a look.
        const QString shown = PathUtil::expand(folder);
        const QString logical = SystemRoot::physical(shown);
        const LocalLinks::Reach reach = LocalLinks::followPathNamingLeftOut(logical, shown);
        if (!reach.notChecked.isEmpty()) {
            index.unsure = true;
            index.notRead.append(LeftOutDisks::line(shown, reach.notChecked));
            continue;
        }
        if (!reach.reached()) {
            // A folder that is not there hides nothing.
            if (!FolderListing::isAbsence(reach.error)) {
                index.unsure = true;
                index.notRead.append(LeftOutDisks::line(shown, LeftOutDisks::whyUnreadable(reach.error)));
            }
            continue;
        }
        if (!S_ISDIR(reach.status.st_mode))
            continue;
        const QString root = QFile::decodeName(reach.path);
        FileWalker::WalkOptions options;
        options.maxDepth = kSearchDepth;
        options.onError = [&index, &root](const QString& path, int error) {
            // A folder that is not there hides nothing.
            if (FolderListing::isAbsence(error))
                return;
            const QString relative = path.startsWith(root + u'/') ? path.mid(root.size() + 1) : QString();
            if (!insideBundle(relative)) {
                index.unsure = true;
                index.notRead.append(LeftOutDisks::line(SystemRoot::logical(path), LeftOutDisks::whyUnreadable(error)));
            }
        };
        const FileWalker::WalkResult walked = FileWalker::walk(
            root,
            [&index, &noteBundle](const FileWalker::Entry& entry) {
                const FileWalker::EntryType type = entry.type();
                const bool folderLike =
                    type == FileWalker::EntryType::Directory || type == FileWalker::EntryType::Symlink;
                const QString name = entry.fileName();
                if (folderLike && isBundleName(name)) {
                    // A linked bundle is read through its link; the walk itself never follows one.
                    const PlistReader::Reading info =
                        PlistReader::readAtPhysicalPath(entry.path() + u"/Contents/Info.plist"_s);
                    const QVariant identifier = info.dictionary.value(u"CFBundleIdentifier"_s);
                    if (!info.isRead() && !info.isAbsent())
                        noteBundle(entry.path(), info.reason);
                    else if (identifier.typeId() == QMetaType::QString && !identifier.toString().trimmed().isEmpty())
                        index.identifiers.insert(identifier.toString().trimmed().toLower());
                    else
                        index.unknownNames.insert(nameKey(name));
                }
                return FileWalker::Visit::Continue;
            },
            options);
        // A disk the walk kept off (~/Applications/Remote, or a bundle that is itself such a disk) may hold
        // any application: what it left out decides nothing, so every identifier counts as installed.
        for (const Mounts::Point& point : walked.leftOut) {
            if (!point.mayWait)
                continue;
            index.unsure = true;
            index.notRead.append(LeftOutDisks::line(SystemRoot::logical(point.mountPoint), LeftOutDisks::why(point)));
        }
    }
    index.built = std::chrono::steady_clock::now();
    return index;
}

const ApplicationRegistryLinux::Index& ApplicationRegistryLinux::current() const
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_index || now - m_index->built >= m_maxAge)
        m_index = build();
    return *m_index;
}

bool ApplicationRegistryLinux::isInstalled(const QString& bundleIdentifier) const
{
    std::lock_guard lock(m_mutex);
    const Index& index = current();
    if (index.unsure)
        return true;
    const QString wanted = bundleIdentifier.trimmed().toLower();
    if (index.identifiers.contains(wanted))
        return true;
    if (!index.unknownNames.isEmpty()) {
        const QStringList parts = wanted.split(u'.', Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (index.unknownNames.contains(QString(parts[i]).remove(u' ')))
                return true;
        }
    }
    return false;
}

QStringList ApplicationRegistryLinux::notRead() const
{
    std::lock_guard lock(m_mutex);
    return current().notRead;
}

} // namespace quillar
