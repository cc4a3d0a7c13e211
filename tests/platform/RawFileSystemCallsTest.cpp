#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Every look at a path goes through the few files that ask the mount table first. A call of the file
// system anywhere else in src/ fails here with its file and line, unless a comment "raw-fs: <reason>" stands
// on its line or right above it and the file and reason are listed below.

struct Allowed {
    const char* file; // below src/
    const char* reason;
};

// Files that own the looks at paths: what they do is checked against the mount table inside them.
constexpr Allowed kOwners[] = {
    {"platform/UserFile.cpp", "the guarded reader and writer"},
    {"platform/LocalLinks.cpp", "the one place a path is followed, name by name, after the mount table"},
    {"platform/MountTable.cpp", "the mount table"},
    {"platform/MountFence.cpp", "the mount table, as a walk meets it"},
    {"platform/FileWalker.cpp", "the walker"},
    {"platform/FileWalkerInternal.cpp", "the walker"},
    {"platform/FileWalkerParallel.cpp", "the walker"},
    {"platform/FileWalkerRemoval.cpp", "the walker"},
    {"platform/FileAside.cpp", "the set-aside of a user's file, beside it in its checked folder"},
    {"platform/linux/FileMoveLinux.cpp", "the no-replace move of the Trash and the set-aside"},
    {"platform/TrashFolders.cpp", "the Trash"},
    {"platform/linux/TrashLinux.cpp", "the Trash"},
};

// Single places that stay, each with the reason its comment gives.
constexpr Allowed kPlaces[] = {
    {"core/shell/ShellRunner.cpp", "/dev/null, the kernel's own device"},
    {"core/shell/ShellRunner.cpp", "a program the mount table placed on a local disk above"},
    {"core/shell/ShellRunner.cpp",
     "what a tool will read, placed on a local disk above, to learn whether it may be read"},
    {"helper/CommandRunner.cpp", "an allow-listed program the helper runs, placed on a local disk above"},
    {"helper/HelperServer.cpp", "the helper's own socket, in the root-owned folder it listens in"},
    {"platform/linux/PeerProcessLinux.cpp", "a pseudo-file of /proc"},
    {"platform/linux/PeerProcessLinux.cpp", "/proc's link to a program the mount table placed on a local disk"},
    {"platform/linux/ClientVerifierLinux.cpp",
     "the client's Info.plist, once placed on a local disk, judged as opened"},
    {"platform/linux/FileModesLinux.cpp",
     "pinned where the mount table placed it on a local disk, with no link left to follow"},
    {"platform/linux/FileModesLinux.cpp", "/proc's name of the inode pinned above"},
    {"platform/Packages.cpp", "below a folder of a walk, once the walk's fence kept other disks off"},
    {"catalog/security/ExposedCredentials.cpp",
     "relative to its folder, once the mount table placed the file on a local disk"},
    {"selftest/EngineSelfTest.cpp", "the engine test's own workspace, in a temporary folder found on a local disk"},
    {"core/builders/TB.cpp", "opened where the mount table placed it on a local disk, to learn whether it may be read"},
    {"ui/app/AppViewModel.cpp",
     "opened where the mount table placed it on a local disk, to learn whether it may be read"},
    {"ui/settings/SystemFacts.cpp", "a pseudo-file of /proc"},
    {"platform/linux/HostStatisticsLinux.cpp", "a pseudo-file of /proc or /sys"},
    {"platform/linux/HostStatisticsLinux.cpp", "the pseudo-files of /sys"},
    {"platform/linux/HostStatisticsLinux.cpp", "a folder the mount table placed on a local disk above"},
    {"platform/OpenFiles.cpp", "a pseudo-file of /proc"},
    {"platform/OpenFiles.cpp", "an open file, by its descriptor"},
    {"ui/theme/SymbolIcon.cpp", "a Qt resource, not a disk path"},
    {"updater/DownloadDestination.cpp",
     "a new file of the download's own, in a folder the mount table placed on a local disk"},
    {"updater/DownloadDestination.cpp", "the download's own partial file, in the folder checked when it was made"},
};

