/*
 * Turns Qt's default locale into an ICU locale, and ICU's UTF-16 text into a QString.
 */
#include "core/format/IcuSupport.h"

#include <QLocale>

namespace quillar::IcuSupport {

QString userLocaleName()
{
    return QLocale().bcp47Name();
}

icu::Locale userLocale()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(userLocaleName().toStdString(), status);
    // A tag that ICU cannot parse gives US English rather than a bogus locale.
    if (U_FAILURE(status) || locale.isBogus())
        return icu::Locale::getUS();
    return locale;
}

QString toQString(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace quillar::IcuSupport
