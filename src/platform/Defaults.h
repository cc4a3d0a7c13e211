#pragma once

#include <memory>

#include <QString>

#include "platform/Shared.h"
#include <QVariant>
#include <QVariantMap>

namespace quillar {

// The application's user-defaults domain: persistent values plus an in-memory registration domain
// whose values count as present until a stored value overrides them. Thread-safe.
class Defaults : public PlatformRole<Defaults> {
public:
    virtual ~Defaults() = default;

    // The stored value, else the registered one, else an invalid QVariant.
    virtual QVariant value(const QString& key) const = 0;
    // Whether value(key) would be valid.
    bool contains(const QString& key) const { return value(key).isValid(); }
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Adds to the registration domain (never written to disk).
    virtual void registerDefaults(const QVariantMap& values) = 0;

    static std::shared_ptr<Defaults> makeDefault();
};

} // namespace quillar
