#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QStringView>
#include <QVariant>

#include "platform/Shared.h"

namespace quillar {

// Reads another application's preference values, or the global domain's, as the preferences system
// stores them for the current user. Values come back as PlistReader makes them: a boolean stays a
// bool and is never confused with the numbers 1 and 0, integers are qint64, reals double, strings
// QString. Nothing is cached: every call reads the stored value of that moment. Thread-safe.
class Preferences : public PlatformRole<Preferences> {
public:
    // The name of the domain every application sees beside its own.
    static constexpr QStringView kGlobalDomain = u"NSGlobalDomain";

    virtual ~Preferences() = default;

    // The value of `key` in `domain` (an application identifier such as "com.apple.finder", or
    // kGlobalDomain); nothing when no value is stored or it cannot be read.
    virtual std::optional<QVariant> value(const QString& domain, const QString& key) const = 0;

    static std::shared_ptr<Preferences> makeDefault();
};

} // namespace quillar
