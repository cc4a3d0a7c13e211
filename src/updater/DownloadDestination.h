#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

namespace quillar {

// Where a downloaded disk image goes and under which name.
namespace DownloadDestination {

// The user's Downloads folder (created when missing), or the temporary folder when there is none.
QString folder();

// The address's last path component, decoded, when it can name a file inside the Downloads folder:
// not empty, no separator or NUL, not "." or "..", no leading dot, at most 200 bytes.
std::optional<QString> imageFileName(const QUrl& url);

// The text after the last "." of a file name ("" when there is none).
QString extension(const QString& fileName);

// The name to try for the n-th time (n from 1): the name itself, then "<name without its extension>
// (n).dmg" from 2 on: "Quillar-2.3.dmg", "Quillar-2.3 (2).dmg", "Quillar-2.3 (3).dmg".
QString candidateName(const QString& fileName, int attempt);

} // namespace DownloadDestination

// An image while it arrives: a hidden file under a temporary name of its own, created exclusively in
// the destination folder. Only keep() gives it its final name, after its length and checksum
// matched, and never over an existing file; an image that is not kept is removed.
class PartialDownload {
public:
    // Nothing when the file cannot be created.
    static std::unique_ptr<PartialDownload> create(const QString& folder, const QString& fileName);
    ~PartialDownload();
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    // False on a write error; errorString() then tells why.
    bool write(const char* data, qsizetype size);
    QString errorString() const { return m_error; }

    // Flushes, closes and renames the file to the first free candidate name; its final path, or
    // nothing (errorString() tells why) when that failed, in which case the file is removed.
    std::optional<QString> keep();
    // Closes and removes the file.
    void discard();

private:
    PartialDownload(int fd, QString folder, QString fileName, QString temporaryPath);
    void close();

    int m_fd = -1;
    QString m_folder;
    QString m_fileName;
    QString m_temporaryPath;
    QString m_error;
    bool m_done = false;
};

} // namespace quillar
