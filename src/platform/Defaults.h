#pragma once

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
    // was kept beside it before anything was written. `missing` names the required keys (requireKey) the
    // file did not yield.
    struct Damage {
        QString path;
        QString keptAs;
        QStringList missing;
        bool operator==(const Damage&) const = default;
    };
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
    // Adds to the registration domain (never written to disk).
    virtual void registerDefaults(const QVariantMap& values) = 0;
    // A key whose loss in a damaged file must be known (Damage::missing): while it is missing, the lines
    // that did not read stay in the file at every write of another key, so that every process still sees
    // the loss, until the key itself is written.
    virtual void requireKey(const QString& key) { Q_UNUSED(key) }

    // Whether the stored values are unknown now, and why.
    virtual std::optional<ReadFailure> readFailure() const { return std::nullopt; }
    // Whether the file read only in part, and where its copy is.
    virtual std::optional<Damage> damage() const { return std::nullopt; }
    // The file the values are kept in; empty for a store that keeps them in memory.
    virtual QString location() const { return {}; }

    static std::shared_ptr<Defaults> makeDefault();
};

} // namespace quillar
