#include "platform/linux/RunningApplicationsLinux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "platform/Bundle.h"
#include "platform/PlistReader.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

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

} // namespace

RunningApplication::ActivationPolicy RunningApplicationsLinux::activationPolicy(const QVariantMap& info)
{
    if (isSet(info.value(u"LSUIElement"_s)))
        return RunningApplication::ActivationPolicy::Accessory;
    if (isSet(info.value(u"LSBackgroundOnly"_s)))
        return RunningApplication::ActivationPolicy::Prohibited;
    return RunningApplication::ActivationPolicy::Regular;
}

RunningApplicationsLinux::RunningApplicationsLinux(QString procRoot) : m_procRoot(std::move(procRoot)) {}

QList<RunningApplication> RunningApplicationsLinux::applications() const
{
    QList<RunningApplication> result;
    QHash<QString, QVariantMap> infoByBundle;
    const uid_t me = ::geteuid();
    const QStringList entries = QDir(m_procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString dir = m_procRoot + u'/' + entry;
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != me)
            continue;
        RunningApplication app;
        app.pid = pid;
        const QString exe = QFileInfo(dir + u"/exe"_s).symLinkTarget();
        if (const auto bundle = Bundle::enclosingBundle(exe)) {
            auto it = infoByBundle.find(*bundle);
            if (it == infoByBundle.end()) {
                it = infoByBundle.insert(
                    *bundle,
                    PlistReader::dictionaryAtPhysicalPath(*bundle + u"/Contents/Info.plist"_s).value_or(QVariantMap()));
            }
            const QString id = it->value(u"CFBundleIdentifier"_s).toString();
            if (!id.isEmpty())
                app.bundleIdentifier = id;
            app.localizedName = it->value(u"CFBundleName"_s).toString();
            if (app.localizedName.isEmpty())
                app.localizedName = QFileInfo(*bundle).completeBaseName();
            app.activationPolicy = activationPolicy(*it);
        } else {
            QFile comm(dir + u"/comm"_s);
            if (comm.open(QIODevice::ReadOnly))
                app.localizedName = QString::fromUtf8(comm.readAll()).trimmed();
        }
        result.append(app);
    }
    return result;
}

} // namespace quillar
