/*
 * Turns a batch of commands into one root shell script and back into per-command results.
 * runBatchWithAuthorization draws a fresh run prefix, builds the script with batchScript, wraps it
 * with appleScriptSource inside runScriptWithAuthorization, and then splits the host's output with
 * splitOutput. That last step must be given the same prefix that built the script, or no marker is
 * found.
 */
#include "core/privilege/AdminPrompt.h"

#include <csignal>

#include <QRandomGenerator>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace quillar::AdminPrompt {

QString newRunPrefix()
{
    const quint64 nonce = QRandomGenerator::system()->generate64();
    // The nonce is written as 16 zero-padded hex digits, so 0x1f becomes "000000000000001f" and
    // every prefix has the same length.
    return kMarkerPrefix.toString() + u"%1_"_s.arg(nonce, 16, 16, QLatin1Char('0'));
}

QString shellQuote(const QString& word)
{
    QString text = word;
    // For example, it's becomes 'it'\''s': the quote closes, an escaped quote follows, and the
    // quote reopens.
    text.replace(u'\'', u"'\\''"_s);
    return u'\'' + text + u'\'';
}

QString batchScript(const QList<PrivilegeBroker::Command>& commands, const QString& runPrefix)
{
    QStringList lines;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QStringList words = {shellQuote(commands[i].first)};
        for (const QString& argument : commands[i].second)
            words.append(shellQuote(argument));
        // 2>&1 sends the command's errors into stdout ahead of its marker. Because lines are
        // joined with ";", the echo reports $? even when the command fails.
        lines.append(words.join(u' ') + u" 2>&1; echo \""_s + runPrefix + QString::number(i) + u":$?\""_s);
    }
    return lines.join(u"; "_s);
}

QString appleScriptEscape(const QString& text)
{
    QString escaped = text;
    // Backslashes must be doubled before quotes are escaped, or the backslash added before each
    // quote would be doubled too.
    escaped.replace(u'\\', u"\\\\"_s);
    escaped.replace(u'"', u"\\\""_s);
    return escaped;
}

QString appleScriptSource(const QString& script)
{
    return u"do shell script \""_s + appleScriptEscape(script) + u"\" with administrator privileges with prompt \""_s +
           kPromptText.toString() + u'"';
}

namespace {

// The status a marker line carries, as the shell reports it in $?: what the command exited with, or 128 + N for a
// command that signal N ended. A command could exit with such a status itself, but none that runs as root here
// answers with a status above 128, so one is read as the signal: a crash is never taken for an answer.
void statusInto(int status, ShellResult& result)
{
    constexpr int kSignalBase = 128;
    // For example, status 137 is read as signal 9 with exit code -1, while status 128 stays an
    // exit code.
    if (status > kSignalBase && status < kSignalBase + NSIG) {
        result.exitCode = -1;
        result.signal = status - kSignalBase;
    } else {
        result.exitCode = status;
    }
}

} // namespace

QList<ShellResult> splitOutput(const ShellResult& script, qsizetype commandCount, const QString& runPrefix)
{
    QList<ShellResult> results;
    // A failed run with no marker at all cannot be split, so every command gets the whole result.
    if (script.cancelled || (!script.succeeded() && !script.stdout.contains(runPrefix))) {
        for (qsizetype i = 0; i < commandCount; ++i)
            results.append(script);
        return results;
    }

    QStringView rest = script.stdout;
    for (qsizetype i = 0; i < commandCount; ++i) {
        // The trailing colon keeps marker 1 from matching inside marker 10.
        const QString marker = runPrefix + QString::number(i) + u':';
        const qsizetype at = rest.indexOf(marker);
        if (at < 0) {
            // The script ended before this command's marker: whatever ended it ended the command too.
            ShellResult unmarked{QString(), script.stderr, -1, false, script.timedOut};
            unmarked.signal = script.signal;
            results.append(unmarked);
            continue;
        }
        ShellResult result;
        result.stdout = rest.left(at).toString();
        const QStringView afterMarker = rest.mid(at + marker.size());
        qsizetype length = 0;
        // Only the leading digits or minus signs are read: "7\nnext" gives "7". If none are found,
        // toInt fails and the status is -1.
        while (length < afterMarker.size() && (afterMarker[length].isNumber() || afterMarker[length] == u'-'))
            ++length;
        bool ok = false;
        const int status = afterMarker.left(length).toInt(&ok);
        statusInto(ok ? status : -1, result);
        // The script's stderr cannot be attributed to a single command, so it goes to the last one
        // only.
        result.stderr = i == commandCount - 1 ? script.stderr : QString();
        rest = afterMarker.mid(length);
        results.append(result);
    }
    return results;
}

ShellResult runScriptWithAuthorization(AdminScriptHost& host, const QString& script, double timeout, double hostGrace)
{
    const AdminScript request{script, appleScriptSource(script), kPromptText.toString()};
    ShellResult result = host.run(request, ShellRunner::Timeout(timeout + hostGrace));
    // The stdout is kept, but the result becomes a plain failure with exit code 1 rather than a
    // cancelled one.
    if (result.stderr.contains(u"-128"_s))
        return ShellResult{result.stdout, kCancelledText.toString(), 1, false, false};
    return result;
}

QList<ShellResult> runBatchWithAuthorization(AdminScriptHost& host, const QList<PrivilegeBroker::Command>& commands,
                                             double timeout, double hostGrace)
{
    const QString runPrefix = newRunPrefix();
    const QString script = batchScript(commands, runPrefix);
    // The whole batch gets the per-command timeout times the count: 3 commands at 60 s gives 180
    // s, plus hostGrace.
    const ShellResult result = runScriptWithAuthorization(host, script, timeout * double(commands.size()), hostGrace);
    return splitOutput(result, commands.size(), runPrefix);
}

} // namespace quillar::AdminPrompt
