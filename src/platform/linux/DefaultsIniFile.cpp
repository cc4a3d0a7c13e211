#include "platform/linux/DefaultsIniFile.h"

#include <algorithm>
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
    if (!io.now)
        io.now = [] { return std::chrono::steady_clock::now(); };
    return io;
}

// Why a change is not worked out from a file none of whose bytes can be trusted.
QString untrustedRefusal(Defaults::Untrusted untrusted)
{
    switch (untrusted) {
    case Defaults::Untrusted::Empty:
        return u"it is empty, and stayed so while Quillar waited for another program to finish saving it; written "
               u"with this change alone it would lose every other setting, so nothing was written"_s;
    case Defaults::Untrusted::NoSetting:
        return u"it holds no setting, and stayed so while Quillar waited for another program to finish saving it; "
               u"written with this change alone it would lose every other setting, so nothing was written"_s;
    case Defaults::Untrusted::Changing:
        return u"another program is still saving it (it kept changing while Quillar waited for it to hold still), so "
               u"nothing was written"_s;
    case Defaults::Untrusted::No:
        break;
    }
    return {};
}

// Only blank lines, comments and group headers: nothing the store writes, and what a save in place shows
// once it has written its first line.
bool holdsNoSetting(const IniFormat::Document& document)
{
    return document.values.isEmpty() && document.malformedLines == 0;
}

