#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/Defaults.h"
#include "platform/IniFormat.h"
#include "platform/UserFile.h"

namespace quillar {

// User defaults in an INI file under the XDG config folder (~/.config/corvastell/Quillar.conf), one store
// for all of the user's processes. The file is read through UserFile (a regular file only, within a
// bound, never blocking) at every question, and parsed again only when its bytes changed; every answer
// comes from one such reading. A file that cannot be read leaves the values unknown and is never written;
// one that reads in part gives what it holds, and a copy of it is kept beside it before anything is
// written. A change is made under a lock of its own to the file as it is on disk then, and written only
// when the bytes read back as asked (the key changed, every other key as before), within the size the
// reader accepts, and over the very bytes it was worked out from; one that fails leaves the file and the
// values as they were, and is never written later. A save in place (truncate, then write, maybe in pieces a
// second apart) can be caught midway. A reading that is not whole (empty, holding no setting, without a
// required key or with it empty, or with a last line that has no line end) decides nothing until the file has
// held still (UserFile::settle: its bytes the same through UserFile::kHoldStill of re-reads); a whole reading
// is taken at once. One that holds still empty or without a setting (nothing the store writes is like that) is
// damage that leaves every required key unknown; one that keeps changing leaves them unknown too and takes no
// change; one that holds still otherwise (a hand edit) reads as it is. A change is worked out only from bytes
// that held still or that the store wrote itself. Bytes that held still are not waited on again while the file
// is as it was then, and bytes found again with the same identity (its change time included) as when they were
// first found, kHoldStill or more before, have held still that long already.
class DefaultsIniFile final : public Defaults {
public:
    static constexpr qint64 kSizeLimit = qint64(1) << 20;
    static constexpr std::chrono::milliseconds kLockWait{3000};
    // How often a change is worked out again when another program saves the file meanwhile.
    static constexpr int kAttempts = 5;
    // How the file is read, how a reading waits for another program's save, and the clock that tells how long
    // the bytes it found have been there: UserFile::read, a sleep and the steady clock unless given (tests
    // give doubles).
    struct Io {
        std::function<UserFile::Reading(const QString& path, qint64 limit)> read;
        std::function<void(std::chrono::milliseconds)> pause;
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    explicit DefaultsIniFile(const QString& filePath, Io io = {});

    QVariant value(const QString& key) const override;
    WriteOutcome setValue(const QString& key, const QVariant& value) override;
    WriteOutcome remove(const QString& key) override;
    WriteOutcome edit(const QString& key, const Edit& change) override;
    void registerDefaults(const QVariantMap& values) override;
    void requireKey(const QString& key) override;
    std::optional<ReadFailure> readFailure() const override;
    std::optional<Damage> damage() const override;
    std::optional<QString> writeRefusal() const override;
    QString location() const override { return m_path; }
    Reading reading(const QStringList& keys = {}) const override;

    static QString defaultFilePath();

private:
    // What a change does to its key, decided from the values as they are under the lock.
    struct Change {
        bool any = true;               // false: the file is left as it is
        std::optional<QVariant> value; // nothing: the key is removed
    };

    // A reading, whether the file was still changing when the wait for it to hold still ran out, and how long
    // its bytes and identity are known to have been as they read (since they were first found so).
    struct Settled {
        UserFile::Reading reading;
        bool changing = false;
        std::chrono::milliseconds held{0};
    };
    // Bytes that held still, or that the store wrote itself, and the file's identity then.
    struct StillBytes {
        QByteArray bytes;
        UserFile::Identity identity;
    };

    // Bytes parsed, and whether they hold a setting and every key required then with a value.
    struct Parsed {
        QByteArray bytes;
        IniFormat::Document document;
        bool holdsAll = false;
    };

    Settled refresh() const;
    Settled settledReading() const;
    bool isWhole(const UserFile::Reading& reading) const;
    const Parsed& parsed(const QByteArray& bytes) const;
    void remember(const QByteArray& bytes, IniFormat::Document document) const;
    bool isStill(const UserFile::Reading& reading) const;
    void noteStill(const UserFile::Reading& reading) const;
    std::chrono::milliseconds noteSeen(const UserFile::Reading& reading,
                                       std::chrono::steady_clock::time_point look) const;
    void take(const Settled& settled) const;
    bool keepDamagedCopy(const QByteArray& bytes) const;
    Reading readingNow() const;
    std::optional<Damage> damageNow() const;
    QStringList unknownRequired() const;
    WriteOutcome change(const QString& key, const std::function<Change(const Reading&)>& decide);

    const QString m_path;
    const Io m_io;
    mutable std::mutex m_mutex;
    // What the file held when it was last read (nothing while it cannot be read): the bytes the document was
    // parsed from, which a change is written over and nothing else.
    mutable std::optional<UserFile::Basis> m_basis;
    mutable std::optional<UserFile::Identity> m_identity;
    mutable IniFormat::Document m_document;
    mutable std::optional<ReadFailure> m_readFailure;
    mutable QString m_keptAs;           // the copy of the damaged bytes last read
    mutable QString m_copyError;        // why no copy of them could be kept
    mutable QByteArray m_damagedBytes;  // those bytes, so that the same damage is never copied twice
    mutable QByteArray m_uncopiedBytes; // damaged bytes no copy could be kept of yet
    // Why nothing the file held when last read can be trusted (Untrusted::No: it can).
    mutable Untrusted m_untrusted = Untrusted::No;
    // The last bytes that held still (or that the store wrote): a change may be worked out from them, and a
    // reading that finds them again while the file's identity is the same is not waited on.
    mutable std::optional<StillBytes> m_still;
    // The last look at a file found still changing, and when it began: a file that reads otherwise less than
    // UserFile::kHoldStill later changed within that time, so it is still changing without a wait.
    mutable std::optional<StillBytes> m_changing;
    mutable std::chrono::steady_clock::time_point m_changingLook;
    // The bytes and identity the last reading found, and when they were first found so (the end of that
    // reading): found again as they were, they have held still since.
    mutable std::optional<StillBytes> m_seen;
    mutable std::chrono::steady_clock::time_point m_seenSince;
    // The last bytes parsed, so that bytes read again unchanged are not parsed again.
    mutable std::optional<Parsed> m_parsed;
    QVariantMap m_registered;
    QStringList m_required;
};

} // namespace quillar
