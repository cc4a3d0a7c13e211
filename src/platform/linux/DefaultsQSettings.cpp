#include "platform/linux/DefaultsQSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>

#include "platform/FileAside.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file's bytes through one descriptor, with the identity of what was read.
struct Reading {
    bool exists = false;
    int error = 0; // set when it exists but could not be read
    QByteArray bytes;
    struct stat identity {};
};

Reading readFile(const QString& path)
{
    Reading reading;
    // A link is followed: settings kept elsewhere and linked here are still the user's settings.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A folder on the way that this user may not search hides whether the file is there at all:
        // only a file seen to exist counts as one that cannot be read.
        struct stat seen {};
        reading.exists = error != ENOENT && error != ENOTDIR &&
                         (error != EACCES || ::stat(QFile::encodeName(path).constData(), &seen) == 0);
        reading.error = error;
        return reading;
    }
    reading.exists = true;
    ::fstat(fd, &reading.identity);
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            reading.bytes.append(buffer, n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            reading.error = errno;
            break;
        }
    }
    ::close(fd);
    return reading;
}

bool sameFile(const QString& path, const struct stat& identity)
{
    struct stat now {};
    return ::stat(QFile::encodeName(path).constData(), &now) == 0 && now.st_dev == identity.st_dev &&
           now.st_ino == identity.st_ino;
}

} // namespace

DefaultsQSettings::DefaultsQSettings(const QString& filePath) : m_path(filePath)
{
    std::lock_guard lock(m_mutex);
    checkFile();
}

QString DefaultsQSettings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/corvastell/Quillar.conf"_s;
}

bool DefaultsQSettings::hasForeignBytes(const QByteArray& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f;
    });
}

void DefaultsQSettings::checkFile() const
{
    // A file replaced between our look and the rename is looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (checkFileOnce())
            return;
    }
    m_readFailure = ReadFailure{m_path, u"it keeps changing while Quillar reads it"_s};
}

// One look at the file; false when it changed under us before a decision could be made.
bool DefaultsQSettings::checkFileOnce() const
{
    const Reading reading = readFile(m_path);
    if (reading.exists && reading.error != 0) {
        m_readFailure = ReadFailure{m_path, errorText(reading.error)};
        return true;
    }
    m_readFailure.reset();

    bool malformed = reading.exists && hasForeignBytes(reading.bytes);
    if (!malformed) {
        // Nothing of ours is pending (writes sync at once): this only re-reads a changed file.
        if (m_settings)
            m_settings->sync();
        else
            m_settings.emplace(m_path, QSettings::IniFormat);
        const QSettings::Status status = m_settings->status();
        if (status != QSettings::NoError)
            m_settings.reset(); // the status stays with the object: a fresh one starts clean
        if (status == QSettings::AccessError) {
            m_readFailure = ReadFailure{m_path, u"it cannot be read"_s};
            return true;
        }
        if (status == QSettings::FormatError && !reading.exists)
            return false; // it appeared after our look
        malformed = status == QSettings::FormatError;
    }
    if (!malformed)
        return true;

    // The user's bytes are kept under another name before anything is written in their place.
    m_settings.reset();
    if (!sameFile(m_path, reading.identity))
        return false;
    const std::optional<QString> aside = FileAside::setAside(m_path);
    if (!aside) {
        m_readFailure =
            ReadFailure{m_path, u"it is not a settings file Quillar can read, and it could not be set aside: "_s +
                                    errorText(errno)};
        return true;
    }
    m_setAside = SetAside{m_path, *aside};
    m_settings.emplace(m_path, QSettings::IniFormat);
    return true;
}

QVariant DefaultsQSettings::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    checkFile();
    const QVariant stored = m_readFailure ? QVariant() : m_settings->value(key);
    return stored.isValid() ? stored : m_registered.value(key);
}

bool DefaultsQSettings::setValue(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_mutex);
    checkFile();
    if (m_readFailure)
        return false;
    m_settings->setValue(key, value);
    return syncWrite();
}

bool DefaultsQSettings::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    checkFile();
    if (m_readFailure)
        return false;
    m_settings->remove(key);
    return syncWrite();
}

bool DefaultsQSettings::syncWrite()
{
    m_settings->sync();
    if (m_settings->status() == QSettings::NoError)
        return true;
    // A write that failed (a folder or file the user cannot write) says nothing about reading: the
    // next look starts from a fresh object, whose status is clean.
    m_settings.reset();
    return false;
}

void DefaultsQSettings::registerDefaults(const QVariantMap& values)
{
    std::lock_guard lock(m_mutex);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

std::optional<Defaults::ReadFailure> DefaultsQSettings::readFailure() const
{
    std::lock_guard lock(m_mutex);
    checkFile();
    return m_readFailure;
}

std::optional<Defaults::SetAside> DefaultsQSettings::setAside() const
{
    std::lock_guard lock(m_mutex);
    return m_setAside;
}

} // namespace quillar