// Whether a stored value says something: a list or a text that is empty (or "@Invalid()") is what a save in
// place shows when it was caught inside the value, or before it.
bool holdsValue(const QVariant& value)
{
    if (!value.isValid())
        return false;
    if (value.typeId() == QMetaType::QStringList)
        return !value.toStringList().isEmpty();
    if (value.typeId() == QMetaType::QString)
        return !value.toString().isEmpty();
    return true;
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
DefaultsIniFile::Settled DefaultsIniFile::refresh() const
{
    Settled settled = settledReading();
    const UserFile::Reading& reading = settled.reading;
    const bool same = !settled.changing && m_basis && (reading.isRead() || reading.isAbsent()) &&
                      reading.isAbsent() == m_basis->absent && reading.bytes == m_basis->bytes;
    if (same) {
        if (reading.isRead())
            m_identity = reading.identity; // its mode may have changed all the same
        return settled;
    }
    take(settled);
    return settled;
}

// Whether a reading is whole: it ends with a line end, holds a setting, and every required key with a value
// that says something. Such bytes are what a save ends with (or the old file, not yet truncated) and are
// taken at once; any other may be a save in place caught midway.
bool DefaultsIniFile::isWhole(const UserFile::Reading& reading) const
{
    if (!reading.isRead())
        return false;
    const QByteArray& bytes = reading.bytes;
    if (!(bytes.endsWith('\n') || bytes.endsWith('\r')))
        return false;
    return parsed(bytes).holdsAll;
}

// The bytes parsed: bytes the same as the last ones parsed are not parsed again.
const DefaultsIniFile::Parsed& DefaultsIniFile::parsed(const QByteArray& bytes) const
{
    if (!m_parsed || m_parsed->bytes != bytes)
        remember(bytes, IniFormat::parse(bytes));
    return *m_parsed;
}

void DefaultsIniFile::remember(const QByteArray& bytes, IniFormat::Document document) const
{
    const bool holdsAll =
        !holdsNoSetting(document) && std::all_of(m_required.cbegin(), m_required.cend(), [&document](const QString& key) {
            return !document.damagedKeys.contains(key) && holdsValue(document.values.value(key));
        });
    m_parsed = Parsed{bytes, std::move(document), holdsAll};
}

// Whether a reading finds the bytes that last held still (or that the store wrote), the file untouched since.
bool DefaultsIniFile::isStill(const UserFile::Reading& reading) const
{
    return reading.isRead() && m_still && m_still->bytes == reading.bytes && m_still->identity == reading.identity;
}

void DefaultsIniFile::noteStill(const UserFile::Reading& reading) const
{
    m_still = StillBytes{reading.bytes, reading.identity};
}

// How long the bytes and identity a reading found (begun at `look`) have been as they are: since the end of the
// reading that first found them so, none when this one is the first. Their identity holds the file's change
// time, which any write moves, so bytes found so for UserFile::kHoldStill or more have held still that long.
std::chrono::milliseconds DefaultsIniFile::noteSeen(const UserFile::Reading& reading,
                                                    std::chrono::steady_clock::time_point look) const
{
    if (!reading.isRead()) {
        m_seen.reset();
        return std::chrono::milliseconds(0);
    }
    if (!m_seen || m_seen->bytes != reading.bytes || m_seen->identity != reading.identity) {
        m_seen = StillBytes{reading.bytes, reading.identity};
        m_seenSince = m_io.now();
        return std::chrono::milliseconds(0);
    }
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(look - m_seenSince);
    if (held < std::chrono::milliseconds(0))
        return std::chrono::milliseconds(0);
    if (held >= UserFile::kHoldStill && !isStill(reading))
        noteStill(reading);
    return held;
}

// The file as it reads now when that reading is whole, or found bytes that held still; else as it reads once
// it is whole or has held still: what another program saves in pieces is never taken in part, however long
// it pauses between them (up to UserFile::kStillCap, after which it is still changing).
DefaultsIniFile::Settled DefaultsIniFile::settledReading() const
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point look = m_io.now();
    UserFile::Reading reading = m_io.read(m_path, kSizeLimit);
    const std::chrono::milliseconds held = noteSeen(reading, look);
    if (!reading.isRead() || isWhole(reading) || isStill(reading)) {
        m_changing.reset();
        return {std::move(reading), false, held};
    }
    // Found changing at the last look, and read otherwise now, less than the time it takes to hold still
    // later: it changed since, so it has not held still, and every question need not wait the whole bound.
    const auto same = [](const StillBytes& seen, const UserFile::Reading& now) {
        return seen.bytes == now.bytes && seen.identity == now.identity;
    };
    if (m_changing && m_io.now() - m_changingLook < UserFile::kHoldStill && !same(*m_changing, reading)) {
        m_changing = StillBytes{reading.bytes, reading.identity};
        m_changingLook = look;
        return {std::move(reading), true, held};
    }
    UserFile::Settled settled = UserFile::settle(
        std::move(reading),
        [this, &look] {
            look = m_io.now();
            return m_io.read(m_path, kSizeLimit);
        },
        [this](const UserFile::Reading& next) { return isWhole(next); }, m_io.pause, held);
    m_changing.reset();
    if (settled.outcome == UserFile::Settled::Outcome::HeldStill)
        noteStill(settled.reading);
    if (settled.changing()) {
        m_changing = StillBytes{settled.reading.bytes, settled.reading.identity};
        m_changingLook = look;
    }
    const std::chrono::milliseconds heldNow = noteSeen(settled.reading, look);
    return {std::move(settled.reading), settled.changing(), heldNow};
}

