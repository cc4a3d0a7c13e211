#include "platform/BinaryPlistCheck.h"

#include <algorithm>
#include <vector>

#include "platform/PlistLimits.h"

using namespace Qt::StringLiterals;

namespace quillar::BinaryPlistCheck {

namespace {

using PlistLimits::kMaxDepth;
using PlistLimits::kMaxExpandedBytes;
using PlistLimits::kMaxValues;

constexpr qsizetype kHeader = 8;
constexpr qsizetype kTrailer = 32;

// A container's references (where they start and how many there are: a dictionary's keys and values) and
// the bytes the object itself takes, its marker and length included.
struct Object {
    qsizetype firstReference = 0;
    quint64 references = 0;
    quint64 ownBytes = 1;
};

class Check {
public:
    explicit Check(const QByteArray& plist) : m_plist(plist) {}

    std::optional<QString> run()
    {
        const qsizetype size = m_plist.size();
        if (size < kHeader + kTrailer)
            return u"it is cut short"_s;
        if (!m_plist.startsWith("bplist00"))
            return u"it is a binary property list of a version that cannot be read"_s;
        const qsizetype trailer = size - kTrailer;
        m_offsetWidth = quint8(m_plist[trailer + 6]);
        m_referenceWidth = quint8(m_plist[trailer + 7]);
        const std::optional<quint64> objects = number(trailer + 8, 8, size);
        const std::optional<quint64> top = number(trailer + 16, 8, size);
        const std::optional<quint64> table = number(trailer + 24, 8, size);
        if (m_offsetWidth < 1 || m_offsetWidth > 8 || m_referenceWidth < 1 || m_referenceWidth > 8 || !objects ||
            !top || !table || *objects == 0 || *top >= *objects || *table < quint64(kHeader) ||
            *table > quint64(trailer) || *objects > quint64(trailer - qsizetype(*table)) / quint64(m_offsetWidth))
            return u"its trailer is damaged"_s;
        // Each object in the table is a value: a table listing more than the bound is refused before anything
        // is allocated for it.
        if (*objects > kMaxValues)
            return tooManyValues();
        m_objects = *objects;
        m_table = qsizetype(*table);
        return walk(*top);
    }

private:
    static QString tooManyValues() { return u"it stands for more than %1 values"_s.arg(kMaxValues); }

    // The unsigned big-endian integer of `width` bytes (1 to 16) at `at`, read exactly: nothing when it does
    // not lie wholly before `end` or has bits set past the 64th.
    std::optional<quint64> number(qsizetype at, qsizetype width, qsizetype end) const
    {
        if (width < 1 || width > 16 || at < 0 || at > end - width)
            return std::nullopt;
        quint64 value = 0;
        for (qsizetype i = 0; i < width; ++i) {
            if (i < width - 8 && m_plist[at + i] != '\0')
                return std::nullopt;
            value = (value << 8) | quint8(m_plist[at + i]);
        }
        return value;
    }

    bool fail(const QString& why)
    {
        m_why = why;
        return false;
    }

    // Where an object starts, between the header and the offset table.
    std::optional<qsizetype> offsetOf(quint64 object)
    {
        const std::optional<quint64> offset =
            number(m_table + qsizetype(object) * m_offsetWidth, m_offsetWidth, m_table + qsizetype(m_objects) * m_offsetWidth);
        if (!offset || *offset < quint64(kHeader) || *offset >= quint64(m_table)) {
            fail(u"it places an object outside its objects"_s);
            return std::nullopt;
        }
        return qsizetype(*offset);
    }

    // An integer object (marker 0x1N, 2^N bytes, N at most 4) at `at`: its width, checked to lie before the
    // offset table; nothing when the marker is not one. A 16-byte integer must hold a 64-bit value: the
    // parser keeps only its low 8 bytes.
    std::optional<qsizetype> integerWidth(qsizetype at)
    {
        const quint8 marker = quint8(m_plist[at]);
        if ((marker >> 4) != 0x1) {
            fail(u"it holds an unknown marker 0x%1"_s.arg(marker, 2, 16, QChar(u'0')));
            return std::nullopt;
        }
        if ((marker & 0x0F) > 4) {
            fail(u"it holds an integer of %1 bytes"_s.arg(quint64(1) << (marker & 0x0F)));
            return std::nullopt;
        }
        const qsizetype width = qsizetype(1) << (marker & 0x0F);
        if (width > m_table - at - 1) {
            fail(u"it holds a value that reaches past its objects"_s);
            return std::nullopt;
        }
        return width;
    }

