#pragma once

// Text that came from outside the product (a file's content, a file or folder name, a process's name or
// output) made fit to be shown on one line of a terminal, a log or a label: every character that would act
// instead of being seen is written as a visible escape, everything else is left as it is.

#include <QString>
#include <QStringView>

namespace quillar::VisibleText {

// The text with each control character written as an escape: tab, line feed and carriage return as
// "\t", "\n", "\r"; the other C0 controls, DEL and the C1 controls (U+0080 to U+009F) as "\x1B" (two
// upper-case hexadecimal digits); the line and paragraph separators and the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which break a row or reorder what it shows,
// as "\u202E". Ordinary text in any script ("Café", CJK, emoji with their joiners) is unchanged. An escape
// holds no control character, so the text it gives comes back unchanged a second time.
QString of(QStringView text);

// Text of many lines made of outside text, such as a report or a tool's output: its line feeds and tabs
// keep their place, every other character that of() escapes is escaped the same way.
QString ofLines(QStringView text);

} // namespace quillar::VisibleText
