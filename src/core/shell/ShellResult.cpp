#include "core/shell/ShellResult.h"

#include "core/format/TextLines.h"

using namespace Qt::StringLiterals;

namespace quillar {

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
    // The administrator prompt reports a dismissed dialog as "User canceled" or error -128.
    if (err.contains(u"user canceled"_s, Qt::CaseInsensitive) || err.contains(u"-128"_s))
        return u"Administrator authorization was cancelled."_s;
    if (!err.isEmpty())
        return TextLines::nonEmpty(err, 3).join(u' ');

    const QString out = stdout.trimmed();
    if (out.isEmpty())
        return u"Command failed with exit code %1."_s.arg(exitCode);
    return TextLines::nonEmpty(out, 3).join(u' ');
}

} // namespace quillar
