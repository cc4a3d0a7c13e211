/*
 * Turns the updater's error kinds into the exact messages the user sees, and maps any captured
 * exception to displayable text. Each UpdateError fixes its message once, at construction, and
 * describeUpdateFailure picks the text by the exception's type.
 */
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;

namespace quillar {

// m_what is built from errorDescription(), which reads m_kind and m_text, so those two must be
// declared, and so initialised, before m_what. Keeping the text in a member lets what() return a
// pointer that stays valid as long as the error does.
UpdateError::UpdateError(Kind kind, QString text)
    : m_kind(kind), m_text(std::move(text)), m_what(errorDescription().toStdString())
{}

QString UpdateError::errorDescription() const
{
    switch (m_kind) {
    case Kind::InvalidEndpoint:
        return u"The update server address is not allowed."_s;
    case Kind::InvalidResponse:
        return u"The update server gave an unexpected answer."_s;
    case Kind::ManifestTooLarge:
        return u"The update manifest is too large."_s;
    case Kind::MalformedManifest:
        return u"The update manifest could not be read."_s;
    case Kind::UnsupportedManifest:
        return u"The update manifest uses an unsupported format or key."_s;
    case Kind::InvalidSignature:
        return u"The update manifest signature is invalid. The download was refused."_s;
    case Kind::InvalidRelease:
        return u"The published release does not apply to this Mac."_s;
    case Kind::ChecksumMismatch:
        return u"The downloaded file does not match its published checksum. It was deleted."_s;
    case Kind::DownloadFailed:
        return u"Download failed: "_s + m_text;
    }
    // Reached only for a value outside the enumerators, and gives an empty text.
    return {};
}

QString describeUpdateFailure(const std::exception_ptr& error)
{
    // The catch order matters: UpdateError and PlatformError are both std::exception, so they must
    // be caught before the generic handler or their own descriptions would be lost.
    try {
        std::rethrow_exception(error);
    } catch (const UpdateError& e) {
        return e.errorDescription();
    } catch (const PlatformError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

} // namespace quillar
