#pragma once

// Text that came from outside the product (a file's content, a file or folder name, a process's name or
// output) made fit to be shown on one line of a terminal, a log or a label: every character that would act
// instead of being seen is written as a visible escape, everything else is left as it is.
//
// Outside text is escaped once, with of() or ofLines(), where it becomes text to show: a name where it
// becomes a label or a row, a tool's output where a report or a line takes it in. What is printed or shown
// is then passed through display() or displayLines(), which write out a control character that still reached
// it and leave the escapes made at the source as they are, so nothing is escaped twice.

#include <QString>
#include <QStringView>

namespace quillar::VisibleText {

// The text with each control character written as an escape: tab, line feed and carriage return as
// "\t", "\n", "\r"; the other C0 controls, DEL and the C1 controls (U+0080 to U+009F) as "\x1B" (two
// upper-case hexadecimal digits); the line and paragraph separators and the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which break a row or reorder what it shows,
// as "\u202E"; and the backslash itself as "\\", so that a real escape character ("\x1B") and the four
// characters \x1B ("\\x1B") never look the same. Ordinary text in any script ("Café", CJK, emoji with their
// joiners) is unchanged.
QString of(QStringView text);

// Text of many lines made of outside text, such as a report or a tool's output: its line feeds and tabs
// keep their place, every other character that of() escapes is escaped the same way.
QString ofLines(QStringView text);

// Text to show (the product's own words and outside text escaped with of() or ofLines()) as one line: a
// control character, line feed and tab included, that reached it without being escaped is escaped as of()
// does; a backslash is left as it is, being the start of an escape made at the source. Text made by of()
// comes back unchanged.
QString display(QStringView text);

// The same for text of many lines: its line feeds and tabs keep their place. Text made by of() or
// ofLines() comes back unchanged.
QString displayLines(QStringView text);

} // namespace quillar::VisibleText
