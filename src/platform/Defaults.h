#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "platform/Shared.h"

namespace quillar {

// The application's user-defaults domain: persistent values plus an in-memory registration domain
// whose values count as present until a stored value overrides them. Thread-safe.
class Defaults : public PlatformRole<Defaults> {
public:
    // The stored values' file exists but cannot be used: it cannot be opened or read, it is not a file,
    // or it read only in part and no copy of it could be kept. Its values are unknown: value() gives the
    // registered ones only, and nothing is written to the file.
    struct ReadFailure {
        QString path;
        QString reason;
        bool operator==(const ReadFailure&) const = default;
    };
    // A file that read only in part: every value that read well is in use, and a copy of the whole file
    // is kept beside it (keptAs) before anything is written; when none could be made, copyError says why
    // and nothing is written. `missing` names the required keys (requireKey) the file leaves unknown: it did not
    // yield them, or a line of theirs did not read (whatever their other lines read).
    // `untrusted`: the file was read, but nothing in it can be trusted: every required key is missing, and there
    // is nothing to copy.
    enum class Untrusted {
        No,
        // It is empty, or holds no setting (nothing but a byte-order mark, blank lines, comments and group
        // headers), and stayed so while another program had time to finish saving it. Nothing the store writes
        // is like that: only a change that writes every missing key is taken.
        Empty,
        NoSetting,
        // It did not read whole (a save in place caught between two writes), and it kept changing while it was
        // read again, never holding still long enough: another program is still saving it, and no change is
        // taken.
        Changing,
    };
    struct Damage {
        QString path;
        QString keptAs;
        QStringList missing;
        QString copyError;
        Untrusted untrusted = Untrusted::No;
        bool operator==(const Damage&) const = default;
    };
    // Everything the store knew at one moment, taken from one set of bytes: questions that belong
    // together (a removal's list and whether it may go ahead) are answered from one of these.
    struct Reading {
        QVariantMap stored;     // what the file holds; empty while it cannot be read
        QVariantMap registered; // the registration domain
        std::optional<ReadFailure> failure;
        std::optional<Damage> damage;
        QString location;

        // The stored value, else the registered one, else an invalid QVariant.
        QVariant value(const QString& key) const
        {
            if (const auto it = stored.constFind(key); it != stored.constEnd() && it->isValid())
                return *it;
            return registered.value(key);
        }
    };
    // A change worked out from the values as they are at the moment it is made: the new value of the
    // key, or nothing to leave the file as it is. It may be asked again, of the values as they are then,
    // when another program saved the file before the change could be written.
    using Edit = std::function<std::optional<QVariant>(const Reading& now)>;
    // What came of a write: stored, or why not. Tests true when stored, as a plain success flag did.
    struct WriteOutcome {
        std::optional<QString> failure;
        operator bool() const { return !failure; } // NOLINT(google-explicit-constructor)
    };

    virtual ~Defaults() = default;

    // The stored value, else the registered one, else an invalid QVariant.
    virtual QVariant value(const QString& key) const = 0;
    // Whether value(key) would be valid.
    bool contains(const QString& key) const { return value(key).isValid(); }
    // Stores the value now, or nothing at all: a value that could not be stored is never written later.
    virtual WriteOutcome setValue(const QString& key, const QVariant& value) = 0;
    virtual WriteOutcome remove(const QString& key) = 0;
    // Reads, edits and writes the key as one step, so that what another process stored meanwhile stays.
    // The default is for stores that only one process uses.
    virtual WriteOutcome edit(const QString& key, const Edit& change)
    {
        const std::optional<QVariant> value = change(reading({key}));
        return value ? setValue(key, *value) : WriteOutcome{};
    }
    // Adds to the registration domain (never written to disk).
    virtual void registerDefaults(const QVariantMap& values) = 0;
    // A key whose loss in a damaged file must be known (Damage::missing): while it is unknown, the lines
    // that did not read stay in the file at every write of another key, so that every process still sees
    // the loss, until the key itself is written. A file read without it, or with it empty, may be a save
    // caught before it was written: a store that can be saved in place by others waits for such a file to
    // hold still before its bytes count.
    virtual void requireKey(const QString& key) { Q_UNUSED(key) }

    // Whether the stored values are unknown now, and why.
    virtual std::optional<ReadFailure> readFailure() const { return std::nullopt; }
    // Whether the file read only in part, and where its copy is.
    virtual std::optional<Damage> damage() const { return std::nullopt; }
    // Why a write would be refused now, as far as looking at the file tells (it cannot be read, it is read-only);
    // nothing when it looks writable. A full disk or a folder that refuses shows only when a write is made.
    virtual std::optional<QString> writeRefusal() const { return std::nullopt; }
    // The file the values are kept in; empty for a store that keeps them in memory.
    virtual QString location() const { return {}; }
    // Every value, the failure and the damage as of one reading. Stores that keep no file of their own
    // answer from value(): `keys` are the keys asked about.
    virtual Reading reading(const QStringList& keys = {}) const
    {
        Reading now{{}, {}, readFailure(), damage(), location()};
        for (const QString& key : keys) {
            if (const QVariant v = value(key); v.isValid())
                now.stored.insert(key, v);
        }
        return now;
    }

    static std::shared_ptr<Defaults> makeDefault();
};

} // namespace quillar
