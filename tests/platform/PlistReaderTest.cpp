/*
 * Tests PlistReader, which turns property-list files or bytes in the XML, binary and old text
 * forms into Qt values. The documents are built three ways: by libplist from one sample, by hand
 * byte by byte through HandPlist, and by fixture helpers in the test namespace. dictionary() and
 * dictionaryAtPhysicalPath() give an optional map. readAtPhysicalPath() gives a Reading whose
 * state and reason tell a read, absent or unreadable file apart, and parse() reports a refusal
 * through its out-parameter. Most cases sit in tables checked by one loop, each with the exact
 * reason expected, so both results and refusal wording are pinned.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <plist/plist.h>

#include "platform/PathUtil.h"
#include "platform/PlistReader.h"
#include "support/FixtureFiles.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// 2024-01-02 03:04:05 UTC in seconds since the property-list epoch (2001-01-01).
constexpr int32_t kPlistDate = 725857445;

// The same document in every form: written at test time by libplist (XML, binary) or as literal text.
plist_t sampleDocument()
{
    // The root holds one value of each scalar kind plus an array and a nested dictionary, so one
    // document checks that each type reaches QVariant as its own type.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("com.example.editor"));
    plist_dict_set_item(root, "Enabled", plist_new_bool(1));
    plist_dict_set_item(root, "Count", plist_new_uint(3));
    plist_dict_set_item(root, "Ratio", plist_new_real(0.25));
    // 0xff is not valid UTF-8 on its own, so getting the same three bytes back shows data is kept
    // as bytes rather than text.
    plist_dict_set_item(root, "Blob", plist_new_data("\x01\x02\xff", 3));
    // The second argument is the fractional part, here zero; the XML and binary test expects this
    // back as 2024-01-02 03:04:05 UTC.
    plist_dict_set_item(root, "When", plist_new_date(kPlistDate, 0));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("a"));
    plist_array_append_item(list, plist_new_string("b c"));
    plist_t nested = plist_new_dict();
    plist_dict_set_item(nested, "Depth", plist_new_uint(2));
    // list and nested are filled before being set into root, which then owns them, so the single
    // plist_free of root in serialised releases all three.
    plist_dict_set_item(root, "List", list);
    plist_dict_set_item(root, "Nested", nested);
    return root;
}

QByteArray serialised(bool binary)
{
    plist_t root = sampleDocument();
    char* bytes = nullptr;
    uint32_t length = 0;
    // Both writers allocate the output buffer themselves, and each buffer must be released by the
    // free function matching the writer used.
    if (binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    // The QByteArray copies the bytes here, before the library buffer is released on the next
    // line.
    QByteArray out(bytes, static_cast<qsizetype>(length));
    binary ? plist_to_bin_free(bytes) : plist_to_xml_free(bytes);
    plist_free(root);
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Fails both when the file cannot be opened and when fewer bytes were written than given; an
    // empty array counts as written, which the empty-file case needs.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives each test its own temporary folder, removed with the fixture, so file names can repeat
// across tests.
class PlistReaderTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before any file is written to an invalid folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a
        // value; the path is returned even when writing failed, so the later read check fails
        // instead.
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(PlistReaderTest, ReadsXmlAndBinaryWithTypesKeptApart)
{
    // Both serialisations of the same sample must give identical values; SCOPED_TRACE labels each
    // failure with its form.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        // Opening for writing truncates, so each pass overwrites sample.plist and the second read
        // sees only the binary bytes.
        const auto dict = PlistReader::dictionary(file(u"sample.plist"_s, serialised(binary)));
        ASSERT_TRUE(dict.has_value());
        EXPECT_EQ(dict->value(u"CFBundleIdentifier"_s), QVariant(u"com.example.editor"_s));
        // The boolean must come back as Bool and the unsigned count as LongLong, not one numeric
        // type for both; this is what keeping types apart means here.
        EXPECT_EQ(dict->value(u"Enabled"_s).typeId(), QMetaType::Bool);
        EXPECT_EQ(dict->value(u"Enabled"_s).toBool(), true);
        EXPECT_EQ(dict->value(u"Count"_s).typeId(), QMetaType::LongLong);
        EXPECT_EQ(dict->value(u"Count"_s).toLongLong(), 3);
        EXPECT_EQ(dict->value(u"Ratio"_s).toDouble(), 0.25);
        EXPECT_EQ(dict->value(u"Blob"_s).toByteArray(), QByteArray("\x01\x02\xff", 3));
        // kPlistDate read back in UTC pins the offset between the 2001 epoch and Qt's dates.
        EXPECT_EQ(dict->value(u"When"_s).toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
        EXPECT_EQ(dict->value(u"List"_s).toList(), (QVariantList{u"a"_s, u"b c"_s}));
        // Nested dictionaries arrive as QVariantMap, and these two forms keep Depth an integer,
        // unlike the text form below.
        EXPECT_EQ(dict->value(u"Nested"_s).toMap().value(u"Depth"_s).toLongLong(), 2);
    }
}

TEST_F(PlistReaderTest, ReadsTheOldTextForm)
{
    const auto dict = PlistReader::dictionary(file(u"old.plist"_s, R"(// written by hand
{
    CFBundleIdentifier = com.example.editor;
    "Quoted Key" = "tab\there \"quoted\" \U00e9";
    /* a comment */ List = (a, "b c", );
    Blob = <0102 ff>;
    Nested = { Depth = 2; };
    Empty = {};
}
)"));
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(dict->value(u"CFBundleIdentifier"_s), QVariant(u"com.example.editor"_s));
    // The \U00e9 escape in the file must become the single character U+00E9, and \t a real tab.
    EXPECT_EQ(dict->value(u"Quoted Key"_s), QVariant(u"tab\there \"quoted\" \u00e9"_s));
    EXPECT_EQ(dict->value(u"List"_s).toList(), (QVariantList{u"a"_s, u"b c"_s}));
    EXPECT_EQ(dict->value(u"Blob"_s).toByteArray(), QByteArray("\x01\x02\xff", 3));
    EXPECT_EQ(dict->value(u"Nested"_s).toMap().value(u"Depth"_s), QVariant(u"2"_s)); // every scalar is text here
    EXPECT_TRUE(dict->value(u"Empty"_s).toMap().isEmpty());
}

