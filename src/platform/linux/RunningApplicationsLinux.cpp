#include "platform/linux/RunningApplicationsLinux.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include "platform/Bundle.h"
#include "platform/FileWalker.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/PlistReader.h"
#include "platform/UserFile.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// The kernel keeps a process's name to 15 bytes; a simulated table is held to a small bound all the same.
constexpr qint64 kMaxNameBytes = 4096;

// A flag of Info.plist as Launch Services reads it: a boolean, or the number or text that stands for one.
bool isSet(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        return text == u"1" || text.compare(u"YES", Qt::CaseInsensitive) == 0 ||
               text.compare(u"true", Qt::CaseInsensitive) == 0;
    }
    default:
        return false;
    }
}

// What one bundle's Info.plist told, read once for all the processes that run from the bundle.
struct BundleInfo {
    QVariantMap info;
    bool read = true; // false: the file is there, or may be, and was not read; its place is named
};

BundleInfo readBundle(const QString& bundle)
{
    const QString plist = bundle + u"/Contents/Info.plist"_s;
    // Found in the mount table before anything of it is looked at: a program started from a disk whose
    // server went away keeps running, and a look at its bundle would wait on that server.
    if (const LocalLinks::Reach place = LocalLinks::followPathNamingLeftOut(plist, plist); !place.notChecked.isEmpty())
        return {{}, false};
    PlistReader::Reading reading = PlistReader::readAtPhysicalPath(plist);
    if (reading.isRead())
        return {std::move(reading.dictionary), true};
    if (reading.isAbsent())
        return {};
    LeftOutDisks::note(plist, reading.reason);
    return {{}, false};
}

bool isUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes); // the decoder runs when its result becomes text
    return !decoder.hasError();
}

// A bundle whose path is not valid UTF-8 has no name as text: its Info.plist is not looked for at a path that
// only resembles it (where it would be seen absent and taken as read). `bundle` is the path as decoded, its
// undecodable bytes shown as U+FFFD.
BundleInfo undecodableBundle(const QString& bundle)
{
    LeftOutDisks::note(bundle + u"/Contents/Info.plist"_s, u"its path is not valid UTF-8"_s);
    return {{}, false};
}

} // namespace

RunningApplication::ActivationPolicy RunningApplicationsLinux::activationPolicy(const QVariantMap& info)
{
    if (isSet(info.value(u"LSUIElement"_s)))
        return RunningApplication::ActivationPolicy::Accessory;
    if (isSet(info.value(u"LSBackgroundOnly"_s)))
        return RunningApplication::ActivationPolicy::Prohibited;
    return RunningApplication::ActivationPolicy::Regular;
}

std::optional<QString> RunningApplicationsLinux::programPath(const QString& linkText, const QString& processFolder)
{
    QString path = linkText;
    // The kernel names a program removed since it started by its old path and this suffix.
    static const QString kDeleted = u" (deleted)"_s;
    if (path.endsWith(kDeleted))
        path.chop(kDeleted.size());
    if (path.isEmpty())
        return std::nullopt;
    // The kernel writes absolute paths; a simulated table may link relative to the process's folder.
    if (!path.startsWith(u'/'))
        path = QDir::cleanPath(processFolder + u'/' + path);
    return path;
}

RunningApplicationsLinux::RunningApplicationsLinux(QString procRoot) : m_procRoot(std::move(procRoot)) {}

QList<RunningApplication> RunningApplicationsLinux::applications() const
{
    QList<RunningApplication> result;
    QHash<QString, BundleInfo> infoByBundle;
    const uid_t me = ::geteuid();
    FileWalker::WalkOptions options;
    options.maxDepth = 1;
    FileWalker::walk(
        m_procRoot,
        [&](const FileWalker::Entry& entry) {
            bool isPid = false;
            const qint64 pid = entry.fileName().toLongLong(&isPid);
            const struct stat* status = entry.stat();
            if (!isPid || entry.type() != FileWalker::EntryType::Directory || !status || status->st_uid != me)
                return FileWalker::Visit::SkipChildren;
            const QString folder = entry.path();
            RunningApplication app;
            app.pid = pid;
            // The link's target alone: following it would look at the program's own disk.
            const std::optional<QByteArray> exe = LocalLinks::linkTarget(LocalLinks::locate(folder + u"/exe"_s));
            const std::optional<QString> program = exe ? programPath(QFile::decodeName(*exe), folder) : std::nullopt;
            if (const auto bundle = program ? Bundle::enclosingBundle(*program) : std::nullopt) {
                // The folders above the program ("Contents/MacOS" and the bundle's path) decode or not with
                // the bundle; the program's own name does not matter to its Info.plist.
                const bool decodable =
                    isUtf8(QByteArrayView(*exe).first(std::max<qsizetype>(exe->lastIndexOf('/'), 0)));
                const QString key = decodable ? *bundle : u'\0' + *bundle;
                auto it = infoByBundle.find(key);
                if (it == infoByBundle.end())
                    it = infoByBundle.insert(key, decodable ? readBundle(*bundle) : undecodableBundle(*bundle));
                if (it->read) {
                    const QString id = it->info.value(u"CFBundleIdentifier"_s).toString();
                    if (!id.isEmpty())
                        app.bundleIdentifier = id;
                    app.localizedName = VisibleText::of(it->info.value(u"CFBundleName"_s).toString());
                    app.activationPolicy = activationPolicy(it->info);
                } else {
                    app.unreadBundle = *bundle;
                    app.activationPolicy = RunningApplication::ActivationPolicy::Regular;
                }
                if (app.localizedName.isEmpty())
                    app.localizedName =
                        VisibleText::of(QStringView(*bundle).mid(bundle->lastIndexOf(u'/') + 1).chopped(4));
            } else {
                const UserFile::Reading comm = UserFile::read(folder + u"/comm"_s, kMaxNameBytes);
                if (comm.isRead())
                    app.localizedName = VisibleText::of(QString::fromUtf8(comm.bytes).trimmed());
            }
            result.append(app);
            return FileWalker::Visit::SkipChildren;
        },
        options);
    return result;
}

} // namespace quillar
