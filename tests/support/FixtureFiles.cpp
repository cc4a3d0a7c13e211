#include "support/FixtureFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

// Seconds between 1970-01-01 and the property-list epoch 2001-01-01.
constexpr qint64 kPlistEpochOffset = 978307200;

void setOne(const QString& path, const QDateTime& when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = ms / 1000;
    times[0].tv_nsec = (ms % 1000) * 1'000'000;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        ADD_FAILURE() << "cannot set the time of " << path.toStdString();
}

plist_t node(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch();
        const qint64 seconds = ms / 1000 - kPlistEpochOffset;
        return plist_new_date(int32_t(seconds), int32_t((ms % 1000) * 1000));
    }
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

} // namespace

QString makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        ADD_FAILURE() << "cannot make the folder " << path.toStdString();
    return path;
}

QString writeFile(const QString& path, const QByteArray& content)
{
    makeFolder(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QString writeFile(const QString& path, qint64 size)
{
    makeFolder(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }
    const QByteArray chunk(64 * 1024, 'q');
    qint64 left = size;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, chunk.size());
        if (file.write(chunk.constData(), n) != n) {
            ADD_FAILURE() << "cannot write " << path.toStdString();
            return path;
        }
        left -= n;
    }
    file.close();
    return path;
}

void setModified(const QString& path, const QDateTime& when)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList below;
        while (it.hasNext())
            below.append(it.next());
        // Files first, then folders deepest first: setting a file's time never touches its folder's,
        // but do the folders last anyway so nothing written later can move them.
        std::sort(below.begin(), below.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& entry : below)
            setOne(entry, when);
    }
    setOne(path, when);
}

QDateTime daysAgo(double days)
{
    return QDateTime::currentDateTime().addMSecs(-qint64(days * 86400.0 * 1000.0));
}

qint64 allocatedSize(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        ADD_FAILURE() << "cannot stat " << path.toStdString();
        return -1;
    }
    return qint64(st.st_blocks) * 512;
}

QByteArray plist(const QVariantMap& dictionary, PlistForm form)
{
    plist_t root = plist_new_dict();
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        plist_dict_set_item(root, it.key().toUtf8().constData(), node(it.value()));
    char* bytes = nullptr;
    uint32_t length = 0;
    if (form == PlistForm::Binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    QByteArray out(bytes, qsizetype(length));
    form == PlistForm::Binary ? plist_to_bin_free(bytes) : plist_to_xml_free(bytes);
    plist_free(root);
    return out;
}

} // namespace quillar::test