    // A length that follows a marker whose low nibble is 0xF: an integer object of any width; nothing when it
    // cannot be read exactly.
    std::optional<quint64> lengthAt(qsizetype at)
    {
        if (at >= m_table) {
            fail(u"it holds a value that reaches past its objects"_s);
            return std::nullopt;
        }
        if ((quint8(m_plist[at]) >> 4) != 0x1) {
            fail(u"it gives a length that is not an integer"_s);
            return std::nullopt;
        }
        const std::optional<qsizetype> width = integerWidth(at);
        if (!width)
            return std::nullopt;
        const std::optional<quint64> length = number(at + 1, *width, m_table);
        if (!length)
            fail(u"it gives a length that does not fit in 64 bits"_s);
        return length;
    }

    // Whether the parser holds a string (or a dictionary's key) as it is written: it cuts an ASCII string at its
    // first NUL and keeps bytes past 0x7F as they are, drops an unpaired surrogate from a UTF-16 string, reads
    // no empty UTF-16 string, and its getters abort on a string that holds a NUL.
    bool textReadable(bool utf16, qsizetype first, quint64 length)
    {
        const auto at = [&](quint64 i) { return quint8(m_plist[first + qsizetype(i)]); };
        if (!utf16) {
            for (quint64 i = 0; i < length; ++i) {
                if (at(i) == 0)
                    return fail(u"it holds a string with a NUL character"_s);
                if (at(i) > 0x7F)
                    return fail(u"it holds an ASCII string with the byte 0x%1"_s.arg(at(i), 2, 16, QChar(u'0')));
            }
            return true;
        }
        if (length == 0)
            return fail(u"it holds an empty UTF-16 string, which cannot be read"_s);
        bool lead = false; // the unit before was a lead surrogate
        for (quint64 i = 0; i < length; ++i) {
            const quint16 unit = quint16(at(2 * i) << 8 | at(2 * i + 1));
            if (unit == 0)
                return fail(u"it holds a string with a NUL character"_s);
            const bool isLead = unit >= 0xD800 && unit <= 0xDBFF;
            const bool isTrail = unit >= 0xDC00 && unit <= 0xDFFF;
            if ((lead && !isTrail) || (!lead && isTrail))
                return fail(u"it holds a UTF-16 string with an unpaired surrogate"_s);
            lead = isLead;
        }
        if (lead)
            return fail(u"it holds a UTF-16 string with an unpaired surrogate"_s);
        return true;
    }

    std::optional<Object> objectAt(qsizetype at)
    {
        const quint8 marker = quint8(m_plist[at]);
        const int kind = marker >> 4;
        const int low = marker & 0x0F;
        const auto unknown = [&]() -> std::optional<Object> {
            fail(u"it holds an unknown marker 0x%1"_s.arg(marker, 2, 16, QChar(u'0')));
            return std::nullopt;
        };
        // Kinds the form has and the parser does not read.
        const auto unread = [&]() -> std::optional<Object> {
            fail(u"it holds a value of a kind that cannot be read (marker 0x%1)"_s.arg(marker, 2, 16, QChar(u'0')));
            return std::nullopt;
        };
        // A scalar of `width` bytes after its marker.
        const auto scalar = [&](qsizetype width) -> std::optional<Object> {
            if (width > m_table - at - 1) {
                fail(u"it holds a value that reaches past its objects"_s);
                return std::nullopt;
            }
            return Object{0, 0, quint64(1 + width)};
        };
        switch (kind) {
        case 0x0: // false, true; the parser reads no null and no fill
            if (low == 0x0 || low == 0xF)
                return unread();
            if (low != 0x8 && low != 0x9)
                return unknown();
            return Object{};
        case 0x1: { // integer
            const std::optional<qsizetype> width = integerWidth(at);
            if (!width)
                return std::nullopt;
            if (*width == 16) {
                // Sign-extended to 128 bits from 64, or the parser would read another number.
                const char high = (quint8(m_plist[at + 9]) & 0x80) ? '\xff' : '\0';
                for (qsizetype i = 1; i <= 8; ++i) {
                    if (m_plist[at + i] != high) {
                        fail(u"it holds an integer that does not fit in 64 bits"_s);
                        return std::nullopt;
                    }
                }
            }
            return Object{0, 0, quint64(1 + *width)};
        }
        case 0x2: // real: 4 or 8 bytes
            if (low != 2 && low != 3) {
                fail(u"it holds a real number of %1 bytes"_s.arg(quint64(1) << low));
                return std::nullopt;
            }
            return scalar(qsizetype(1) << low);
        case 0x3: // date: an 8-byte real
            if (low != 3)
                return unknown();
            return scalar(8);
        case 0x8: { // UID: low + 1 bytes
            const std::optional<Object> uid = scalar(low + 1);
            if (uid && !number(at + 1, low + 1, m_table)) {
                fail(u"it holds an integer that does not fit in 64 bits"_s);
                return std::nullopt;
            }
            return uid;
        }
        case 0x7: // UTF-8 string
        case 0xB: // ordered set
            return unread();
        case 0x4: // data
        case 0x5: // ASCII string
        case 0x6: // UTF-16 string
        case 0xA: // array
        case 0xC: // set
        case 0xD: // dictionary: keys, then values
            break;
        default:
            return unknown();
        }
        // The length is in the marker, or in an integer object after it.
        quint64 length = quint64(low);
        qsizetype first = at + 1;
        if (low == 0xF) {
            const std::optional<quint64> counted = lengthAt(first);
            if (!counted)
                return std::nullopt;
            length = *counted;
            first += 1 + (qsizetype(1) << (quint8(m_plist[first]) & 0x0F));
        }
        const bool container = kind >= 0xA;
        const quint64 unit = kind == 0x6 ? 2 : container ? quint64(m_referenceWidth) * (kind == 0xD ? 2 : 1) : 1;
        if (length > quint64(m_table - first) / unit) {
            fail(u"it gives a length that reaches past its objects"_s);
            return std::nullopt;
        }
        if ((kind == 0x5 || kind == 0x6) && !textReadable(kind == 0x6, first, length))
            return std::nullopt;
        const quint64 ownBytes = quint64(first - at) + length * unit;
        if (!container)
            return Object{0, 0, ownBytes};
        return Object{first, kind == 0xD ? 2 * length : length, ownBytes};
    }

