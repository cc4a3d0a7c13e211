#include "core/shell/ShellResult.h"

#include <cstring>

#include "core/format/TextLines.h"

using namespace Qt::StringLiterals;

namespace quillar {

QString ShellResult::signalName(qint32 number)
{
    if (const char* const abbreviation = number > 0 ? ::sigabbrev_np(number) : nullptr)
        return u"SIG"_s + QString::fromLatin1(abbreviation);
    return u"signal %1"_s.arg(number);
}

QString ShellResult::output() const
{
    const QString out = stdout.trimmed();
    const QString err = stderr.trimmed();
    if (!out.isEmpty() && !err.isEmpty())
        return out + u'\n' + err;
    return out.isEmpty() ? err : out;
}

QStringList ShellResult::logLines() const
{
    return TextLines::nonEmpty(output(), kLogLineLimit);
}

QString ShellResult::failureDescription() const
{
    if (timedOut)
        return u"The command did not finish in time and was stopped."_s;
    if (cancelled)
        return u"Cancelled."_s;

    const QString err = stderr.trimmed();
    // A command ended by a signal gave no answer, whatever it printed before; what it wrote to its error stream
    // may say why.
    if (signal != 0) {
        const QString ended = u"The command was ended by "_s + signalName(signal);
        if (err.isEmpty())
            return ended + u'.';
        return ended + u": "_s + TextLines::nonEmpty(err, 3).join(u' ');
    }
    // The administrator prompt reports a dismissed dialog as "User canceled" or error -128.
    if (err.contains(u"user canceled"_s, Qt::CaseInsensitive) || err.contains(u"-128"_s))
        return u"Administrator authorization was cancelled."_s;
    if (!err.isEmpty())
        return TextLines::nonEmpty(err, 3).join(u' ');

    const QString out = stdout.trimmed();
    if (out.isEmpty()) {
        // What a shell, the helper or a launcher exits with for a program it could not start.
        if (exitCode == 126 || exitCode == 127)
            return u"The command could not be run (exit code %1)."_s.arg(exitCode);
        return u"Command failed with exit code %1."_s.arg(exitCode);
    }
    return TextLines::nonEmpty(out, 3).join(u' ');
}

} // namespace quillar
