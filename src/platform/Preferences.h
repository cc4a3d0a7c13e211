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

    // What is stored for a key: its value, nothing, or unknown because a file that could hold it cannot be
    // read (a file that cannot be read never passes for one without the key).
    struct Lookup {
        std::optional<QVariant> value;
        QString unreadable; // why the value is unknown: "~/Library/Preferences/x.plist cannot be read: …"

        bool isKnown() const { return unreadable.isEmpty(); }
    };

    virtual ~Preferences() = default;

    // The value of `key` in `domain` (an application identifier such as "com.apple.finder", or
    // kGlobalDomain), or why it is unknown.
    virtual Lookup lookup(const QString& domain, const QString& key) const = 0;

    // lookup()'s value; nothing when no value is stored or it is unknown.
    std::optional<QVariant> value(const QString& domain, const QString& key) const { return lookup(domain, key).value; }

    static std::shared_ptr<Preferences> makeDefault();
};

} // namespace quillar
