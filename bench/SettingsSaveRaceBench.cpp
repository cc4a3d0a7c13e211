// An editor saves the settings file in place (truncate, then three writes 1 ms apart) while Quillar reads it
// or changes it, 400 times each, with Quillar's look falling anywhere in the save. Counted: readings of a list
// that is neither the one before the save nor the one after it without saying the list is unknown (wrong), and
// changes that left a file without the editor's whole save (lost). Both must be 0. `--no-pauses` takes the
// store's pauses out (it reads again at once), to show that the race is caught when the pauses do not let the
// save finish. Nothing asserts; the counts are printed.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/settings/AppSettings.h"
#include "platform/linux/DefaultsIniFile.h"

using namespace Qt::StringLiterals;

namespace {

using namespace quillar;

constexpr int kRuns = 400;

const QByteArray kBefore = "[General]\nexcludedPaths=/Users/me/Library/Caches/com.example.keep, /Users/me/Documents\n"
                           "refreshMinutes=10\ncacheAgeDays=7\n";
const QByteArray kAfter = "[General]\nexcludedPaths=/Users/me/Library/Caches/com.example.keep, /Users/me/Documents, "
                          "/Users/me/Library/Application Support/com.example.data\nrefreshMinutes=15\ncacheAgeDays=3\n";

// Three pieces, each ending inside a line, as block-sized writes of a longer file do.
std::array<QByteArray, 3> pieces()
{
    qsizetype first = kAfter.size() / 3;
    qsizetype second = 2 * kAfter.size() / 3;
    while (kAfter.at(first - 1) == '\n')
        ++first;
    while (kAfter.at(second - 1) == '\n')
        ++second;
    return {kAfter.left(first), kAfter.mid(first, second - first), kAfter.mid(second)};
}

// The editor: truncates the file it opened in place and writes it in three pieces 1 ms apart.
void editorSaves(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        std::perror("editor open");
        std::exit(2);
    }
    bool firstPiece = true;
    for (const QByteArray& piece : pieces()) {
        if (!firstPiece)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        firstPiece = false;
        if (::write(fd, piece.constData(), size_t(piece.size())) != piece.size()) {
            std::perror("editor write");
            std::exit(2);
        }
    }
    ::close(fd);
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList listIn(const QString& path)
{
    DefaultsIniFile settled(path);
    AppSettings::registerDefaults(settled);
    return AppSettings::snapshot(settled).excludedPaths;
}

// The store's reading, counting its pauses: a look that paused caught the save midway.
DefaultsIniFile::Io io(bool pauses, int& paused)
{
    DefaultsIniFile::Io io;
    io.pause = [pauses, &paused](std::chrono::milliseconds pause) {
        ++paused;
        if (pauses)
            std::this_thread::sleep_for(pause);
    };
    return io;
}

struct Counts {
    int before = 0;
    int after = 0;
    int unknown = 0; // the list said to be unknown (a blocker), or a change refused with a reason
    int wrong = 0;
    int caught = 0; // looks that found the save midway and read again
};

// Quillar's look starts at a random moment from when the editor opens the file to just after it is done;
// `done` sees the file once both have finished.
template <typename Look, typename Done> Counts race(const QString& path, bool pauses, Look look, Done done)
{
    std::mt19937 random(79);
    std::uniform_int_distribution<int> startUs(0, 3500);
    Counts counts;
    for (int run = 0; run < kRuns; ++run) {
        if (!writeWhole(path, kBefore)) {
            std::perror("write");
            std::exit(2);
        }
        int paused = 0;
        DefaultsIniFile store(path, io(pauses, paused));
        AppSettings::registerDefaults(store);
        paused = 0;
        const auto delay = std::chrono::microseconds(startUs(random));
        std::atomic<bool> opening = false;
        std::thread editor([&path, &opening] {
            opening = true;
            editorSaves(QFile::encodeName(path));
        });
        while (!opening)
            std::this_thread::yield();
        std::this_thread::sleep_for(delay);
        look(store, counts);
        counts.caught += paused > 0 ? 1 : 0;
        editor.join();
        done(counts);
    }
    return counts;
}

void print(const char* what, const Counts& counts)
{
    std::printf("  %-8s %d runs: before the save %d, after it %d, unknown or refused %d, WRONG %d (%d caught the save "
                "midway)\n",
                what, kRuns, counts.before, counts.after, counts.unknown, counts.wrong, counts.caught);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool pauses = !(argc > 1 && std::strcmp(argv[1], "--no-pauses") == 0);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(u"Quillar.conf"_s);
    writeWhole(path, kBefore);
    const QStringList before = listIn(path);
    writeWhole(path, kAfter);
    const QStringList after = listIn(path);

    std::printf("An editor saving %s in place in three pieces 1 ms apart; the store %s\n",
                qPrintable(path), pauses ? "as the product makes it" : "with no pause before it reads again");
    const Counts readings = race(path, pauses, [&](DefaultsIniFile& store, Counts& counts) {
        const AppSettings::Snapshot snapshot = AppSettings::snapshot(store);
        if (snapshot.removalBlocker)
            ++counts.unknown;
        else if (snapshot.excludedPaths == before)
            ++counts.before;
        else if (snapshot.excludedPaths == after)
            ++counts.after;
        else
            ++counts.wrong;
    }, [](Counts&) {});
    print("readings", readings);

    bool written = false;
    const Counts changes = race(path, pauses, [&](DefaultsIniFile& store, Counts&) {
        written = bool(store.setValue(u"largeFileMinMB"_s, 500));
    }, [&](Counts& counts) {
        // What the file holds once both are done: the editor's whole save, with the change or without it.
        QFile file(path);
        const QByteArray saved = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (saved == kAfter)
            written ? ++counts.before : ++counts.unknown; // written before the save, which replaced it; or refused
        else if (saved == kAfter + "largeFileMinMB=500\n")
            ++counts.after;
        else {
            ++counts.wrong;
            std::printf("    lost: %s\n", saved.toPercentEncoding(" /=,\n").constData());
        }
    });
    print("changes", changes);
    std::printf("  (changes: 'before' = written before the editor's save, which then replaced it; 'after' = written "
                "over the editor's whole save)\n");
    return 0;
}