const QRegularExpression& rawCall()
{
    // A class of Qt's that looks at files, the standard library's files, or a call of the C library on a
    // path. Qt's statics that only work on the text of a path are not looks.
    static const QRegularExpression pattern(
        uR"(\b(?<class>QFileInfo|QDirIterator|QSaveFile|QTemporaryFile|QTemporaryDir|QStorageInfo|QLockFile|)"
        uR"(QFileSystemWatcher|QDir(?!::(?:cleanPath|isAbsolutePath|isRelativePath|separator|currentPath|homePath)\b)|)"
        uR"(QFile(?!::(?:encodeName|decodeName)\b)|std::filesystem|std::(?:basic_)?[io]?fstream)\b|)"
        uR"((?<![\w.>~])(?<![\w]::)(?:::)?\b(?<call>stat|stat64|lstat|fstatat|statx|statvfs|statfs|access|faccessat|)"
        uR"(euidaccess|open|open64|openat|creat|opendir|mkdir|mkdirat|mkdtemp|mkstemp|mkostemp|mkfifo|mknod|)"
        uR"(realpath|canonicalize_file_name|readlink|readlinkat|unlink|unlinkat|rmdir|remove|rename|renameat|)"
        uR"(renameat2|chmod|fchmodat|chown|lchown|fchownat|link|linkat|symlink|symlinkat|truncate|utimensat|)"
        uR"(utimes|chdir|fopen|freopen|scandir|nftw|glob|getxattr|lgetxattr|setxattr|listxattr|)"
        uR"(inotify_add_watch|execv|execve|execvp|posix_spawn|posix_spawnp)\s*\()"_s);
    return pattern;
}

// A word before `name(` that makes it a declaration (a type) rather than a call.
bool declares(const QString& code, qsizetype at)
{
    qsizetype end = at;
    while (end > 0 && code[end - 1].isSpace())
        --end;
    if (end == 0)
        return false;
    const QChar last = code[end - 1];
    if (last == u'>' || (last == u'*' && (end < 2 || code[end - 2] != u'*')) ||
        (last == u'&' && (end < 2 || code[end - 2] != u'&')))
        return true;
    qsizetype start = end;
    while (start > 0 && (code[start - 1].isLetterOrNumber() || code[start - 1] == u'_'))
        --start;
    if (start == end)
        return false;
    static const QSet<QString> kCallers = {u"return"_s, u"co_return"_s, u"else"_s, u"case"_s, u"throw"_s};
    return !kCallers.contains(code.mid(start, end - start));
}

struct Line {
    QString code;    // without comments, strings and characters
    QString comment; // the text of the comments on the line
};

// Splits a source into lines of code and comments; string and character literals become blanks.
QList<Line> lex(const QString& text)
{
    QList<Line> lines(1);
    enum class In { Code, LineComment, BlockComment, String, RawString, Char } in = In::Code;
    QString rawEnd;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (c == u'\n') {
            lines.append(Line{});
            if (in == In::LineComment)
                in = In::Code;
            continue;
        }
        Line& line = lines.last();
        switch (in) {
        case In::Code:
            if (c == u'/' && next == u'/') {
                in = In::LineComment;
                ++i;
            } else if (c == u'/' && next == u'*') {
                in = In::BlockComment;
                ++i;
            } else if (c == u'R' && next == u'"' &&
                       (i == 0 || !text[i - 1].isLetterOrNumber() || text[i - 1] == u'u' || text[i - 1] == u'8' ||
                        text[i - 1] == u'U' || text[i - 1] == u'L')) {
                const qsizetype open = text.indexOf(u'(', i + 2);
                rawEnd = u')' + text.mid(i + 2, open - i - 2) + u'"';
                in = In::RawString;
                i = open;
                line.code += u' ';
            } else if (c == u'"') {
                in = In::String;
                line.code += u' ';
            } else if (c == u'\'' && !(i > 0 && text[i - 1].isDigit())) { // not a digit separator
                in = In::Char;
                line.code += u' ';
            } else {
                line.code += c;
            }
            break;
        case In::LineComment:
            line.comment += c;
            break;
        case In::BlockComment:
            if (c == u'*' && next == u'/') {
                in = In::Code;
                ++i;
            } else {
                line.comment += c;
            }
            break;
        case In::String:
        case In::Char:
            if (c == u'\\')
                ++i;
            else if ((in == In::String && c == u'"') || (in == In::Char && c == u'\''))
                in = In::Code;
            break;
        case In::RawString:
            if (text.mid(i, rawEnd.size()) == rawEnd) {
                i += rawEnd.size() - 1;
                in = In::Code;
            }
            break;
        }
    }
    return lines;
}