void DefaultsIniFile::take(const Settled& settled) const
{
    const UserFile::Reading& reading = settled.reading;
    m_document = {};
    m_readFailure.reset();
    m_identity.reset();
    m_basis.reset();
    m_untrusted = Untrusted::No;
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
    m_uncopiedBytes.clear();
    if (settled.changing || reading.bytes.isEmpty()) {
        // Nothing to copy, and nothing in it to trust: it is not "nothing stored". Bytes still being written are
        // no basis for a change either.
        m_untrusted = settled.changing ? Untrusted::Changing : Untrusted::Empty;
        if (!settled.changing)
            m_basis = UserFile::Basis::of(reading);
        m_keptAs.clear();
        m_copyError.clear();
        m_damagedBytes.clear();
        return;
    }
    m_basis = UserFile::Basis::of(reading);
    m_document = parsed(reading.bytes).document;
    if (holdsNoSetting(m_document))
        m_untrusted = Untrusted::NoSetting; // its lines stay, for the list to be written among them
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
    if (m_untrusted != Untrusted::No)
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
    if (m_untrusted != Untrusted::No)
        return Damage{m_path, {}, unknownRequired(), {}, m_untrusted};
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
        const Settled now = refresh();
        if (m_readFailure)
            return {m_readFailure->reason};
        if (m_untrusted == Untrusted::Changing)
            return {untrustedRefusal(m_untrusted)};
        // Written with a change alone, a file without a setting would read as holding nothing else: only a
        // change that stores every key it leaves unknown is worked out from it.
        const bool untrusted = m_untrusted != Untrusted::No;
        QStringList leftUnknown = unknownRequired();
        leftUnknown.removeAll(key);
        if (untrusted && (!m_required.contains(key) || !leftUnknown.isEmpty()))
            return {untrustedRefusal(m_untrusted)};
        // A change is worked out only from bytes that held still (or that this store wrote): a whole-looking
        // file another program is still saving would otherwise be the base the rest of its save is lost under.
        // The reading just taken found the basis: it needs no wait when it found the bytes that held still with
        // the file untouched since (bytes found so for the whole hold time were noted still by it); else the
        // wait starts from it, counting the time its bytes and identity were found as they are already.
        if (!m_basis->absent && !isStill(now.reading)) {
            const UserFile::Settled still = UserFile::settle(
                now.reading, [this] { return m_io.read(m_path, kSizeLimit); }, {}, m_io.pause, now.held);
            if (still.changing()) {
                take({still.reading, true});
                return {untrustedRefusal(Untrusted::Changing)};
            }
            if (still.outcome == UserFile::Settled::Outcome::HeldStill)
                noteStill(still.reading);
            if (still.outcome != UserFile::Settled::Outcome::HeldStill || still.reading.bytes != m_basis->bytes)
                continue; // worked out again from the file as it is now
        }
        Change wanted = decide(readingNow());
        if (!wanted.any)
            return {};
        if (untrusted && !wanted.value)
            return {untrustedRefusal(m_untrusted)};
        if (m_document.malformedLines > 0 && m_keptAs.isEmpty() && !keepDamagedCopy(m_uncopiedBytes))
            return {u"part of it does not read as settings, and no copy of it could be kept beside it: %1"_s.arg(
                m_copyError)};
        if (auto refused = readOnly(m_identity))
            return {std::move(refused)};

        // The lines that did not read stay while a required key they leave unknown is not the one written.
        QByteArray bytes = IniFormat::render(m_document, key, wanted.value, !leftUnknown.isEmpty());
        IniFormat::Document written = IniFormat::parse(bytes);
        if (!wanted.value && holdsNoSetting(written)) {
            // A file without a setting reads as one another program emptied: the last key goes as a key that
            // holds no value, which reads as none stored.
            wanted.value = QVariant();
            bytes = IniFormat::render(m_document, key, wanted.value, !leftUnknown.isEmpty());
            written = IniFormat::parse(bytes);
        }
        // Nothing is written that the next reading would refuse or read otherwise than asked.
        if (bytes.size() > kSizeLimit)
            return {u"the settings would be larger than 1 MiB"_s};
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
        remember(bytes, written);
        m_document = std::move(written);
        m_untrusted = Untrusted::No;
        m_basis = UserFile::Basis{false, bytes};
        m_identity = UserFile::identityOf(m_path);
        // What the store wrote itself needs no wait: its bytes are known whole.
        m_still = StillBytes{bytes, m_identity.value_or(UserFile::Identity{})};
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
    if (!m_required.contains(key)) {
        m_required.append(key);
        m_parsed.reset(); // whether bytes are whole depends on the keys required
    }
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
