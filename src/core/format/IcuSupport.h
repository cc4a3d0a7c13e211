#pragma once

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QString>

// Bridges between Qt and ICU for the formatters that write dates in the user's language. Internal to
// the formatters; nothing outside src/core/format includes it.
namespace quillar::IcuSupport {

// The user's language as ICU knows it: the application's default QLocale (the system's, unless the
// application set another).
icu::Locale userLocale();

// The name of that locale, to tell when a cached formatter no longer fits.
QString userLocaleName();

QString toQString(const icu::UnicodeString& text);

} // namespace quillar::IcuSupport
