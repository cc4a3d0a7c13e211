#pragma once

#include <memory>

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

// The calling thread's formatter for the user's language, made by create(locale) on first use and
// again when the language changes; nothing when it cannot be made. ICU formatters must not format on
// two threads at once, and making one costs far more than using it. Each call site keeps its own.
template <typename T, typename Create> T* perThreadFormatter(Create create)
{
    struct Cached {
        QString locale;
        std::unique_ptr<T> formatter;
    };
    thread_local Cached cached;
    const QString locale = userLocaleName();
    if (!cached.formatter || cached.locale != locale) {
        std::unique_ptr<T> made = create(userLocale());
        if (!made)
            return nullptr;
        cached = {locale, std::move(made)};
    }
    return cached.formatter.get();
}

} // namespace quillar::IcuSupport
