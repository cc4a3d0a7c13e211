// What macOS starts for the user besides launch agents: the Background Task Management registry as
// sfltool prints it, and the agent applications running right now with their memory.

#include <algorithm>
#include <limits>

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringDecoder>

#include "catalog/background/BackgroundTasks.h"
#include "core/format/SizeFormatter.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/LeftOutDisks.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::BackgroundTasks {

namespace {

using ShellRunner::Timeout;

const QString kDash = u" — "_s;
constexpr Timeout kDumpTimeout{60.0};
constexpr Timeout kPsTimeout{10.0};

const QStringList& keptFields()
{
    static const QStringList fields = {u"Name"_s,        u"Identifier"_s, u"Type"_s,
                                       u"Disposition"_s, u"URL"_s,        u"Executable Path"_s};
    return fields;
}

// Blanks and tabs only: sfltool indents with both.
QString trimmedHorizontally(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto horizontal = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && horizontal(text[start]))
        ++start;
    while (end > start && horizontal(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

using Record = QMap<QString, QString>;

// The first of the fields that the record holds with a value.
QString firstOf(const Record& record, const QStringList& fields)
{
    for (const QString& field : fields) {
        const QString value = record.value(field);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// Closes one item: at most one line, and the record starts over. The fields are what the registry holds
// (names and paths of other software), shown as text; a percent-decoded location may hold any character.
void flush(Record& record, QStringList& lines)
{
    const QString name = firstOf(record, {u"Name"_s, u"Identifier"_s});
    if (!name.isEmpty()) {
        QString line = VisibleText::of(name) + kDash + VisibleText::of(record.value(u"Type"_s));
        const QString disposition = record.value(u"Disposition"_s);
        if (!disposition.isEmpty())
            line += kDash + VisibleText::of(disposition);
        const QString location = percentDecoded(firstOf(record, {u"URL"_s, u"Executable Path"_s}));
        if (!location.isEmpty())
            line += kDash + VisibleText::of(QString(location).remove(u"file://"_s));
        lines.append(line);
    }
    record.clear();
}

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

struct Row {
    QString name;
    QString bundle;
    qint64 pid = 0;
    qint64 memory = 0;
};

} // namespace

QString percentDecoded(const QString& text)
{
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        if (i + 2 >= utf8.size())
            return {};
        const int high = hexValue(QChar::fromLatin1(utf8[i + 1]));
        const int low = hexValue(QChar::fromLatin1(utf8[i + 2]));
        if (high < 0 || low < 0)
            return {};
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    return decoder.hasError() ? QString() : decoded;
}

QString loginItemsFromDump(const QString& dump)
{
    Record record;
    QStringList lines;
    const QStringList rawLines = dump.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& raw : rawLines) {
        const QString line = trimmedHorizontally(raw);
        if (line.startsWith(u"UUID:"_s))
            flush(record, lines);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = trimmedHorizontally(line.left(colon));
        if (keptFields().contains(key))
            record.insert(key, trimmedHorizontally(line.mid(colon + 1)));
    }
    flush(record, lines);
    if (!lines.isEmpty())
        return lines.join(u'\n');
    // The output as it came, line for line, with nothing in a line that acts on the terminal or the row.
    QStringList shown = dump.split(u'\n');
    for (QString& line : shown)
        line = VisibleText::of(line);
    return shown.join(u'\n');
}

QString loginItemsReport()
{
    const ShellResult dump = ShellRunner::run(u"/usr/bin/sfltool"_s, {u"dumpbtm"_s}, kDumpTimeout);
    if (const std::optional<QString> failed = ShellRunner::noAnswer(u"sfltool dumpbtm"_s, dump))
        return *failed;
    if (dump.stdout.isEmpty())
        return dump.failureDescription();
    return loginItemsFromDump(dump.stdout);
}

QString backgroundAppsReport(const QList<RunningApplication>& running, const QString& psOutput)
{
    QList<Row> rows;
    // A program whose bundle was not read may or may not have a Dock icon: it is counted, never taken for
    // one with a Dock icon nor left out of the count.
    QSet<QString> unreadBundles;
    for (const RunningApplication& app : running) {
        if (!app.unreadBundle.isEmpty()) {
            unreadBundles.insert(app.unreadBundle);
            continue;
        }
        if (app.activationPolicy == RunningApplication::ActivationPolicy::Regular)
            continue;
        if (!app.bundleIdentifier || app.bundleIdentifier->isEmpty() ||
            app.bundleIdentifier->startsWith(u"com.apple."_s))
            continue;
        rows.append({app.localizedName.isEmpty() ? u"?"_s : app.localizedName, VisibleText::of(*app.bundleIdentifier),
                     app.pid, 0});
    }

    QHash<qint64, qint64> memory;
    const QStringList lines = psOutput.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() != 2)
            continue;
        bool pidOk = false;
        bool rssOk = false;
        const qint32 pid = fields[0].toInt(&pidOk);
        const qint64 kilobytes = fields[1].toLongLong(&rssOk);
        // A figure that would not fit in bytes is no figure at all.
        if (!pidOk || !rssOk || kilobytes > std::numeric_limits<qint64>::max() / 1024 ||
            kilobytes < std::numeric_limits<qint64>::min() / 1024)
            continue;
        memory.insert(pid, kilobytes * 1024);
    }
    for (Row& row : rows)
        row.memory = memory.value(row.pid, 0);
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.memory > b.memory; });

    const qsizetype notRead = unreadBundles.size();
    if (rows.isEmpty() && notRead == 0)
        return u"No third-party background apps are running."_s;
    if (rows.isEmpty())
        return u"No third-party background apps among the programs read; "_s +
               LeftOutDisks::placesNotSearched(notRead) + u'.';
    QString heading = QString::number(rows.size()) + u" third-party background apps"_s;
    if (notRead > 0)
        heading += u", "_s + LeftOutDisks::placesNotSearched(notRead);
    QStringList report = {heading + u':'};
    for (const Row& row : std::as_const(rows))
        report.append(row.name + kDash + row.bundle + kDash + SizeFormatter::file(std::max<qint64>(row.memory, 0)));
    return report.join(u'\n');
}

QString menuBarAppsReport()
{
    const QList<RunningApplication> running = RunningApplications::shared()->applications();
    const ShellResult ps = ShellRunner::run(u"/bin/ps"_s, {u"-axo"_s, u"pid=,rss="_s}, kPsTimeout);
    QString report = backgroundAppsReport(running, ps.stdout);
    // Without ps's answer the memory shown is no measure.
    if (const std::optional<QString> failed = ShellRunner::noAnswer(u"ps"_s, ps))
        report += u'\n' + *failed;
    return report;
}

} // namespace quillar::BackgroundTasks
