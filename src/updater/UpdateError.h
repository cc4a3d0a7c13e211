#pragma once

#include <exception>
#include <string>

#include <QString>

namespace quillar {

// The updater's own errors. Their descriptions are the messages the user sees, verbatim.
class UpdateError : public std::exception {
public:
    enum class Kind {
        InvalidEndpoint,
        InvalidResponse,
        ManifestTooLarge,
        MalformedManifest,
        UnsupportedManifest,
        InvalidSignature,
        InvalidRelease,
        ChecksumMismatch,
        DownloadFailed,
    };

    static UpdateError invalidEndpoint() { return UpdateError(Kind::InvalidEndpoint); }
    static UpdateError invalidResponse() { return UpdateError(Kind::InvalidResponse); }
    static UpdateError manifestTooLarge() { return UpdateError(Kind::ManifestTooLarge); }
    static UpdateError malformedManifest() { return UpdateError(Kind::MalformedManifest); }
    static UpdateError unsupportedManifest() { return UpdateError(Kind::UnsupportedManifest); }
    static UpdateError invalidSignature() { return UpdateError(Kind::InvalidSignature); }
    static UpdateError invalidRelease() { return UpdateError(Kind::InvalidRelease); }
    static UpdateError checksumMismatch() { return UpdateError(Kind::ChecksumMismatch); }
    static UpdateError downloadFailed(const QString& text) { return UpdateError(Kind::DownloadFailed, text); }

    Kind kind() const { return m_kind; }
    // The text carried by downloadFailed; empty for the other kinds.
    const QString& text() const { return m_text; }

    // The user-facing message; always present.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const UpdateError& other) const { return m_kind == other.m_kind && m_text == other.m_text; }

private:
    explicit UpdateError(Kind kind, QString text = {});

    Kind m_kind;
    QString m_text;
    std::string m_what;
};

// A failure of the network or the file system met while checking or downloading, passed on with
// the platform's own description (offline, time-out, TLS failure, a full disk).
class PlatformError : public std::exception {
public:
    explicit PlatformError(QString description)
        : m_description(std::move(description)), m_what(m_description.toStdString())
    {}

    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

// The description to show for any error the updater lets out: an UpdateError's message, a
// PlatformError's own text, and for anything else its what() text.
QString describeUpdateFailure(const std::exception_ptr& error);

} // namespace quillar