TEST_F(PlistReaderTest, GivesNothingForWhatIsNotADictionaryFile)
{
    // An XML document whose root is an array is a valid property list that still fails the
    // dictionary requirement.
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("a"));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(array, &xml, &length);
    const QByteArray arrayXml(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    plist_free(array);

    // Keeping only the first half of a binary file drops its trailer at the end, which the
    // truncated case uses.
    const QByteArray binary = serialised(true);
    // "{ a = b; }" is ten bytes, so padding with kMaxFileBytes spaces makes a well-formed file
    // exactly ten bytes over the bound.
    const QByteArray padded = "{ a = b; }" + QByteArray(PlistReader::kMaxFileBytes, ' ');
    // Creates a special filesystem entry through make, which must return 0 as mkfifo and symlink
    // do on success, and gives back its path.
    const auto special = [this](const QString& name, int (*make)(const QByteArray&)) {
        const QString path = m_dir.filePath(name);
        // QFile::encodeName gives the path in the byte form the system calls take.
        EXPECT_EQ(make(QFile::encodeName(path)), 0);
        return path;
    };
    struct Case {
        const char* name;
        QString path;
    } cases[] = {
        {"top-level array (XML)", file(u"array.plist"_s, arrayXml)},
        {"top-level array (text)", file(u"array.txt"_s, "(a, b)")},
        {"top-level string", file(u"string.txt"_s, "\"just text\"")},
        {"missing file", m_dir.filePath(u"missing.plist"_s)},
        {"a folder", m_dir.path()},
        {"empty file", file(u"empty.plist"_s, "")},
        {"truncated binary", file(u"truncated.plist"_s, binary.left(binary.size() / 2))},
        {"broken XML", file(u"broken.plist"_s, "<?xml version=\"1.0\"?><plist><dict><key>a</key>")},
        {"unclosed text", file(u"unclosed.txt"_s, "{ a = b;")},
        {"missing semicolon", file(u"nosemi.txt"_s, "{ a = b }")},
        {"bad hex", file(u"badhex.txt"_s, "{ a = <0g>; }")},
        {"non-ASCII in data", file(u"wide.txt"_s, "{ a = <0\xc4\x80>; }")},
        {"trailing junk", file(u"junk.txt"_s, "{ a = b; } extra")},
        {"deep nesting", file(u"deep.txt"_s, QByteArray(100000, '(') + QByteArray(100000, ')'))},
        // Never blocks, never reads without end.
        {"a named pipe", special(u"pipe.plist"_s, [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600); })},
        {"a link to an endless device",
         special(u"zero.plist"_s, [](const QByteArray& p) { return ::symlink("/dev/zero", p.constData()); })},
        {"a dictionary past the bound", file(u"large.txt"_s, padded)},
    };
    ASSERT_TRUE(PlistReader::parse(padded)); // only its size keeps it out
    // Each case, from a missing file to an unwritten FIFO, must give nullopt; the name is streamed
    // so a failure says which.
    for (const auto& c : cases)
        EXPECT_EQ(PlistReader::dictionary(c.path), std::nullopt) << c.name;
}

TEST_F(PlistReaderTest, ExpandsAHomeRelativePath)
{
    // The file goes into the real home folder rather than the temporary one, since a tilde can
    // only expand to PathUtil::home().
    const QString folder = PathUtil::home() + u"/Library/Preferences"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(folder + u"/com.example.prefs.plist"_s, serialised(false)));
    // dictionary() is given the tilde form, so a successful read shows it expands the path before
    // opening.
    const auto dict = PlistReader::dictionary(u"~/Library/Preferences/com.example.prefs.plist"_s);
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(dict->value(u"CFBundleIdentifier"_s), QVariant(u"com.example.editor"_s));
}

