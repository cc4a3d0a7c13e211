/*
 * Builds fake command-line tools as /bin/sh scripts inside a simulated system root and reads their
 * call logs back. FakeSystemRoot makes one FakeTool per logical path and gives it a numbered data
 * folder for answer bytes, plus the shared calls folder. Every FakeTool builder call except
 * otherwise() edits the current Answer and regenerates the whole script through write(). Each run
 * of a script logs into its own numbered folder and marks it complete last. calls() gathers only
 * completed folders, ordered by number, and waitForCalls polls it.
 */
#include "support/FakeTools.h"

#include <algorithm>
#include <thread>

#include "support/FixtureFailure.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

// Both folders sit directly under the root; the calls folder is shared by all tools, while the
// data folder holds one numbered subfolder per tool.
constexpr auto kCallsFolder = ".fake-tool-calls"_L1;
constexpr auto kDataFolder = ".fake-tool-data"_L1;
// In the calls folder: the number of the last call, and the lock that guards it.
constexpr auto kCounterFile = ".count"_L1;
constexpr auto kLockFile = ".lock"_L1;

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
QString shellQuote(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

// QSaveFile writes to a temporary file and renames it on commit, so a script that is running reads
// either the old file or the new one. With no permissions given, chmod is skipped.
void writeFileOrFail(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {})
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        FixtureFailure() << "cannot write " << path.toStdString();
        return;
    }
    if (permissions && !QFile::setPermissions(path, permissions))
        FixtureFailure() << "cannot make " << path.toStdString() << " executable";
}

// nullopt tells a missing file apart from an empty one; calls() relies on this for the logged
// input.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A missing file reads as an empty string.
QString readText(const QString& path)
{
    return QString::fromUtf8(readFile(path).value_or(QByteArray()));
}

} // namespace

// m_answers(1) creates the default answer at index 0 with no prefix. The script is written at
// once, so the tool exists before any rule is added.
FakeTool::FakeTool(QString logicalPath, QString physicalPath, QString dataFolder, QString logFolder)
    : m_logicalPath(std::move(logicalPath)), m_physicalPath(std::move(physicalPath)),
      m_dataFolder(std::move(dataFolder)), m_logFolder(std::move(logFolder)), m_answers(1)
{
    write();
}

FakeTool& FakeTool::when(const QStringList& argumentsPrefix)
{
    // The search starts at index 1 because the default answer has no prefix. Prefixes compare as
    // whole lists, so {"a"} and {"a","b"} are separate answers.
    const auto found = std::find_if(m_answers.begin() + 1, m_answers.end(),
                                    [&](const Answer& a) { return a.prefix == argumentsPrefix; });
    if (found != m_answers.end()) {
        // Returning to an existing answer keeps its index, and so its place in the matching order.
        m_current = size_t(found - m_answers.begin());
    } else {
        m_answers.push_back(Answer{argumentsPrefix});
        m_current = m_answers.size() - 1;
    }
    write();
    return *this;
}

FakeTool& FakeTool::otherwise()
{
    // No rewrite is needed, since only the cursor moves.
    m_current = 0;
    return *this;
}

FakeTool& FakeTool::prints(const QByteArray& standardOutput)
{
    current().out = standardOutput;
    write();
    return *this;
}

FakeTool& FakeTool::printsError(const QByteArray& standardError)
{
    current().err = standardError;
    write();
    return *this;
}

FakeTool& FakeTool::exitsWith(int code)
{
    current().exitCode = code;
    write();
    return *this;
}

FakeTool& FakeTool::sleeps(double seconds)
{
    current().sleepSeconds = seconds;
    write();
    return *this;
}

FakeTool& FakeTool::ignoresTerm()
{
    current().ignoreTerm = true;
    write();
    return *this;
}

FakeTool& FakeTool::runs(const QString& shellSnippet)
{
    current().snippet = shellSnippet;
    write();
    return *this;
}

FakeTool& FakeTool::records(const QStringList& variableNames)
{
    // Names are pasted unquoted into the script, so only shell identifiers are accepted; a bad
    // name is reported and skipped, and a duplicate is kept once.
    static const QRegularExpression validName(u"^[A-Za-z_][A-Za-z0-9_]*$"_s);
    for (const QString& name : variableNames) {
        if (!validName.match(name).hasMatch()) {
            FixtureFailure() << "not an environment variable name: " << name.toStdString();
            continue;
        }
        if (!m_recorded.contains(name))
            m_recorded.append(name);
    }
    write();
    return *this;
}

FakeTool& FakeTool::readsInput()
{
    m_readsInput = true;
    write();
    return *this;
}