struct Finding {
    int line = 0;   // 1-based
    QString call;   // what is called
    QString reason; // from a "raw-fs:" comment on the line or right above it; empty when none
};

// The raw calls of a source file, with the reason each one's comment gives.
QList<Finding> rawCalls(const QString& text)
{
    const QList<Line> lines = lex(text);
    static const QRegularExpression reasonPattern(uR"(raw-fs:\s*(.*\S))"_s);
    QList<Finding> findings;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& code = lines[n].code;
        if (code.trimmed().startsWith(u'#'))
            continue;
        for (auto it = rawCall().globalMatch(code); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (!match.captured(u"call"_s).isEmpty() && !code.mid(match.capturedStart()).startsWith(u"::"_s) &&
                declares(code, match.capturedStart()))
                continue;
            Finding finding{int(n + 1), match.captured().trimmed().remove(u'(').trimmed(), {}};
            // The comment on the line, else the comment lines right above it.
            for (qsizetype above = n; above >= 0; --above) {
                if (above < n && (!lines[above].code.trimmed().isEmpty() || lines[above].comment.isEmpty()))
                    break;
                if (const auto reason = reasonPattern.match(lines[above].comment); reason.hasMatch()) {
                    finding.reason = reason.captured(1);
                    break;
                }
            }
            findings.append(finding);
        }
    }
    return findings;
}

// A call that stands for a pseudo-file of /proc or /sys reads it, its bytes or a link's text, and does nothing
// else: a status read or Qt's file information follows a link such as /proc/<pid>/exe onto the disk it names,
// which may not answer.
bool fitsItsReason(const Finding& finding)
{
    if (!finding.reason.contains(u"pseudo-file"_s))
        return true;
    static const QSet<QString> kReads = {u"QFile"_s, u"QDir"_s, u"readlink"_s, u"::readlink"_s};
    return kReads.contains(finding.call);
}

// What the scan itself must tell apart: a check that cannot fail would let every raw call through.
TEST(RawFileSystemCalls, TheScanFindsCallsAndNotTheirNames)
{
    struct Case {
        const char* source;
        QStringList calls; // "line:call:reason"
    };
    const Case cases[] = {
        {"if (::stat(p, &s) == 0) {}", {u"1:::stat:"_s}},
        {"return access(p, X_OK) == 0;", {u"1:access:"_s}},
        {"const QFileInfo info(path);\nQDir().mkpath(p);", {u"1:QFileInfo:"_s, u"2:QDir:"_s}},
        {"std::ifstream in(p);\nstd::filesystem::exists(p);", {u"1:std::ifstream:"_s, u"2:std::filesystem:"_s}},
        {"QFile::encodeName(p); QDir::cleanPath(p); QFile::exists(p);", {u"1:QFile:"_s}},
        {"// ::stat(p) in a comment\nx = u\"open(\"_s; /* QFileInfo */", {}},
        {"file.open(QIODevice::ReadOnly); conn->open(); Workspace::open(url);", {}},
        {"struct stat st {};\nbool open(const QUrl& url) override;\nDIR* open(int x);", {}},
        {"// raw-fs: the kernel's own device\nint fd = ::open(\"/dev/null\", 0);\n"
         "x = ::lstat(p, &s); // raw-fs: checked before",
         {u"2:::open:the kernel's own device"_s, u"3:::lstat:checked before"_s}},
        {"// raw-fs: too far above\nint a = 0;\n::unlink(p);", {u"3:::unlink:"_s}},
    };
    for (const Case& c : cases) {
        QStringList got;
        for (const Finding& f : rawCalls(QString::fromUtf8(c.source)))
            got.append(u"%1:%2:%3"_s.arg(f.line).arg(f.call, f.reason));
        EXPECT_EQ(got, c.calls) << c.source;
    }
}

