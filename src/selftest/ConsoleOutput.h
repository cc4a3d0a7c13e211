#pragma once

#include <QString>

namespace quillar::ConsoleOutput {

// Writes the text and one line feed to standard output as UTF-8 and flushes the line.
void printLine(const QString& text);

} // namespace quillar::ConsoleOutput
