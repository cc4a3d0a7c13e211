#include "updater/DownloadDestination.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "platform/FileMove.h"
#include "platform/LocalLinks.h"
#include "platform/StandardFolders.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Room is left for the " (n)" of a collision and the temporary name's affixes within the 255 bytes
// a file name may take.
constexpr qsizetype maximumFileNameBytes = 200;
constexpr int maximumAttempts = 10'000;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

namespace DownloadDestination {

QString folder()
{
    QString path = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation).value(0);
    if (path.isEmpty())
        return StandardFolders::shared()->temporary();
    UserFile::makeFolders(path);
    return path;
}

std::optional<QString> imageFileName(const QUrl& url)
{
    // Taken from the encoded path so that an encoded "/" cannot split or join components.
    const QString encoded = url.path(QUrl::FullyEncoded).section(u'/', -1);
    const QString name = QUrl::fromPercentEncoding(encoded.toLatin1());
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\') ||
        name.contains(QChar(0)) || name.toUtf8().size() > maximumFileNameBytes)
        return std::nullopt;
    return name;
}

QString extension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

QString candidateName(const QString& fileName, int attempt)
{
    if (attempt <= 1)
        return fileName;
    const QString suffix = extension(fileName);
    const QString base = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    return base + u" ("_s + QString::number(attempt) + u").dmg"_s;
}

} // namespace DownloadDestination

PartialDownload::PartialDownload(int fd, QString folder, QString fileName, QString temporaryPath)
    : m_fd(fd), m_folder(std::move(folder)), m_fileName(std::move(fileName)), m_temporaryPath(std::move(temporaryPath))
{}

std::unique_ptr<PartialDownload> PartialDownload::create(const QString& folder, const QString& fileName)
{
    // The folder is found in the mount table before anything is made in it: a download never waits on a
    // disk that may not answer.
    const LocalLinks::Reach at = LocalLinks::followPath(folder);
    if (!at.reached() || !S_ISDIR(at.status.st_mode)) {
        errno = !at.notChecked.isEmpty() ? EREMOTE : at.reached() ? ENOTDIR : at.error;
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temporaryPath = folder + u"/."_s + fileName + u'.' +
                                      QString::number(QRandomGenerator::global()->generate(), 36) + u".part"_s;
        const QByteArray native = QFile::encodeName(temporaryPath);
        // raw-fs: a new file of the download's own, in a folder the mount table placed on a local disk
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return std::unique_ptr<PartialDownload>(new PartialDownload(fd, folder, fileName, temporaryPath));
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

PartialDownload::~PartialDownload()
{
    if (!m_done)
        discard();
}

bool PartialDownload::write(const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_error = systemError(errno);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void PartialDownload::close()
{
    if (m_fd >= 0)
        ::close(m_fd); // a failure to close changes nothing more
    m_fd = -1;
}

std::optional<QString> PartialDownload::keep()
{
    // On disk before it is given its final name, so a crash cannot leave a short file under that name.
    if (::fsync(m_fd) != 0) {
        m_error = systemError(errno);
        discard();
        return std::nullopt;
    }
    close();
    for (int attempt = 1; attempt <= maximumAttempts; ++attempt) {
        const QString path = m_folder + u'/' + DownloadDestination::candidateName(m_fileName, attempt);
        switch (FileMove::renameWithoutReplacing(m_temporaryPath, path)) {
        case FileMove::Result::Moved:
            m_done = true;
            return path;
        case FileMove::Result::DestinationExists:
            continue;
        case FileMove::Result::Failed:
            m_error = systemError(errno);
            discard();
            return std::nullopt;
        }
    }
    m_error = systemError(EEXIST);
    discard();
    return std::nullopt;
}

void PartialDownload::discard()
{
    close();
    if (!m_done)
        // raw-fs: the download's own partial file, in the folder checked when it was made
        QFile::remove(m_temporaryPath); // a failure to remove is ignored
    m_done = true;
}

} // namespace quillar
