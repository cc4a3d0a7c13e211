#include "selftest/NeverTouchOverride.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "platform/Defaults.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

constexpr std::array<int, 3> kHeldSignals = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_heldSignal = 0;

void holdSignal(int signal)
{
    if (g_heldSignal == 0)
        g_heldSignal = signal;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

bool syncFolderOf(const QString& path)
{
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = ::fsync(folder) == 0;
    ::close(folder);
    return synced;
}

bool sameFile(int fd, const QString& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The stored value as kept: a text, a list of texts, or null for nothing stored.
QByteArray keptText(const QVariant& value)
{
    QJsonObject kept;
    kept.insert(NeverTouchOverride::key(), value.isValid() ? QJsonValue::fromVariant(value) : QJsonValue());
    return QJsonDocument(kept).toJson();
}

std::optional<QVariant> keptValue(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(NeverTouchOverride::key());
    if (value.isString())
        return QVariant(value.toString()); // as the INI store keeps a list of one
    if (value.isArray()) {
        QStringList texts;
        for (const QJsonValue& item : value.toArray()) {
            if (!item.isString())
                return std::nullopt;
            texts.append(item.toString());
        }
        return QVariant(texts);
    }
    if (value.isNull() || value.isUndefined())
        return QVariant(QStringList());
    return std::nullopt;
}

} // namespace

const QString& NeverTouchOverride::key()
{
    static const QString name = u"excludedPaths"_s;
    return name;
}

QString NeverTouchOverride::keptFilePath(const Defaults& defaults)
{
    const QString location = defaults.location();
    return location.isEmpty() ? QString() : location + u".never-touch-kept"_s;
}

void NeverTouchOverride::restoreKept(Defaults& defaults)
{
    const QString path = keptFilePath(defaults);
    if (path.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // Locked: the override that kept it is still running and puts the list back itself.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path)) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            const std::optional<QVariant> value = keptValue(file.readAll());
            if (value && defaults.setValue(key(), *value))
                ::unlink(QFile::encodeName(path).constData());
        }
    }
    ::close(fd);
}

NeverTouchOverride::NeverTouchOverride(Defaults& defaults, const QStringList& replacement,
                                       std::function<void()> onHeldSignal)
    : m_defaults(defaults), m_onHeldSignal(std::move(onHeldSignal))
{
    g_heldSignal = 0;
    struct sigaction hold {};
    hold.sa_handler = holdSignal;
    sigemptyset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;
    // The handlers go in before the list is replaced, so no moment exists where a signal could end
    // the process with the replacement still stored.
    for (size_t i = 0; i < kHeldSignals.size(); ++i)
        ::sigaction(kHeldSignals[i], &hold, &m_oldActions[i]);

    // A list left aside by a run that was killed goes back first: the stored one is that run's own.
    restoreKept(m_defaults);
    m_previous = m_defaults.value(key());
    const QString kept = keptFilePath(m_defaults);
    if (!kept.isEmpty() && !keepAside(kept)) {
        restore();
        return;
    }
    m_replaced = m_defaults.setValue(key(), replacement);
    if (!m_replaced) {
        m_failure = u"the settings could not be written"_s;
        restore();
    }
}

bool NeverTouchOverride::keepAside(const QString& path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        m_failure = u"another run's never-touch list is still kept aside in %1"_s.arg(path);
        return false;
    }
    // Written under a temporary name, flushed, locked, then renamed into place: the file is whole or
    // absent, and never unlocked while this replacement lasts.
    QByteArray temporary = QFile::encodeName(path + u".XXXXXX"_s);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        m_failure = u"the never-touch list could not be kept aside in %1: %2"_s.arg(path, errorText(errno));
        return false;
    }
    m_keptFd = fd;
    const bool kept = writeAll(fd, keptText(m_previous)) && ::fsync(fd) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                                  RENAME_NOREPLACE) == 0 &&
                      syncFolderOf(path);
    if (!kept) {
        m_failure = u"the never-touch list could not be kept aside in %1: %2"_s.arg(path, errorText(errno));
        ::unlink(temporary.constData());
        return false;
    }
    m_keptPath = path;
    return true;
}

void NeverTouchOverride::releaseKept()
{
    if (m_keptFd < 0)
        return;
    if (!m_keptPath.isEmpty() && sameFile(m_keptFd, m_keptPath))
        ::unlink(QFile::encodeName(m_keptPath).constData());
    ::close(m_keptFd);
    m_keptFd = -1;
}

NeverTouchOverride::~NeverTouchOverride()
{
    restore();
}

void NeverTouchOverride::restore()
{
    if (m_restored)
        return;
    m_restored = true;
    // The kept file goes only once the list is back; otherwise the next start puts it back.
    if (!m_replaced || m_defaults.setValue(key(), m_previous.isValid() ? m_previous : QVariant(QStringList())))
        releaseKept();
    else if (m_keptFd >= 0) {
        ::close(m_keptFd); // the lock goes: the next start may write the list back
        m_keptFd = -1;
    }
    for (size_t i = 0; i < kHeldSignals.size(); ++i)
        ::sigaction(kHeldSignals[i], &m_oldActions[i], nullptr);
    const int held = g_heldSignal;
    g_heldSignal = 0;
    if (held != 0) {
        if (m_onHeldSignal)
            m_onHeldSignal();
        ::raise(held);
    }
}

} // namespace quillar
