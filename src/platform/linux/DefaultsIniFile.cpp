#include "platform/linux/DefaultsIniFile.h"

#include <thread>

#include <sys/stat.h>

#include <QStandardPaths>

#include "platform/FileAside.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

DefaultsIniFile::Io completed(DefaultsIniFile::Io io)
{
    if (!io.read)
        io.read = UserFile::read;
    if (!io.pause)
        io.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return io;
}

QString emptyRefusal()
{
    return u"it is empty, and stayed so while Quillar waited for another program to finish saving it; written with "
           u"this change alone it would lose every other setting, so nothing was written"_s;
}

bool isEmptyFile(const UserFile::Reading& reading)
{
    return reading.isRead() && reading.bytes.isEmpty();
}

// Root may write any file: a file its owner made read-only is left as it is all the same.
std::optional<QString> readOnly(const std::optional<UserFile::Identity>& identity)
{
    if (identity && (identity->mode & S_IWUSR) == 0)
        return u"it is read-only (its owner may not write to it)"_s;
    return std::nullopt;
}

} // namespace

DefaultsIniFile::DefaultsIniFile(const QString& filePath, Io io) : m_path(filePath), m_io(completed(std::move(io)))
{
    // Read at once: a damaged file is copied, and a notice decided, before anything else happens.
    std::lock_guard lock(m_mutex);
    refresh();
}

QString DefaultsIniFile::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/corvastell/Quillar.conf"_s;
}

// Every question reads the bytes again: a save in place keeps the file's inode and maybe its size, and its
// timestamps move in steps coarse enough for two saves to share one. Only bytes that differ are parsed again.
void DefaultsIniFile::refresh() const
{
    const UserFile::Reading reading = settledReading();
    const bool same = m_basis && (reading.isRead() || reading.isAbsent()) && reading.isAbsent() == m_basis->absent &&
                      reading.bytes == m_basis->bytes;
    if (same) {
        if (reading.isRead())
            m_identity = reading.identity; // its mode may have changed all the same
        return;
    }
    take(reading);
}

// The file as it reads now, or, when it reads empty, as it reads once another program had time to finish
// saving it. An empty file already waited for, and not touched since, is not waited for again.
UserFile::Reading DefaultsIniFile::settledReading() const
{
    UserFile::Reading reading = m_io.read(m_path, kSizeLimit);
    if (!isEmptyFile(reading) ||
        (m_emptyIdentity && reading.identity != UserFile::Identity{} && *m_emptyIdentity == reading.identity))
        return reading;
    for (const std::chrono::milliseconds pause : kEmptyPauses) {
        m_io.pause(pause);
        reading = m_io.read(m_path, kSizeLimit);
        if (!isEmptyFile(reading))
            return reading;
    }
    return reading;
}

void DefaultsIniFile::take(const UserFile::Reading& reading) const
{
    m_document = {};
    m_readFailure.reset();
    m_identity.reset();
    m_basis.reset();
    m_empty = false;
    m_emptyIdentity.reset();
    if (reading.identity != UserFile::Identity{})
        m_identity = reading.identity;
    switch (reading.state) {
    case UserFile::Reading::State::Absent:
        m_basis = UserFile::Basis::of(reading);
        m_keptAs.clear();
        m_copyError.clear();
        m_damagedBytes.clear();
        return;
    case UserFile::Reading::State::Unreadable:
        m_readFailure = ReadFailure{m_path, reading.reason};
        return;
    case UserFile::Reading::State::Read:
        break;
    }
    m_basis = UserFile::Basis::of(reading);
    m_uncopiedBytes.clear();
    if (reading.bytes.isEmpty()) {
        // Nothing to copy, and nothing in it to trust: it is not "nothing stored".
        m_empty = true;
        m_emptyIdentity = reading.identity;
        m_keptAs.clear();
        m_copyError.clear();
        m_damagedBytes.clear();
        return;
    }
    m_document = IniFormat::parse(reading.bytes);
    if (m_document.malformedLines == 0) {
        m_keptAs.clear();
        m_copyError.clear();
        m_damagedBytes.clear();
    } else if (reading.bytes != m_damagedBytes) {
        // The user's bytes are kept whole before anything is written in their place. What read well is in
        // use whether or not a copy could be made; only writing waits for one.
        keepDamagedCopy(reading.bytes);
    }
}

bool DefaultsIniFile::keepDamagedCopy(const QByteArray& bytes) const
{
    const FileAside::Copy copy = FileAside::keepCopy(m_path, bytes);
    if (!copy.error.isEmpty()) {
        m_keptAs.clear();
        m_copyError = copy.error;
        m_damagedBytes.clear();
        m_uncopiedBytes = bytes;
        return false;
    }
    m_keptAs = copy.path;
    m_copyError.clear();
    m_damagedBytes = bytes;
    m_uncopiedBytes.clear();
    return true;
}

// The required keys a damaged file leaves unknown: those it did not yield, and those with a line that did not
// read, whatever their other lines read.
QStringList DefaultsIniFile::unknownRequired() const
{
    QStringList unknown;
    if (m_empty)
        return m_required;
    if (m_readFailure || m_document.malformedLines == 0)
        return unknown;
    for (const QString& required : m_required) {
        if (!m_document.values.contains(required) || m_document.damagedKeys.contains(required))
            unknown.append(required);
    }
    return unknown;
}