    std::optional<QString> walk(quint64 top)
    {
        // Each reachable object is worked out once, without recursion: shared objects cost one visit however
        // often they are referred to, and a walk deeper than kMaxDepth (a chain, or a cycle) stops there.
        enum class Seen : quint8 { No, OnPath, Done };
        std::vector<Seen> seen(m_objects, Seen::No);
        std::vector<quint16> height(m_objects, 0);
        // How many values, and how many bytes in the file's own encoding, each object stands for once every
        // reference is copied out, as the parser copies them; held just past their bounds, never overflowing.
        std::vector<quint32> values(m_objects, 1);
        std::vector<quint32> bytes(m_objects, 0);
        const auto add = [](quint32& to, quint64 more, quint64 bound) {
            to = quint32(std::min(quint64(to) + more, bound + 1));
        };
        struct Frame {
            quint64 object;
            Object held;
            quint64 next = 0;
        };
        std::vector<Frame> path;
        const auto enter = [&](quint64 object) -> bool {
            const std::optional<qsizetype> at = offsetOf(object);
            if (!at)
                return false;
            const std::optional<Object> held = objectAt(*at);
            if (!held)
                return false;
            seen[object] = Seen::OnPath;
            bytes[object] = quint32(std::min(held->ownBytes, kMaxExpandedBytes + 1));
            path.push_back({object, *held});
            return true;
        };
        const auto counted = [&](quint64 parent, quint64 child) {
            height[parent] = std::max<quint16>(height[parent], quint16(height[child] + 1));
            add(values[parent], values[child], kMaxValues);
            add(bytes[parent], bytes[child], kMaxExpandedBytes);
        };
        const QString tooDeep = u"it nests deeper than %1 levels"_s.arg(kMaxDepth);
        if (!enter(top))
            return m_why;
        while (!path.empty()) {
            if (int(path.size()) > kMaxDepth)
                return tooDeep;
            Frame& frame = path.back();
            if (frame.next == frame.held.references) {
                seen[frame.object] = Seen::Done;
                const quint64 done = frame.object;
                path.pop_back();
                if (!path.empty())
                    counted(path.back().object, done);
                continue;
            }
            const std::optional<quint64> child =
                number(frame.held.firstReference + qsizetype(frame.next) * m_referenceWidth, m_referenceWidth, m_table);
            ++frame.next;
            if (!child || *child >= m_objects)
                return u"it refers to an object that is not there"_s;
            if (seen[*child] == Seen::OnPath)
                return tooDeep; // a cycle nests without end
            if (seen[*child] == Seen::Done) {
                counted(frame.object, *child);
                continue;
            }
            if (!enter(*child))
                return m_why;
        }
        if (height[top] > kMaxDepth)
            return tooDeep;
        if (values[top] > kMaxValues)
            return tooManyValues();
        if (bytes[top] > kMaxExpandedBytes)
            return u"its shared values stand for more than %1 MiB"_s.arg(kMaxExpandedBytes >> 20);
        return std::nullopt;
    }

    const QByteArray& m_plist;
    qsizetype m_offsetWidth = 0;
    qsizetype m_referenceWidth = 0;
    quint64 m_objects = 0;
    qsizetype m_table = 0;
    QString m_why;
};

} // namespace

std::optional<QString> refusal(const QByteArray& plist)
{
    return Check(plist).run();
}

} // namespace quillar::BinaryPlistCheck
