#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "platform/Shared.h"
#include <QVariantMap>

namespace quillar {

// The application's own bundle (Quillar.app/Contents/...): where it is, and its Info.plist.
class Bundle : public PlatformRole<Bundle> {
public:
    virtual ~Bundle() = default;

    // The ".app" folder, or nothing when the executable does not run from a bundle.
    virtual std::optional<QString> bundlePath() const = 0;
    // Contents/Info.plist as a dictionary (empty outside a bundle).
    virtual QVariantMap infoDictionary() const = 0;

    QString identifier() const { return infoDictionary().value(QStringLiteral("CFBundleIdentifier")).toString(); }
    QString version() const
    {
        return infoDictionary().value(QStringLiteral("CFBundleShortVersionString")).toString();
    }
    QString build() const { return infoDictionary().value(QStringLiteral("CFBundleVersion")).toString(); }
    // Contents/<relative> inside the bundle, or nothing outside one.
    std::optional<QString> contentsPath(const QString& relative) const;
    std::optional<QString> resourcePath(const QString& name) const;

    static std::shared_ptr<Bundle> makeDefault();

    // The ".app" folder that holds an executable at <bundle>/Contents/MacOS/<name>, if it does.
    static std::optional<QString> enclosingBundle(const QString& executablePath);
};

} // namespace quillar