// Only reads stand for a pseudo-file: a look through /proc's link to a program is refused whatever its comment.
TEST(RawFileSystemCalls, APseudoFileIsOnlyRead)
{
    const struct {
        const char* source;
        bool fits;
    } cases[] = {
        {"QFile comm(dir + u\"/comm\"_s); // raw-fs: a pseudo-file of /proc", true},
        {"n = ::readlink(link, text, size); // raw-fs: a pseudo-file of /proc", true},
        {"list = QDir(zones).entryList(); // raw-fs: the pseudo-files of /sys", true},
        {"exe = QFileInfo(dir + u\"/exe\"_s).symLinkTarget(); // raw-fs: a pseudo-file of /proc", false},
        {"ok = ::stat(exe, &st) == 0; // raw-fs: a pseudo-file of /proc", false},
        {"p = realpath(exe, nullptr); // raw-fs: the pseudo-files of /proc", false},
        {"ok = ::stat(exe, &st) == 0; // raw-fs: a program the mount table placed on a local disk", true},
    };
    for (const auto& c : cases) {
        const QList<Finding> findings = rawCalls(QString::fromUtf8(c.source));
        ASSERT_EQ(findings.size(), 1) << c.source;
        EXPECT_EQ(fitsItsReason(findings.first()), c.fits) << c.source;
    }
}

// Every file of src/: a raw call outside the owners stands only with a listed reason that fits it, and every
// listed reason is still in use. The owners are the guards that ask the mount table themselves.
TEST(RawFileSystemCalls, OnlyTheOwnersTouchPathsAndEveryOtherPlaceNamesItsReason)
{
    const QString root = qEnvironmentVariable("QUILLAR_SOURCE_DIR") + u"/src/"_s;
    QSet<QString> owners;
    for (const Allowed& owner : kOwners)
        owners.insert(QString::fromUtf8(owner.file));
    QSet<QString> unusedPlaces;
    for (const Allowed& place : kPlaces)
        unusedPlaces.insert(QString::fromUtf8(place.file) + u": "_s + QString::fromUtf8(place.reason));
    QSet<QString> unusedOwners = owners;

    QStringList faults;
    int files = 0;
    for (QDirIterator it(root, {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QString name = path.mid(root.size());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const QList<Finding> findings = rawCalls(QString::fromUtf8(file.readAll()));
        if (owners.contains(name)) {
            if (!findings.isEmpty())
                unusedOwners.remove(name);
            continue;
        }
        for (const Finding& finding : findings) {
            const QString key = name + u": "_s + finding.reason;
            const bool listed = std::any_of(std::begin(kPlaces), std::end(kPlaces), [&](const Allowed& place) {
                return QString::fromUtf8(place.file) + u": "_s + QString::fromUtf8(place.reason) == key;
            });
            if (listed && !fitsItsReason(finding)) {
                faults.append(u"src/%1:%2: %3 does more than read the pseudo-file its reason names"_s.arg(name)
                                  .arg(finding.line)
                                  .arg(finding.call));
                unusedPlaces.remove(key);
                continue;
            }
            if (listed) {
                unusedPlaces.remove(key);
                continue;
            }
            faults.append(u"src/%1:%2: %3 %4"_s.arg(name)
                              .arg(finding.line)
                              .arg(finding.call,
                                   finding.reason.isEmpty() ? u"without a reason"_s : u"with an unlisted reason"_s));
        }
    }
    EXPECT_GT(files, 100) << "the sources were not found below " << root.toStdString();
    faults.sort();
    EXPECT_TRUE(faults.isEmpty()) << "raw file-system calls outside the owners:\n" << faults.join(u'\n').toStdString();
    EXPECT_TRUE(unusedPlaces.isEmpty()) << "listed places no longer in the sources:\n"
                                        << QStringList(unusedPlaces.values()).join(u'\n').toStdString();
    EXPECT_TRUE(unusedOwners.isEmpty()) << "listed owners with no call of their own:\n"
                                        << QStringList(unusedOwners.values()).join(u'\n').toStdString();
}

} // namespace