// The script picks its answer first, so that an answer ignoring SIGTERM does so from the start. It
// logs into a folder of its own per call, numbered from a counter that each call takes the next value
// of under a lock: calls running at the same time never mix, the numbers follow the order in which
// the calls started, and a call costs the same however many came before it. Every value is a file of
// its own, so any bytes survive unescaped.
void FakeTool::write()
{
    QString s;
    s += u"#!/bin/sh\n"_s;
    s += u"# Fake "_s + m_logicalPath + u" made by a test.\n"_s;
    s += u"answer=0\n"_s;
    // Builds an if/elif chain in declaration order, so the first match wins. For example, answer 1
    // with prefix {"cleanup","-s"} gives: if [ "$#" -ge 2 ] && [ "${1}" = 'cleanup' ] && [ "${2}"
    // = '-s' ]; then answer=1.
    for (size_t i = 1; i < m_answers.size(); ++i) {
        const QStringList& prefix = *m_answers[i].prefix;
        s += (i == 1 ? u"if"_s : u"elif"_s) + u" [ \"$#\" -ge "_s + QString::number(prefix.size()) + u" ]"_s;
        for (qsizetype k = 0; k < prefix.size(); ++k)
            s += u" && [ \"${%1}\" = %2 ]"_s.arg(k + 1).arg(shellQuote(prefix[k]));
        s += u"; then answer="_s + QString::number(i) + u'\n';
    }
    // With no when() answers there is no chain to close, and answer stays 0.
    if (m_answers.size() > 1)
        s += u"fi\n"_s;
    // The trap is set before logging starts, so a TERM that arrives while the call is being logged
    // is already ignored.
    for (size_t i = 0; i < m_answers.size(); ++i) {
        if (m_answers[i].ignoreTerm) // inherited by sleep, so the pause ignores it too
            s += u"if [ \"$answer\" = %1 ]; then trap '' TERM; fi\n"_s.arg(i);
    }

    s += u"L="_s + shellQuote(m_logFolder) + u"\n"_s;
    // The lock is on descriptor 9, held from flock's return until the shell closes it. A counter that
    // a call killed while writing it left empty only costs the next call a search from 1.
    s += u"exec 9>>\"$L/%1\"\nflock 9\nread n < \"$L/%2\"\nn=$((n+1))\n"_s.arg(kLockFile, kCounterFile);
    // mkdir fails when the folder exists, so after a reset or empty counter n walks on past
    // folders already taken.
    s += u"while ! mkdir \"$L/$n\" 2>/dev/null; do n=$((n+1)); done\n"_s;
    // The lock is released as soon as the folder is claimed; the rest of the logging goes into
    // that private folder without it.
    s += u"echo \"$n\" > \"$L/%1\"\nexec 9>&-\nd=\"$L/$n\"\n"_s.arg(kCounterFile);
    s += u"printf '%s' "_s + shellQuote(m_logicalPath) + u" > \"$d/tool\"\n"_s;
    s += u"printf '%s' \"$(pwd)\" > \"$d/cwd\"\n"_s;
    // printf '%s' adds no newline, and each argument gets its own file, so newlines and spaces in
    // arguments survive.
    s += u"i=0\nfor a in \"$@\"; do printf '%s' \"$a\" > \"$d/arg.$i\"; i=$((i+1)); done\n"_s;
    s += u"printf '%s' \"$i\" > \"$d/argc\"\n"_s;
    for (const QString& name : m_recorded)
        s += u"if [ \"${%1+set}\" = set ]; then printf '%s' \"$%1\" > \"$d/env.%1\"; fi\n"_s.arg(name);
    if (m_readsInput)
        s += u"cat > \"$d/input\"\n"_s;
    // The call becomes visible to the test only once it is logged completely.
    s += u": > \"$d/complete\"\n"_s;

    // The case arms use the same indices as m_answers, matching the answer number the chain above
    // chose.
    s += u"case \"$answer\" in\n"_s;
    for (size_t i = 0; i < m_answers.size(); ++i) {
        const Answer& a = m_answers[i];
        s += QString::number(i) + u")\n"_s;
        if (!a.snippet.isEmpty())
            s += a.snippet + u'\n';
        // Answer bytes go into answerN.out and answerN.err in the tool's data folder and are
        // printed with cat, so binary output is reproduced exactly.
        const QString stem = m_dataFolder + u"/answer"_s + QString::number(i);
        if (!a.out.isEmpty()) {
            writeFileOrFail(stem + u".out"_s, a.out);
            s += u"cat "_s + shellQuote(stem + u".out"_s) + u'\n';
        }
        if (!a.err.isEmpty()) {
            writeFileOrFail(stem + u".err"_s, a.err);
            s += u"cat "_s + shellQuote(stem + u".err"_s) + u" >&2\n"_s;
        }
        // Written with three decimals, so sleeps(0.25) gives "sleep 0.250".
        if (a.sleepSeconds > 0)
            s += u"sleep "_s + QString::number(a.sleepSeconds, 'f', 3) + u'\n';
        s += u"exit "_s + QString::number(a.exitCode) + u"\n;;\n"_s;
    }
    s += u"esac\n"_s;

    // The script is written last, with mode rwxr-xr-x.
    writeFileOrFail(m_physicalPath, s.toUtf8(),
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

// Only this constructor sets m_setsVariable, and it saves any earlier value for the destructor to
// restore.
FakeSystemRoot::FakeSystemRoot() : m_folder(std::make_unique<QTemporaryDir>()), m_setsVariable(true)
{
    if (!m_folder->isValid())
        FixtureFailure() << "cannot make a temporary system root";
    m_root = m_folder->path();
    if (qEnvironmentVariableIsSet("QUILLAR_SYSTEM_ROOT"))
        m_previousRoot = qgetenv("QUILLAR_SYSTEM_ROOT");
    prepareLogFolders();
    // encodeName gives the path in the local file-name encoding the environment expects.
    qputenv("QUILLAR_SYSTEM_ROOT", QFile::encodeName(root()));
}

// m_setsVariable stays false here, so the destructor leaves QUILLAR_SYSTEM_ROOT alone.
FakeSystemRoot::FakeSystemRoot(const QString& existingRoot) : m_root(existingRoot)
{
    if (!QFileInfo(existingRoot).isDir())
        FixtureFailure() << "not a folder: " << existingRoot.toStdString();
    prepareLogFolders();
}

// The counter is created only when missing, so a reused root keeps numbering from where it
// stopped.
void FakeSystemRoot::prepareLogFolders()
{
    QDir(root()).mkpath(QString(kCallsFolder));
    QDir(root()).mkpath(QString(kDataFolder));
    // A simulated Mac that outlives its tools goes on counting where the last calls stopped.
    const QString counter = root() + u'/' + kCallsFolder + u'/' + kCounterFile;
    if (!QFile::exists(counter))
        writeFileOrFail(counter, "0\n");
}

FakeSystemRoot::~FakeSystemRoot()
{
    if (!m_setsVariable)
        return;
    // Restores the earlier value, or removes the variable if none was set before.
    if (m_previousRoot)
        qputenv("QUILLAR_SYSTEM_ROOT", *m_previousRoot);
    else
        qunsetenv("QUILLAR_SYSTEM_ROOT");
}

FakeTool& FakeSystemRoot::tool(const QString& logicalPath)
{
    // operator[] inserts an empty slot on first use, which is what marks the tool as new.
    auto& slot = m_tools[logicalPath];
    if (!slot) {
        // A relative path is reported, but the tool is still created.
        if (!logicalPath.startsWith(u'/'))
            FixtureFailure() << "a fake tool needs an absolute logical path: " << logicalPath.toStdString();
        const QString physicalPath = physical(logicalPath);
        QDir().mkpath(QFileInfo(physicalPath).absolutePath());
        // Taken after the insertion, so the first tool gets data folder 1 and the second gets 2.
        const QString data = root() + u'/' + kDataFolder + u'/' + QString::number(m_tools.size());
        QDir().mkpath(data);
        // Built with new because FakeTool's constructor is private and only this friend can reach
        // it.
        slot.reset(new FakeTool(logicalPath, physicalPath, data, root() + u'/' + kCallsFolder));
    }
    return *slot;
}

QList<FakeToolCall> FakeSystemRoot::calls() const
{
    QList<std::pair<int, QString>> folders;
    const QDir log(root() + u'/' + kCallsFolder);
    for (const QString& name : log.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const int n = name.toInt(&isNumber);
        // Only numeric folder names are call folders.
        if (isNumber)
            folders.append({n, log.filePath(name)});
    }
    // Sorts by number, so folder 10 comes after 9, not after 1 as in string order.
    std::sort(folders.begin(), folders.end());

    QList<FakeToolCall> result;
    for (const auto& [n, folder] : folders) {
        // A folder without the complete marker belongs to a call that is still logging, so it is
        // left out until it finishes.
        if (!QFile::exists(folder + u"/complete"_s))
            continue;
        FakeToolCall call;
        call.tool = readText(folder + u"/tool"_s);
        call.workingDirectory = readText(folder + u"/cwd"_s);
        // argc decides how many arg.N files are read.
        const int argc = readText(folder + u"/argc"_s).toInt();
        for (int i = 0; i < argc; ++i)
            call.arguments.append(readText(folder + u"/arg."_s + QString::number(i)));
        for (const QString& entry : QDir(folder).entryList({u"env.*"_s}, QDir::Files))
            call.environment.insert(entry.mid(4), readText(folder + u'/' + entry));
        call.input = readFile(folder + u"/input"_s);
        result.append(call);
    }
    return result;
}

QList<FakeToolCall> FakeSystemRoot::calls(const QString& logicalPath) const
{
    QList<FakeToolCall> all = calls();
    all.removeIf([&](const FakeToolCall& c) { return c.tool != logicalPath; });
    return all;
}

bool FakeSystemRoot::waitForCalls(qsizetype count, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms and counts only completed calls; more than `count` also returns true.
    while (calls().size() < count) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace quillar::test
