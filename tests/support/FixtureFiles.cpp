/*
 * Builds fixtures on disk and in memory: files with given content, trees dated at once, a home
 * emptied between cases, and property lists. The plist function converts a QVariantMap through
 * libplist. The other builders assemble binary plists by hand, record each object's offset as they
 * append it, and pass the list to withOffsetTable. Failures go to FixtureFailure and are never
 * returned, so a builder carries on after a failed step.
 */
#include "support/FixtureFiles.h"

#include <cerrno>

#include <sys/stat.h>

#include "support/FixtureFailure.h"
#include <plist/plist.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

// Seconds between 1970-01-01 and the property-list epoch 2001-01-01.
constexpr qint64 kPlistEpochOffset = 978307200;

// Makes a new node for one value, recursing into lists and maps; any type not listed, a QString
// included, is stored as its toString text.
plist_t node(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch();
        // Dates count from the property-list epoch: a time 500 ms after it gives seconds 0 and,
        // below, 500000 microseconds.
        const qint64 seconds = ms / 1000 - kPlistEpochOffset;
        return plist_new_date(int32_t(seconds), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& element : value.toList())
            plist_array_append_item(array, node(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), node(it.value()));
        return dict;
    }
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

} // namespace

void writeContent(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Parent folders are made first; a failed open or a short write is reported and the function
    // returns normally.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        FixtureFailure() << "cannot write " << path.toStdString();
}

void setModifiedTree(const QString& path, const QDateTime& when)
{
    const QFileInfo info(path);
    // A link to a folder is dated as a link and never walked, and the iterator follows no links
    // below.
    if (info.isDir() && !info.isSymLink()) {
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            setModified(it.next(), when);
    }
    // Dating an entry never changes its folder's own time, so the order does not matter.
    setModified(path, when);
}

void resetHome(const QString& home)
{
    const QFileInfoList entries =
        QDir(home).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Hidden entries go too; a link to a folder is removed as a file, which leaves its target
    // intact.
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    // The folders that XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME name, private as a home's are.
    for (const char* folder : {".config", ".local", ".local/share", ".cache"}) {
        const QString path = home + u'/' + QLatin1StringView(folder);
        // mkdir sets mode 0700 (less the umask); .local precedes .local/share because mkdir makes
        // no parents, and an existing folder is not an error.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            FixtureFailure() << "cannot make " << path.toStdString();
    }
}

QDateTime daysAgo(double days)
{
    return QDateTime::currentDateTime().addMSecs(-qint64(days * 86400.0 * 1000.0));
}

