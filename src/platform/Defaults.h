#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "platform/Shared.h"
#include <QVariant>
#include <QVariantMap>

namespace quillar {

// The application's user-defaults domain: persistent values plus an in-memory registration domain
// whose values count as present until a stored value overrides them. Thread-safe.
class Defaults : public PlatformRole<Defaults> {
public:
    // The stored values' file exists but cannot be used: it cannot be opened or read, or it did not
    // parse and could not be set aside. Its values are unknown: value() gives the registered ones
    // only, and nothing is written to the file.
    struct ReadFailure {
        QString path;
        QString reason;
        bool operator==(const ReadFailure&) const = default;
    };
    // A file that did not parse, renamed beside itself before anything was written; the store went on
    // with a fresh file.
    struct SetAside {
        QString path;
        QString keptAs;
        bool operator==(const SetAside&) const = default;
    };

    virtual ~Defaults() = default;

    // The stored value, else the registered one, else an invalid QVariant.
    virtual QVariant value(const QString& key) const = 0;
    // Whether value(key) would be valid.
    bool contains(const QString& key) const { return value(key).isValid(); }
    // False when the value could not be stored.
    virtual bool setValue(const QString& key, const QVariant& value) = 0;
    virtual bool remove(const QString& key) = 0;
    // Adds to the registration domain (never written to disk).
    virtual void registerDefaults(const QVariantMap& values) = 0;

    // Whether the stored values are unknown now, and why.
    virtual std::optional<ReadFailure> readFailure() const { return std::nullopt; }
    // The malformed file this store set aside, if it did.
    virtual std::optional<SetAside> setAside() const { return std::nullopt; }
    // The file the values are kept in; empty for a store that keeps them in memory.
    virtual QString location() const { return {}; }

    static std::shared_ptr<Defaults> makeDefault();
};

} // namespace quillar
