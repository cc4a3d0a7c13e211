#include "selftest/ConsoleOutput.h"

#include <cstdio>

#include "platform/VisibleText.h"

namespace quillar::ConsoleOutput {

void printLine(const QString& text)
{
    // What is printed holds outside text (names, tool output), escaped where it was taken in: nothing that
    // still reached it may act on the terminal, and nothing is escaped twice.
    const QByteArray bytes = VisibleText::displayLines(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace quillar::ConsoleOutput
