#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A simulated Mac for tests: a temporary system root (QUILLAR_SYSTEM_ROOT points at it while the
// object lives) holding fake command-line tools. A fake tool is a small /bin/sh script at a logical
// path such as "/usr/bin/tmutil"; it logs each call (arguments, working folder, chosen environment
// variables, optionally its input) and answers with recorded output, an exit code, a pause and, if
// asked, ignores SIGTERM. Child processes inherit the variable, so a Quillar executable started by
// the test sees the same tools.
//
//     FakeSystemRoot mac;
//     mac.tool(u"/opt/homebrew/bin/brew"_s)
//         .when({u"--cache"_s}).prints("/Users/me/Library/Caches/Homebrew\n")
//         .when({u"cleanup"_s}).printsError("Error: locked\n").exitsWith(1)
//         .otherwise().exitsWith(0);
//     ... run the code under test ...
//     EXPECT_EQ(mac.calls().at(0).arguments, QStringList{u"--cache"_s});
namespace quillar::test {

// One call of a fake tool, as its log recorded it.
struct FakeToolCall {
    QString tool; // the logical path
    QStringList arguments;
    QString workingDirectory;
    QMap<QString, QString> environment; // the recorded variables that were set; unset ones are absent
    std::optional<QByteArray> input;    // standard input, for a tool that reads it
};

class FakeSystemRoot;

// Builder of one fake tool. Each call rewrites the script, so the tool is ready at once.
// A call runs, in this order: log the call, read the input (readsInput), the snippet (runs), print
// standard output, print standard error, pause (sleeps), exit with the code (0 unless set).
class FakeTool {
public:
    // Starts (or returns to) the answer for calls whose arguments begin with `argumentsPrefix`.
    // Answers are tried in the order they were first declared; the first match wins.
    FakeTool& when(const QStringList& argumentsPrefix);
    // Returns to the answer for calls that no when() matches.
    FakeTool& otherwise();

    // These shape the current answer.
    FakeTool& prints(const QByteArray& standardOutput);
    FakeTool& printsError(const QByteArray& standardError);
    FakeTool& exitsWith(int code);
    FakeTool& sleeps(double seconds);
    FakeTool& ignoresTerm();
    FakeTool& runs(const QString& shellSnippet); // arbitrary /bin/sh code, for what the builder lacks

    // These apply to every call of the tool.
    FakeTool& records(const QStringList& variableNames); // environment variables to log
    FakeTool& readsInput();                              // read standard input to its end and log it

    QString logicalPath() const { return m_logicalPath; }
    QString physicalPath() const { return m_physicalPath; }

private:
    friend class FakeSystemRoot;
    FakeTool(QString logicalPath, QString physicalPath, QString dataFolder, QString logFolder);

    struct Answer {
        std::optional<QStringList> prefix; // none: the default answer
        QByteArray out;
        QByteArray err;
        int exitCode = 0;
        double sleepSeconds = 0;
        bool ignoreTerm = false;
        QString snippet;
    };

    Answer& current() { return m_answers[m_current]; }
    void write();

    QString m_logicalPath;
    QString m_physicalPath;
    QString m_dataFolder;
    QString m_logFolder;
    std::vector<Answer> m_answers; // [0] is the default answer
    size_t m_current = 0;
    QStringList m_recorded;
    bool m_readsInput = false;
};

class FakeSystemRoot {
public:
    FakeSystemRoot();
    // Fake tools in an existing folder that stands for "/", for a simulated Mac that outlives this
    // object: the folder is kept and QUILLAR_SYSTEM_ROOT is left as it is.
    explicit FakeSystemRoot(const QString& existingRoot);
    ~FakeSystemRoot();
    FakeSystemRoot(const FakeSystemRoot&) = delete;
    FakeSystemRoot& operator=(const FakeSystemRoot&) = delete;

    // The folder that stands for "/" of the simulated Mac.
    QString root() const { return m_root; }
    // Where a logical path ("/usr/bin/tmutil") lives on this machine.
    QString physical(const QString& logicalPath) const { return root() + logicalPath; }

    // The fake tool at a logical path, created on first use.
    FakeTool& tool(const QString& logicalPath);

    // Every logged call of every fake tool in the order they started, or of one tool only.
    QList<FakeToolCall> calls() const;
    QList<FakeToolCall> calls(const QString& logicalPath) const;

    // Waits until at least `count` calls were logged; false if that did not happen in time.
    [[nodiscard]] bool waitForCalls(qsizetype count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void prepareLogFolders();

    std::unique_ptr<QTemporaryDir> m_folder; // only when the root is a folder of its own
    QString m_root;
    bool m_setsVariable = false;
    std::optional<QByteArray> m_previousRoot;
    std::map<QString, std::unique_ptr<FakeTool>> m_tools;
};

} // namespace quillar::test
