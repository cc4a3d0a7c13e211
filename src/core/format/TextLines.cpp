/*
 * Splits text at line feeds into non-empty pieces and passes over any feed that directly follows a
 * carriage return.
 */
#include "core/format/TextLines.h"

namespace quillar::TextLines {

QStringList nonEmpty(QStringView text, qsizetype limit)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size() && lines.size() != limit; ++i) {
        const bool end = i == text.size();
        // Only a bare LF or the end of the text closes a piece, so "a\r\nb" stays one piece and
        // "a\n\nb" gives "a" and "b".
        if (!end && (text[i] != u'\n' || (i > 0 && text[i - 1] == u'\r')))
            continue;
        if (i > start)
            lines.append(text.sliced(start, i - start).toString());
        start = i + 1;
    }
    return lines;
}

QString first(QStringView text)
{
    const QStringList lines = nonEmpty(text, 1);
    return lines.isEmpty() ? QString() : lines.first();
}

} // namespace quillar::TextLines