std::optional<Defaults::Damage> DefaultsIniFile::damageNow() const
{
    if (m_empty)
        return Damage{m_path, {}, unknownRequired(), {}, true};
    if (m_readFailure || m_document.malformedLines == 0)
        return std::nullopt;
    return Damage{m_path, m_keptAs, unknownRequired(), m_copyError};
}

Defaults::Reading DefaultsIniFile::readingNow() const
{
    Reading now;
    if (!m_readFailure) {
        for (auto it = m_document.values.cbegin(); it != m_document.values.cend(); ++it)
            now.stored.insert(it.key(), it.value());
    }
    now.registered = m_registered;
    now.failure = m_readFailure;
    now.damage = damageNow();
    now.location = m_path;
    return now;
}

Defaults::Reading DefaultsIniFile::reading(const QStringList&) const
{
    std::lock_guard lock(m_mutex);
    refresh();
    return readingNow();
}

QVariant DefaultsIniFile::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    refresh();
    if (!m_readFailure) {
        if (const auto stored = m_document.values.constFind(key);
            stored != m_document.values.constEnd() && stored->isValid())
            return *stored;
    }
    return m_registered.value(key);
}

Defaults::WriteOutcome DefaultsIniFile::setValue(const QString& key, const QVariant& value)
{
    return change(key, [&value](const Reading&) { return Change{true, value}; });
}

Defaults::WriteOutcome DefaultsIniFile::remove(const QString& key)
{
    return change(key, [](const Reading&) { return Change{true, std::nullopt}; });
}

Defaults::WriteOutcome DefaultsIniFile::edit(const QString& key, const Edit& edit)
{
    return change(key, [&edit](const Reading& now) {
        const std::optional<QVariant> value = edit(now);
        return value ? Change{true, *value} : Change{false, std::nullopt};
    });
}

Defaults::WriteOutcome DefaultsIniFile::change(const QString& key, const std::function<Change(const Reading&)>& decide)
{
    std::lock_guard guard(m_mutex);
    refresh();
    if (m_readFailure)
        return {m_readFailure->reason};
    const UserFile::Lock lock(m_path + u".lock"_s, kLockWait);
    if (!lock.isHeld())
        return {lock.error()};
    // Under the lock, the change applies to the file as it is now, and is written only over the bytes it was
    // worked out from: what another process wrote stays, also one that saves without the lock (an editor).
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        refresh();
        if (m_readFailure)
            return {m_readFailure->reason};
        // Written with a change alone, an empty file would read as holding nothing else: only a change that
        // stores every key the emptiness leaves unknown is worked out from it.
        QStringList leftUnknown = unknownRequired();
        leftUnknown.removeAll(key);
        if (m_empty && (!m_required.contains(key) || !leftUnknown.isEmpty()))
            return {emptyRefusal()};
        const Change wanted = decide(readingNow());
        if (!wanted.any)
            return {};
        if (m_empty && !wanted.value)
            return {emptyRefusal()};
        if (m_document.malformedLines > 0 && m_keptAs.isEmpty() && !keepDamagedCopy(m_uncopiedBytes))
            return {u"part of it does not read as settings, and no copy of it could be kept beside it: %1"_s.arg(
                m_copyError)};
        if (auto refused = readOnly(m_identity))
            return {std::move(refused)};

        // The lines that did not read stay while a required key they leave unknown is not the one written.
        const QByteArray bytes = IniFormat::render(m_document, key, wanted.value, !leftUnknown.isEmpty());
        // Nothing is written that the next reading would refuse or read otherwise than asked.
        if (bytes.size() > kSizeLimit)
            return {u"the settings would be larger than 1 MiB"_s};
        IniFormat::Document written = IniFormat::parse(bytes);
        QMap<QString, QVariant> expected = m_document.values;
        if (wanted.value)
            expected.insert(key, IniFormat::readValue(IniFormat::valueText(*wanted.value)));
        else
            expected.remove(key);
        if (written.values != expected)
            return {u"the settings would not read back as they were given, so nothing was written"_s};
        const UserFile::Replacement done = UserFile::replace(m_path, *m_basis, bytes);
        if (done.changed())
            continue; // saved by another program meanwhile: worked out again from what it wrote
        if (!done.written())
            return {done.error};

        if (written.malformedLines > 0) {
            // The damaged lines kept are the ones already copied.
            m_damagedBytes = bytes;
        } else {
            m_keptAs.clear();
            m_copyError.clear();
            m_damagedBytes.clear();
        }
        m_document = std::move(written);
        m_empty = false;
        m_emptyIdentity.reset();
        m_basis = UserFile::Basis{false, bytes};
        m_identity = UserFile::identityOf(m_path);
        return {};
    }
    return {UserFile::keptChangingText()};
}

void DefaultsIniFile::registerDefaults(const QVariantMap& values)
{
    std::lock_guard lock(m_mutex);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

void DefaultsIniFile::requireKey(const QString& key)
{
    std::lock_guard lock(m_mutex);
    if (!m_required.contains(key))
        m_required.append(key);
}

std::optional<Defaults::ReadFailure> DefaultsIniFile::readFailure() const
{
    std::lock_guard lock(m_mutex);
    refresh();
    return m_readFailure;
}

std::optional<QString> DefaultsIniFile::writeRefusal() const
{
    std::lock_guard lock(m_mutex);
    refresh();
    if (m_readFailure)
        return m_readFailure->reason;
    return readOnly(m_identity);
}

std::optional<Defaults::Damage> DefaultsIniFile::damage() const
{
    std::lock_guard lock(m_mutex);
    refresh();
    return damageNow();
}

} // namespace quillar
