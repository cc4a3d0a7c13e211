#pragma once

#include <QStringList>
#include <QStringView>

// How every list of lines in the product is cut from a text: command log lines, failure texts,
// report logs and the self-test's first line of a report all use this one rule.
namespace quillar::TextLines {

// The non-empty pieces of text between line feeds, in order, at most `limit` of them (no limit when
// negative). A carriage return followed by a line feed is one character to a reader and is not a
// line break: text written with CR LF stays one piece. Pieces are not trimmed.
QStringList nonEmpty(QStringView text, qsizetype limit = -1);

// The first of those pieces, or an empty text when there is none.
QString first(QStringView text);

} // namespace quillar::TextLines