namespace {

// Ten entities, each made of ten of the one before: a few hundred bytes that stand for a billion "lol".
QByteArray laughs()
{
    // Entity l0 is three bytes and each later entity repeats the one before ten times, so l9
    // stands for 10^9 copies of lol, 3,000,000,000 bytes.
    QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i < 10; ++i)
        doc += "<!ENTITY l" + QByteArray::number(i) + " \"" + ("&l" + QByteArray::number(i - 1) + ";").repeated(10) +
               "\">\n";
    // l9 is used only inside the string value of k; the refusal expected for this document names
    // the declarations, not the expansion.
    return doc + "]>\n<plist version=\"1.0\"><dict><key>k</key><string>&l9;</string></dict></plist>\n";
}

QByteArray nestedXml(int levels)
{
    // Well formed at any depth: levels opening array tags, then as many closing ones, as the value
    // of k. With 250 the tests expect a read; with 300 or 500,000, a refusal for nesting.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>k</key>" +
           QByteArray("<array>").repeated(levels) + QByteArray("</array>").repeated(levels) + "</dict></plist>\n";
}

} // namespace

// What a property list that no parser may recurse through, or that cannot be read at all, gives: never a
// crash nor a hang, and a reason a task can show.
TEST_F(PlistReaderTest, ADeepOrUnreadableFileIsRefusedWithItsReason)
{
    // A UTF-8 byte-order mark in front of an otherwise valid XML sample, which must still be read.
    const QByteArray bom = "\xEF\xBB\xBF" + serialised(false);
    // The FIFO is made only when the table is built; opening a FIFO for reading can wait for a
    // writer, so the reader must refuse it by kind rather than by reading it.
    const auto pipe = [this] {
        const QString path = m_dir.filePath(u"pipe.plist"_s);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    };
    const QString tooDeep = u"it nests deeper than 256 levels"_s;
    // Read and absent files expect an empty reason. Arrays sharing each level twice double their
    // values per level: 12 levels read, though the top holds no dictionary, 40 levels pass the
    // value bound, and 300 trip the depth bound first. 100,000 references to a 10,000-byte string
    // stand for 10^9 bytes, past 32 MiB; 1,000 references stand for 10^7 and are read.
    struct Case {
        const char* name;
        QString path;
        PlistReader::Reading::State state;
        QString reason; // for a file that is not read
    } cases[] = {
        {"XML nesting 500,000 arrays", file(u"deep.xml"_s, nestedXml(500'000)), PlistReader::Reading::State::Unreadable,
         tooDeep},
        {"binary nesting 120,000 arrays", file(u"deep.bin"_s, test::nestedArraysPlist(120'000, 1)),
         PlistReader::Reading::State::Unreadable, tooDeep},
        {"binary array holding itself", file(u"cycle.bin"_s, test::nestedArraysPlist(3, 1, true)),
         PlistReader::Reading::State::Unreadable, tooDeep},
        {"binary arrays sharing each level twice, 300 deep", file(u"shared.bin"_s, test::nestedArraysPlist(300, 2)),
         PlistReader::Reading::State::Unreadable, tooDeep},
        {"binary arrays sharing each level twice, 40 deep", file(u"wide.bin"_s, test::nestedArraysPlist(40, 2)),
         PlistReader::Reading::State::Unreadable, u"it stands for more than 131072 values"_s},
        {"binary arrays sharing each level twice, 12 deep", file(u"fine.bin"_s, test::nestedArraysPlist(12, 2)),
         PlistReader::Reading::State::Unreadable, u"it holds no dictionary"_s},
        // 100 KB that a parser copying every reference would make a gigabyte of.
        {"binary: 100,000 references to one 10 KB string", file(u"fanout.bin"_s, test::fanOutPlist(100'000, 10'000)),
         PlistReader::Reading::State::Unreadable, u"its shared values stand for more than 32 MiB"_s},
        {"binary: a thousand references to one 10 KB string",
         file(u"shared-string.bin"_s, test::fanOutPlist(1000, 10'000)),
         PlistReader::Reading::State::Read,
         {}},
        {"XML nesting 250 arrays in a dictionary",
         file(u"fine.xml"_s, nestedXml(250)),
         PlistReader::Reading::State::Read,
         {}},
        {"XML after a byte-order mark", file(u"bom.plist"_s, bom), PlistReader::Reading::State::Read, {}},
        {"XML entities that expand a billion times", file(u"laughs.plist"_s, laughs()),
         PlistReader::Reading::State::Unreadable, u"it declares entities or attributes of its own"_s},
        {"not a property list", file(u"text.plist"_s, "<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
         PlistReader::Reading::State::Unreadable, u"it is not a property list that can be read"_s},
        {"a top-level array", file(u"array.plist"_s, "(a, b)"), PlistReader::Reading::State::Unreadable,
         u"it holds no dictionary"_s},
        {"a named pipe", pipe(), PlistReader::Reading::State::Unreadable, u"it is a named pipe, not a file"_s},
        {"nothing there", m_dir.filePath(u"missing.plist"_s), PlistReader::Reading::State::Absent, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three entry points must agree: the state, the exact reason, and
        // dictionaryAtPhysicalPath giving a value only when the state is Read.
        const PlistReader::Reading reading = PlistReader::readAtPhysicalPath(c.path);
        // The reason is streamed so a wrong state also shows why the reader decided as it did.
        EXPECT_EQ(reading.state, c.state) << reading.reason.toStdString();
        EXPECT_EQ(reading.reason, c.reason);
        EXPECT_EQ(PlistReader::dictionaryAtPhysicalPath(c.path).has_value(),
                  c.state == PlistReader::Reading::State::Read);
    }
    // Checks the content of the file after a byte-order mark, not just its state.
    EXPECT_EQ(PlistReader::readAtPhysicalPath(m_dir.filePath(u"bom.plist"_s)).dictionary.value(u"CFBundleIdentifier"_s),
              QVariant(u"com.example.editor"_s));
    // A thousand references to one shared string must come back as a thousand full copies: 1,000 ×
    // 10,000 = 10 million characters.
    const QVariantList shared =
        PlistReader::readAtPhysicalPath(m_dir.filePath(u"shared-string.bin"_s)).dictionary.value(u"k"_s).toList();
    ASSERT_EQ(shared.size(), 1000);
    EXPECT_EQ(shared.last(), QVariant(QString(10'000, u's')));
    // Bytes that come from no file (the helper reads its own) meet the same bound.
    QString why;
    // nestedXml(300) is well formed, so the refusal can only come from depth, and parse must give
    // the same reason text as the file readers.
    EXPECT_FALSE(PlistReader::parse(nestedXml(300), &why));
    EXPECT_EQ(why, tooDeep);
}

namespace {

// `value` big-endian in `width` bytes (up to 16: the bytes past the eighth from the right are zero).
QByteArray bigEndian(quint64 value, int width)
{
    // Walks from the most significant byte down; positions of 8 or more give zero bytes, since a
    // quint64 has only eight. bigEndian(300, 2) gives 0x01 0x2C, and width 32 puts 24 zero bytes
    // in front.
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
        out.append(i < 8 ? char((value >> (8 * i)) & 0xff) : '\0');
    return out;
}

// A marker whose length follows it as an integer object: `intMarker` (0x10 to 0x14 for 1 to 16 bytes), then
// `bytes`, the integer as written.
QByteArray counted(quint8 kind, quint8 intMarker, const QByteArray& bytes)
{
    // The low four bits of kind become 0x0F, the case the comment above describes; counted(0x50,
    // 0x12, bigEndian(5, 4)) gives 0x5F, 0x12, then 00 00 00 05.
    return QByteArray(1, char(kind | 0x0F)) + char(intMarker) + bytes;
}

// A binary property list written object by object, by hand, as no writer makes the shapes below. Object 0 is
// the top dictionary {"k": object 2} unless the caller's objects are laid out otherwise.
struct HandPlist {
    // The encoded objects in order; each one's index is the object number that references and the
    // top-object field use.
    QList<QByteArray> objects;
    // A test swaps these eight leading bytes to check that another version is refused.
    QByteArray header = "bplist00";
    // Widths in bytes of each offset-table entry and of each object reference, both written into
    // the trailer; tests set 16 and 0 to get a damaged trailer.
    int offsetWidth = 4;
    int referenceWidth = 4;
    // Added to the last offset and to every reference to `missing`: places and objects that are not there.
    quint64 lastOffsetShift = 0;

    // {"k": value}, the value object 2 followed by what it refers to.
    static HandPlist keyed(const QByteArray& value, const QList<QByteArray>& more = {})
    {
        HandPlist plist;
        // Object 0 refers to the key at object 1 and the value at object 2, with four-byte
        // references to match referenceWidth; object 1 holds the key k.
        plist.objects = {"\xD1" + bigEndian(1, 4) + bigEndian(2, 4), "\x51k", value};
        // Further objects become 3, 4 and so on, which is why wideArray refers to object 3 by
        // default.
        plist.objects.append(more);
        return plist;
    }

    QByteArray bytes() const
    {
        // Each object's offset is the byte position where it starts, counted from the start of the
        // header.
        QByteArray out = header;
        QList<quint64> offsets;
        for (const QByteArray& object : objects) {
            offsets.append(quint64(out.size()));
            out.append(object);
        }
        // Only the last entry moves. With keyed("\x09") the last object is one byte long, so a
        // shift of 4 lands inside the offset table that follows.
        offsets.last() += lastOffsetShift;
        // The offset table starts right after the last object, and its position goes into the
        // trailer.
        const quint64 table = quint64(out.size());
        for (const quint64 offset : offsets)
            out.append(bigEndian(offset, offsetWidth));
        // Trailer of 32 bytes: six zero bytes, the two widths, then the object count, top object 0
        // and the table offset, each eight bytes big-endian.
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetWidth));
        out.append(char(referenceWidth));
        out.append(bigEndian(quint64(objects.size()), 8));
        out.append(bigEndian(0, 8));
        out.append(bigEndian(table, 8));
        return out;
    }
};

// An array of `references` references to object 3, with its count written as a 16-byte integer.
QByteArray wideArray(quint64 references, quint64 to = 3)
{
    // Each reference is four bytes to match the default referenceWidth, so wideArray(100'000)
    // writes 400,000 bytes of references.
    QByteArray refs;
    for (quint64 i = 0; i < references; ++i)
        refs.append(bigEndian(to, 4));
    // The array count goes through counted as a 16-byte integer, so the reader must parse that
    // width for a container length too.
    return counted(0xA0, 0x14, bigEndian(references, 16)) + refs;
}

} // namespace

// Every integer width the binary form allows is read exactly, for lengths and for values; what cannot be read
// exactly (another width, bits past 64, a length past the objects, a marker the form does not have, an offset
// or reference to nothing) refuses the file with its reason, before the parser sees it.
TEST_F(PlistReaderTest, TheBinaryCheckReadsEveryIntegerWidthExactlyOrRefuses)
{
    const QByteArray hello = "hello";
    const QString unreadable64 = u"it holds an integer that does not fit in 64 bits"_s;
    // Takes a HandPlist by value, applies one change and returns it, so a case can alter one field
    // inside the braced table.
    const auto swapped = [](HandPlist plist, auto change) {
        change(plist);
        return plist;
    };
    // Object 3 is a five-character string whose length is also written in 16 bytes; the array's
    // two references to it must give two copies of hello.
    const auto array16 = HandPlist::keyed(wideArray(2), {counted(0x50, 0x14, bigEndian(5, 16)) + hello});
    // An empty refusal means the case must read. For 16-byte integers, the top eight bytes may
    // only extend the sign: 1<<40 and -5 read, while 1<<63, which is positive in sixteen bytes,
    // and a set bit past 64 are refused.
    struct Case {
        const char* name;
        HandPlist plist;
        QVariant value;  // of "k", when read
        QString refusal; // when refused
    } cases[] = {
        {"length in 1 byte", HandPlist::keyed(counted(0x50, 0x10, bigEndian(5, 1)) + hello), u"hello"_s, {}},
        {"length in 2 bytes", HandPlist::keyed(counted(0x50, 0x11, bigEndian(5, 2)) + hello), u"hello"_s, {}},
        {"length in 4 bytes", HandPlist::keyed(counted(0x50, 0x12, bigEndian(5, 4)) + hello), u"hello"_s, {}},
        {"length in 8 bytes", HandPlist::keyed(counted(0x50, 0x13, bigEndian(5, 8)) + hello), u"hello"_s, {}},
        {"length in 16 bytes", HandPlist::keyed(counted(0x50, 0x14, bigEndian(5, 16)) + hello), u"hello"_s, {}},
        {"array and string lengths in 16 bytes", array16, QVariantList{u"hello"_s, u"hello"_s}, {}},
        {"16-byte length past 64 bits",
         HandPlist::keyed(counted(0x50, 0x14, QByteArray(1, '\x01') + bigEndian(5, 15)) + hello),
         {},
         u"it gives a length that does not fit in 64 bits"_s},
        {"length in 32 bytes", HandPlist::keyed(counted(0x50, 0x15, bigEndian(5, 32)) + hello), {},
         u"it holds an integer of 32 bytes"_s},
        {"length given as a real", HandPlist::keyed(counted(0x50, 0x23, bigEndian(5, 8)) + hello), {},
         u"it gives a length that is not an integer"_s},
        {"length past the objects", HandPlist::keyed(counted(0x50, 0x12, bigEndian(1000, 4)) + hello), {},
         u"it gives a length that reaches past its objects"_s},
        {"array count past the objects", HandPlist::keyed(counted(0xA0, 0x13, bigEndian(quint64(1) << 40, 8))), {},
         u"it gives a length that reaches past its objects"_s},
        {"integer in 1 byte", HandPlist::keyed("\x10\x7f"), qint64(127), {}},
        {"integer in 2 bytes", HandPlist::keyed("\x11" + bigEndian(300, 2)), qint64(300), {}},
        {"integer in 4 bytes", HandPlist::keyed("\x12" + bigEndian(70'000, 4)), qint64(70'000), {}},
        {"negative integer in 8 bytes", HandPlist::keyed("\x13" + bigEndian(quint64(-2), 8)), qint64(-2), {}},
        {"integer in 16 bytes", HandPlist::keyed("\x14" + bigEndian(quint64(1) << 40, 16)), qint64(1) << 40, {}},
        {"negative integer in 16 bytes", HandPlist::keyed("\x14" + QByteArray(8, '\xff') + bigEndian(quint64(-5), 8)),
         qint64(-5), {}},
        {"16-byte integer past 63 bits", HandPlist::keyed("\x14" + bigEndian(quint64(1) << 63, 16)), {}, unreadable64},
        {"16-byte integer past 64 bits", HandPlist::keyed("\x14" + QByteArray(1, '\x01') + bigEndian(7, 15)), {},
         unreadable64},
        {"integer in 32 bytes", HandPlist::keyed("\x15" + bigEndian(7, 32)), {}, u"it holds an integer of 32 bytes"_s},
        {"integer cut short", HandPlist::keyed("\x13\x01"), {}, u"it holds a value that reaches past its objects"_s},
        {"real in 2 bytes", HandPlist::keyed("\x21\x3c\x00"), {}, u"it holds a real number of 2 bytes"_s},
        {"unknown marker 0x90", HandPlist::keyed("\x90"), {}, u"it holds an unknown marker 0x90"_s},
        {"unknown marker 0xe0", HandPlist::keyed("\xE0"), {}, u"it holds an unknown marker 0xe0"_s},
        {"unknown marker 0x0c", HandPlist::keyed("\x0C"), {}, u"it holds an unknown marker 0x0c"_s},
        {"offsets 16 bytes wide", swapped(HandPlist::keyed("\x09"), [](HandPlist& p) { p.offsetWidth = 16; }), {},
         u"its trailer is damaged"_s},
        {"references 0 bytes wide", swapped(HandPlist::keyed("\x09"), [](HandPlist& p) { p.referenceWidth = 0; }),
         {}, u"its trailer is damaged"_s},
        {"offset into the offset table",
         swapped(HandPlist::keyed("\x09"), [](HandPlist& p) { p.lastOffsetShift = 4; }), {},
         u"it places an object outside its objects"_s},
        {"reference to no object", HandPlist::keyed("\xA1" + bigEndian(9, 4)), {},
         u"it refers to an object that is not there"_s},
        {"another version", swapped(HandPlist::keyed("\x09"), [](HandPlist& p) { p.header = "bplist15"; }), {},
         u"it is a binary property list of a version that cannot be read"_s},
        // What references expand to is counted whatever encoding their lengths use: a gigabyte here.
        {"100,000 references to one 10 KB string, lengths in 16 bytes",
         HandPlist::keyed(wideArray(100'000), {counted(0x50, 0x14, bigEndian(10'000, 16)) + QByteArray(10'000, 's')}),
         {}, u"its shared values stand for more than 32 MiB"_s},
        {"arrays sharing each level twice, 40 deep, lengths in 16 bytes",
         [] {
             // Object 2 starts as this empty array; the loop pushes it down to index 42 as it
             // inserts forty arrays in front of it.
             HandPlist plist = HandPlist::keyed("\xA0"); // the deepest, empty
             // The array inserted at index level holds two references to level + 1, the next one
             // inserted, so level 41 points at the empty array and 40 doubling levels stand for
             // 2^40 values.
             for (quint64 level = 2; level < 42; ++level)
                 plist.objects.insert(qsizetype(level), counted(0xA0, 0x14, bigEndian(2, 16)) +
                                                            bigEndian(level + 1, 4) + bigEndian(level + 1, 4));
             return plist;
         }(),
         {}, u"it stands for more than 131072 values"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        // bytes() rebuilds the whole file from the case's fields, so fields changed by swapped
        // reach the parser.
        const std::optional<QVariant> value = PlistReader::parse(c.plist.bytes(), &why);
        if (c.refusal.isEmpty()) {
            // why is printed on an unexpected refusal so the failure shows the reader's reason.
            ASSERT_TRUE(value) << why.toStdString();
            EXPECT_EQ(value->toMap().value(u"k"_s), c.value);
        } else {
            EXPECT_FALSE(value);
            EXPECT_EQ(why, c.refusal);
        }
    }
}

// Large arrays and dictionaries, near the bound on values, read whole and in order in each form: fetched
// element by element from the start, as the library's index access does, the array alone would take minutes.
TEST_F(PlistReaderTest, ReadsLargeArraysAndDictionariesInEveryForm)
{
    // Each case has the fixture helper build the same content in binary, XML and text, and the
    // loop checks every form alike.
    struct Case {
        const char* name;
        test::PlistContainer container;
        quint32 values;
    } cases[] = {
        {"array", test::PlistContainer::Array, 120'000},
        {"dictionary", test::PlistContainer::Dictionary, 60'000},
    };
    for (const Case& c : cases) {
        const test::LargePlist forms = test::largePlist(c.container, c.values, 1000);
        // The pairs hold pointers, so the large documents are not copied for the loop.
        for (const auto& [form, bytes] :
             {std::pair{"binary", &forms.binary}, std::pair{"XML", &forms.xml}, std::pair{"text", &forms.text}}) {
            SCOPED_TRACE(std::string(c.name) + " in " + form);
            QString why;
            const std::optional<QVariant> value = PlistReader::parse(*bytes, &why);
            ASSERT_TRUE(value) << why.toStdString();
            const QVariant held = value->toMap().value(u"k"_s);
            if (c.container == test::PlistContainer::Array) {
                const QVariantList list = held.toList();
                // The checks expect element i to hold value i mod 1000: index 100,456 gives value
                // 456, and the last, 119,999, gives value 999.
                ASSERT_EQ(list.size(), c.values);
                EXPECT_EQ(list.first(), QVariant(u"value 0"_s));
                EXPECT_EQ(list.at(100'456), QVariant(u"value 456"_s));
                EXPECT_EQ(list.last(), QVariant(u"value 999"_s));
            } else {
                const QVariantMap map = held.toMap();
                ASSERT_EQ(map.size(), c.values);
                EXPECT_EQ(map.value(u"key 0"_s), QVariant(u"value 0"_s));
                // Keys follow the same rule: key 12456 gives value 456, and key 59999, the last of
                // 60,000, gives value 999.
                EXPECT_EQ(map.value(u"key 12456"_s), QVariant(u"value 456"_s));
                EXPECT_EQ(map.value(u"key 59999"_s), QVariant(u"value 999"_s));
            }
        }
    }
}

namespace {

QByteArray fromHex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// An XML property list of {"k": `value`}, written as given (entities, attributes and DOCTYPE included).
QByteArray xmlDocument(const QByteArray& value, const QByteArray& doctype = {}, const QByteArray& plistAttributes = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "<plist version=\"1.0\"" + plistAttributes +
           "><dict><key>k</key>" + value + "</dict></plist>\n";
}

// `count` attributes a0="1" a1="1"…
QByteArray attributes(int count)
{
    // attributes(8) gives a0 to a7; with version that makes nine attributes on the plist element,
    // which is refused, while attributes(7) makes eight and is read.
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += " a" + QByteArray::number(i) + "=\"1\"";
    return out;
}

// The old text form {k=(1,1,…);} with `ones` elements.
QByteArray textOfOnes(quint64 ones)
{
    // textOfOnes(3) gives {k=(1,1,1,);}, relying on the text form accepting a trailing comma.
    return "{k=(" + QByteArray("1,").repeated(qsizetype(ones)) + ");}";
}

} // namespace

// Every shape of file that could stop the program, make a reader expand it, compare without bound or produce
// more values than a property list holds, each at its smallest: refused with its reason before any parser
// could abort, expand or copy. The bound on values is one for every form: a document of {"k": [...]} is read
// at it and refused one value past it.
TEST_F(PlistReaderTest, WhatCouldAbortExpandOrSwampAReadingIsRefusedWithItsReason)
{
    constexpr quint64 kBound = 131'072; // values: the top dictionary, "k", the array and its elements
    const QString pastTheBound = u"it stands for more than 131072 values"_s;
    const QString nul = u"it holds a string with a NUL character"_s;
    const QString declares = u"it declares entities or attributes of its own"_s;
    // Keeps the value of k but replaces object 1, the key, with the given bytes, so the same
    // checks reach keys as well as values.
    const auto keyedBy = [](const QByteArray& key) {
        HandPlist plist = HandPlist::keyed("\x09");
        plist.objects[1] = key;
        return plist.bytes();
    };
    // kBound − 3 elements plus the top dictionary, k and the array make exactly 131,072 values, so
    // atBound is read, and pastBound, one element more, is refused.
    const test::LargePlist atBound = test::largePlist(test::PlistContainer::Array, kBound - 3, 1000);
    const test::LargePlist pastBound = test::largePlist(test::PlistContainer::Array, kBound - 2, 1000);
    // value and elements default to invalid and -1, so a read case checks only what it gives. In
    // the UTF-16 case, mid(38) drops the 38-character UTF-8 declaration xmlDocument writes,
    // keeping its newline, so only the UTF-16 declaration remains.
    struct Case {
        const char* name;
        QByteArray bytes;
        QString refusal;         // empty: read
        QVariant value = {};     // of "k", when read and given
        qsizetype elements = -1; // of the list "k", when read and given
    } cases[] = {
        // What the library's getters abort on, or would hold otherwise than it is written.
        {"binary: a UTF-16 string holding U+0000 (the library aborted)",
         fromHex("62706c6973743030d10102516b6200000041080b0d0000000000000101000000000000000300000000000000000000000000"
                 "000012"),
         nul},
        {"binary: a UTF-16 key holding U+0000", keyedBy(QByteArray("\x62\x00\x00\x00\x41", 5)), nul},
        {"binary: an ASCII string holding NUL", HandPlist::keyed(QByteArray("\x52\x61\x00", 3)).bytes(), nul},
        {"binary: an ASCII key holding NUL", keyedBy(QByteArray("\x51\x00", 2)), nul},
        {"binary: an ASCII string with a byte past 0x7F", HandPlist::keyed("\x52\x61\xe9").bytes(),
         u"it holds an ASCII string with the byte 0xe9"_s},
        {"binary: a UTF-16 string with a lone lead surrogate",
         HandPlist::keyed(QByteArray("\x62\x00\x41\xd8\x00", 5)).bytes(),
         u"it holds a UTF-16 string with an unpaired surrogate"_s},
        {"binary: a UTF-16 string with a lone trail surrogate", HandPlist::keyed(QByteArray("\x61\xdc\x00", 3)).bytes(),
         u"it holds a UTF-16 string with an unpaired surrogate"_s},
        {"binary: an empty UTF-16 string", HandPlist::keyed("\x60").bytes(),
         u"it holds an empty UTF-16 string, which cannot be read"_s},
        {"binary: a UTF-8 string", HandPlist::keyed("\x71\x61").bytes(),
         u"it holds a value of a kind that cannot be read (marker 0x71)"_s},
        {"binary: a null", HandPlist::keyed(QByteArray(1, '\0')).bytes(),
         u"it holds a value of a kind that cannot be read (marker 0x00)"_s},
        {"binary: a surrogate pair",
         HandPlist::keyed(QByteArray("\x62\xd8\x3d\xde\x00", 5)).bytes(),
         {},
         u"\U0001F600"_s},
        // Expansion: no entity but XML's own, no DTD of its own, in text or attribute values.
        {"XML: an entity declared and referenced",
         xmlDocument("<string>&e;</string>", "<!DOCTYPE plist [<!ENTITY e \"xxxx\">]>\n"), declares},
        {"XML: a declared entity in an attribute value",
         xmlDocument("<string/>", "<!DOCTYPE plist [<!ENTITY e \"1.0\">]>\n", " a=\"&e;\""), declares},
        {"XML: an attribute-list default",
         xmlDocument("<string/>", "<!DOCTYPE plist [<!ATTLIST plist a CDATA \"1\">]>\n"), declares},
        {"XML: an undeclared entity", xmlDocument("<string>&ext;</string>"),
         u"it refers to an entity other than XML's own (&ext;)"_s},
        {"XML: an undeclared entity in an attribute value", xmlDocument("<string/>", {}, " a=\"&ext;\""),
         u"it refers to an entity other than XML's own (&ext;)"_s},
        {"XML: an external DTD, XML's own entities and character references",
         xmlDocument("<string>&lt;&amp;&gt;&apos;&quot;&#65;&#x42;</string>",
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"PropertyList-1.0.dtd\">\n",
                     " a=\"&amp;&#x3e;\""),
         {},
         u"<&>'\"AB"_s},
        {"XML: declared in UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + xmlDocument("<true/>").mid(38),
         u"it is written in an encoding other than UTF-8"_s},
        // Attributes the stream reader would compare pairwise.
        {"XML: 9 attributes on an element", xmlDocument("<true/>", {}, attributes(8)),
         u"an element holds more than 8 attributes"_s},
        {"XML: 8 attributes on an element", xmlDocument("<true/>", {}, attributes(7)), {}, true},
        // One bound on values for every form, a shared binary object counted each time it is copied out.
        {"binary: arrays sharing each level twice, 17 deep", test::nestedArraysPlist(17, 2), {}, {}, -1},
        {"binary: arrays sharing each level twice, 18 deep", test::nestedArraysPlist(18, 2), pastTheBound},
        {"binary: an array at the bound", atBound.binary, {}, {}, qsizetype(kBound - 3)},
        {"binary: an array past the bound", pastBound.binary, pastTheBound},
        {"binary: as many distinct objects past the bound",
         test::largePlist(test::PlistContainer::Array, kBound - 2, kBound - 2).binary, pastTheBound},
        {"XML: an array at the bound", atBound.xml, {}, {}, qsizetype(kBound - 3)},
        {"XML: an array past the bound", pastBound.xml, pastTheBound},
        {"text: an array at the bound", textOfOnes(kBound - 3), {}, {}, qsizetype(kBound - 3)},
        {"text: an array past the bound", textOfOnes(kBound - 2), pastTheBound},
        {"text: nesting past the depth bound", "{k=" + QByteArray(300, '(') + QByteArray(300, ')') + ";}",
         u"it nests deeper than 256 levels"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const std::optional<QVariant> value = PlistReader::parse(c.bytes, &why);
        // A refusal must give no value and exactly the expected reason; continue skips the read
        // checks that follow.
        if (!c.refusal.isEmpty()) {
            EXPECT_FALSE(value);
            EXPECT_EQ(why, c.refusal);
            continue;
        }
        ASSERT_TRUE(value) << why.toStdString();
        // A case that gives neither a value nor an element count only has to be read.
        if (c.value.isValid()) {
            EXPECT_EQ(value->toMap().value(u"k"_s), c.value);
        }
        if (c.elements >= 0) {
            EXPECT_EQ(value->toMap().value(u"k"_s).toList().size(), c.elements);
        }
    }
}