QByteArray plist(const QVariantMap& dictionary, PlistForm form)
{
    plist_t root = plist_new_dict();
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        plist_dict_set_item(root, it.key().toUtf8().constData(), node(it.value()));
    char* bytes = nullptr;
    uint32_t length = 0;
    if (form == PlistForm::Binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    // The buffer is freed with the free function that matches its form, then the whole tree is
    // freed with the root.
    QByteArray out(bytes, qsizetype(length));
    form == PlistForm::Binary ? plist_to_bin_free(bytes) : plist_to_xml_free(bytes);
    plist_free(root);
    return out;
}

namespace {

// Writes value's low width bytes, most significant first: 0x0102 at width 4 gives 00 00 01 02.
void appendBigEndian(QByteArray& bytes, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// `objects` followed by the offset table of `offsets` (4 bytes each) and the trailer, the top object the first.
QByteArray withOffsetTable(QByteArray objects, const QList<quint32>& offsets, int referenceWidth)
{
    const quint64 table = quint64(objects.size());
    for (const quint32 offset : offsets)
        appendBigEndian(objects, offset, 4);
    // The 32-byte trailer holds six zero bytes, both widths, then the object count, the top index
    // and the table position as 8-byte numbers.
    objects.append(QByteArray(6, '\0'));
    objects.append(char(4)); // offset width
    objects.append(char(referenceWidth));
    appendBigEndian(objects, quint64(offsets.size()), 8);
    appendBigEndian(objects, 0, 8); // the top object
    appendBigEndian(objects, table, 8);
    return objects;
}

} // namespace

// Four objects need only 1-byte references, so each array entry costs one byte: 1000 references to
// a 1000-byte string make about 2 KB, yet a million bytes once copied.
QByteArray fanOutPlist(quint32 references, quint32 stringBytes, bool utf16)
{
    QByteArray bytes = "bplist00";
    QList<quint32> offsets;
    // A low nibble of 0x0F says the count follows as its own integer object, here always four
    // bytes.
    const auto length = [&](quint8 kind, quint32 count) {
        bytes.append(char(kind | 0x0F));
        bytes.append(char(0x12)); // a four-byte integer
        appendBigEndian(bytes, count, 4);
    };
    offsets.append(quint32(bytes.size())); // 0: the dictionary {1: 2}
    bytes.append("\xD1\x01\x02", 3);
    offsets.append(quint32(bytes.size())); // 1: "k"
    bytes.append("\x51k", 2);
    offsets.append(quint32(bytes.size())); // 2: the array, every reference to 3
    length(0xA0, references);
    bytes.append(QByteArray(qsizetype(references), '\x03'));
    offsets.append(quint32(bytes.size())); // 3: the string
    if (utf16) {
        length(0x60, stringBytes / 2);
        bytes.append(QByteArray("\x4e\x2d").repeated(qsizetype(stringBytes / 2))); // U+4E2D
    } else {
        length(0x50, stringBytes);
        bytes.append(QByteArray(qsizetype(stringBytes), 's'));
    }
    return withOffsetTable(bytes, offsets, 1);
}

// Object i holds references to i + 1; count 3 with two references gives [1, 1], [2, 2], [] and 1 +
// 2 + 4 = 7 values once expanded.
QByteArray nestedArraysPlist(quint32 count, int references, bool cycle)
{
    QByteArray bytes = "bplist00";
    QList<quint32> offsets;
    for (quint32 i = 0; i < count; ++i) {
        offsets.append(quint32(bytes.size()));
        const bool last = i + 1 == count;
        const int held = last && !cycle ? 0 : references;
        // The count lives in the marker's low nibble, so this layout holds only for references
        // below 15.
        bytes.append(char(0xA0 | held));
        for (int r = 0; r < held; ++r)
            appendBigEndian(bytes, last ? 0 : i + 1, 4);
    }
    return withOffsetTable(bytes, offsets, 4);
}

// With depth 3, array 0 holds 1, array 1 holds 2, and array 2 holds every reference to object 3,
// the true value appended last.
QByteArray deepFanOutPlist(quint32 depth, quint32 references)
{
    QByteArray bytes = "bplist00";
    QList<quint32> offsets;
    for (quint32 i = 0; i + 1 < depth; ++i) {
        offsets.append(quint32(bytes.size()));
        bytes.append(char(0xA1));
        appendBigEndian(bytes, i + 1, 4);
    }
    offsets.append(quint32(bytes.size())); // the deepest array, every reference to the last object
    bytes.append(char(0xAF));
    bytes.append(char(0x12)); // a four-byte count
    appendBigEndian(bytes, references, 4);
    for (quint32 r = 0; r < references; ++r)
        appendBigEndian(bytes, depth, 4);
    offsets.append(quint32(bytes.size()));
    bytes.append(char(0x09)); // true
    return withOffsetTable(bytes, offsets, 4);
}

LargePlist largePlist(PlistContainer container, quint32 values, quint32 distinct)
{
    const bool dictionary = container == PlistContainer::Dictionary;
    // distinct must be at least 1, because each text is i % distinct: 5 values with 2 distinct
    // give value 0, 1, 0, 1, 0.
    const auto valueText = [distinct](quint32 i) { return "value " + QByteArray::number(i % distinct); };
    const auto keyText = [](quint32 i) { return "key " + QByteArray::number(i); };
    LargePlist out;

    QByteArray& xml = out.xml;
    QByteArray& text = out.text;
    xml.reserve(qsizetype(values) * (dictionary ? 48 : 28) + 256);
    text.reserve(qsizetype(values) * (dictionary ? 32 : 16) + 64);
    xml.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>k</key>\n");
    xml.append(dictionary ? "<dict>\n" : "<array>\n");
    text.append(dictionary ? "{ k = {\n" : "{ k = (\n");
    for (quint32 i = 0; i < values; ++i) {
        const QByteArray value = valueText(i);
        if (dictionary) {
            const QByteArray key = keyText(i);
            xml.append("<key>").append(key).append("</key>");
            text.append('"').append(key).append("\" = ");
        }
        xml.append("<string>").append(value).append("</string>\n");
        text.append('"').append(value).append(dictionary ? "\";\n" : "\",\n");
    }
    xml.append(dictionary ? "</dict>\n</dict>\n</plist>\n" : "</array>\n</dict>\n</plist>\n");
    text.append(dictionary ? "}; }\n" : "); }\n");

    // Objects: 0 the top dictionary {1: 2}, 1 "k", 2 the container, then its keys, then the distinct strings.
    QByteArray& bytes = out.binary;
    bytes = "bplist00";
    bytes.reserve(qsizetype(values) * 8 + qsizetype(distinct) * 20 + 64);
    const quint64 keys = dictionary ? values : 0;
    const quint64 objects = 3 + keys + distinct;
    // References are 2 bytes while every index fits: 40000 dictionary values with 100 distinct
    // strings make 40103 objects, so 2; 70000 distinct array values make 70003, so 4.
    const int referenceWidth = objects <= 0xFFFF ? 2 : 4;
    QList<quint64> offsets;
    offsets.reserve(qsizetype(objects));
    const auto big = [&bytes](quint64 value, int width) {
        for (int i = width - 1; i >= 0; --i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    };
    const auto string = [&](const QByteArray& ascii) {
        offsets.append(quint64(bytes.size()));
        // Strings under 15 bytes keep their length in the marker, "value 12" giving 0x58; longer
        // ones use 0x5F and a four-byte integer.
        if (ascii.size() < 15) {
            bytes.append(char(0x50 | ascii.size()));
        } else {
            bytes.append(char(0x5F));
            bytes.append(char(0x12)); // a four-byte length
            big(quint64(ascii.size()), 4);
        }
        bytes.append(ascii);
    };
    offsets.append(quint64(bytes.size()));
    bytes.append(char(0xD1));
    big(1, referenceWidth);
    big(2, referenceWidth);
    string("k");
    offsets.append(quint64(bytes.size()));
    // The container always takes an extended four-byte count; a dictionary lists all key
    // references before all value references.
    bytes.append(char(dictionary ? 0xDF : 0xAF));
    bytes.append(char(0x12));
    big(values, 4);
    for (quint32 i = 0; i < keys; ++i)
        big(3 + i, referenceWidth);
    for (quint32 i = 0; i < values; ++i)
        big(3 + keys + i % distinct, referenceWidth);
    // Keys and then distinct strings are written in index order, so each offset matches the
    // reference that names it.
    for (quint32 i = 0; i < keys; ++i)
        string(keyText(i));
    for (quint32 i = 0; i < distinct; ++i)
        string(valueText(i));
    const quint64 table = quint64(bytes.size());
    for (const quint64 offset : offsets)
        big(offset, 4);
    bytes.append(QByteArray(6, '\0'));
    bytes.append(char(4)); // offset width
    bytes.append(char(referenceWidth));
    big(objects, 8);
    big(0, 8); // the top object
    big(table, 8);
    return out;
}

} // namespace quillar::test
