#pragma once

#include <QString>
#include <QUrl>

namespace quillar {

// An address kept as it was written, beside its parsed form. QUrl lower-cases the scheme and the host
// it parses, while the updater compares the update host exactly as an address writes it: an address
// that writes the host in other letters does not name the update host.
class UpdateAddress {
public:
    UpdateAddress() = default;
    // The text is parsed strictly (see isValid()).
    explicit UpdateAddress(QString text);

    const QString& text() const { return m_text; }
    // The parsed form: what requests go to, and where the path and the file name are read.
    const QUrl& url() const { return m_url; }
    // The text is not empty and parses as a URL.
    bool isValid() const { return !m_text.isEmpty() && m_url.isValid(); }

    // The scheme as written: the text before the first ":" when that is a scheme name, else "".
    QString scheme() const;
    // The host as written: the authority after "//" without user information and port (an IPv6
    // literal without its brackets); "" when the text has no authority.
    QString host() const;

    bool operator==(const UpdateAddress& other) const { return m_text == other.m_text; }

private:
    QString m_text;
    QUrl m_url;
};

} // namespace quillar
