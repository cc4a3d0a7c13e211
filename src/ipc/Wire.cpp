/*
 * Turns protocol messages into length-prefixed byte frames and back, for the helper's stream
 * socket. Reader walks a payload with a bounds check before every read, readValue decodes one
 * tagged value, and decodePayload reads the request id, the kind byte and then values until the
 * payload ends. FrameBuffer gathers stream bytes and cuts out whole payloads; it reads past frames
 * over its cap while keeping their request id, so they can still be answered. Each make* function
 * builds the one value layout of its kind, and the matching parse* function accepts only that
 * layout, through shape().
 */
#include "ipc/Wire.h"

#include <bit>
#include <cstring>
#include <tuple>
#include <utility>

#include <QtEndian>

using namespace Qt::StringLiterals;

namespace quillar::ipc {

namespace {

// One of these bytes precedes every value in a payload; readValue rejects any other byte as an
// unknown value type.
enum Tag : quint8 {
    TagString = 0x01,
    TagList = 0x02,
    TagInt32 = 0x03,
    TagInt64 = 0x04,
    TagDouble = 0x05,
};

// Writes v as four big-endian bytes; putU64 does the same with eight.
void putU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void putU64(QByteArray& out, quint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    out.append(b, 8);
}

// The prefix counts UTF-8 bytes, not characters: "é" is written as prefix 2 followed by two bytes.
void putStringBytes(QByteArray& out, const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    putU32(out, quint32(utf8.size()));
    out.append(utf8);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes)
{
    // Example: C0 80 decodes to code point 0, which is below its minimum of 0x80, so this overlong
    // form is rejected.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // end - p includes the lead byte, so a sequence needs more than `extra` bytes. A lone E2
        // at the end gives 1 <= 2 and is rejected as truncated.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 decodes to 0x110000; both are
        // refused.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

// A cursor over a borrowed view, so the bytes must outlive the reader. A failed read returns false
// and never reads past the end.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    bool atEnd() const { return m_pos == m_data.size(); }
    qsizetype remaining() const { return m_data.size() - m_pos; }

    bool u8(quint8* v)
    {
        if (remaining() < 1)
            return false;
        *v = quint8(m_data[m_pos++]);
        return true;
    }
    bool u32(quint32* v)
    {
        if (remaining() < 4)
            return false;
        *v = qFromBigEndian<quint32>(m_data.data() + m_pos);
        m_pos += 4;
        return true;
    }
    bool u64(quint64* v)
    {
        if (remaining() < 8)
            return false;
        *v = qFromBigEndian<quint64>(m_data.data() + m_pos);
        m_pos += 8;
        return true;
    }
    bool string(QString* s, QString* error)
    {
        quint32 size = 0;
        // The length check comes before sliced(), so a claimed size larger than what is left fails
        // without reading out of range.
        if (!u32(&size) || remaining() < qsizetype(size)) {
            *error = u"truncated string"_s;
            return false;
        }
        const QByteArrayView bytes = m_data.sliced(m_pos, size);
        m_pos += size;
        // A single 0x00 byte is valid UTF-8, so NUL is refused separately here.
        if (bytes.contains('\0')) {
            *error = u"string holds a NUL character"_s;
            return false;
        }
        if (!isValidUtf8(bytes)) {
            *error = u"string is not valid UTF-8"_s;
            return false;
        }
        *s = QString::fromUtf8(bytes);
        return true;
    }

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

// Reads one tag byte and then that type's body. On any failure it sets *error and returns false,
// leaving *value unspecified.
bool readValue(Reader& r, Value* value, QString* error)
{
    quint8 tag = 0;
    if (!r.u8(&tag)) {
        *error = u"truncated value"_s;
        return false;
    }
    switch (tag) {
    case TagString: {
        QString s;
        if (!r.string(&s, error))
            return false;
        *value = std::move(s);
        return true;
    }
    case TagList: {
        quint32 count = 0;
        // Each element takes at least its four-byte length: a count beyond that is a lie.
        if (!r.u32(&count) || qsizetype(count) > r.remaining() / 4) {
            *error = u"truncated list"_s;
            return false;
        }
        // This runs after the truncation test, so a short list with an oversized count is reported
        // as truncated.
        if (count > maxListCount) {
            *error = u"list of more than %1 strings"_s.arg(maxListCount);
            return false;
        }
        QStringList list;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            QString s;
            if (!r.string(&s, error))
                return false;
            list.append(std::move(s));
        }
        *value = std::move(list);
        return true;
    }
    case TagInt32: {
        quint32 v = 0;
        if (!r.u32(&v)) {
            *error = u"truncated number"_s;
            return false;
        }
        *value = qint32(v);
        return true;
    }
    case TagInt64: {
        quint64 v = 0;
        if (!r.u64(&v)) {
            *error = u"truncated number"_s;
            return false;
        }
        *value = qint64(v);
        return true;
    }
    case TagDouble: {
        quint64 v = 0;
        if (!r.u64(&v)) {
            *error = u"truncated number"_s;
            return false;
        }
        *value = std::bit_cast<double>(v);
        return true;
    }
    default:
        *error = u"unknown value type %1"_s.arg(tag);
        return false;
    }
}

bool isKnownKind(quint8 kind)
{
    // Casting first lets the switch list the enumerators; any other byte, such as 0x04, falls
    // through and counts as unknown.
    switch (MessageKind(kind)) {
    case MessageKind::VersionRequest:
    case MessageKind::RunRequest:
    case MessageKind::RemoveItemsRequest:
    case MessageKind::Hello:
    case MessageKind::Goodbye:
    case MessageKind::VersionReply:
    case MessageKind::RunReply:
    case MessageKind::RemoveItemsReply:
    case MessageKind::Error:
        return true;
    }
    return false;
}

template <typename... Types, size_t... I>
std::optional<std::tuple<Types...>> shapeAt(const Message& m, std::index_sequence<I...>)
{
    // The fold tests every position before any std::get runs, so get never meets the wrong
    // alternative.
    if (!(std::holds_alternative<Types>(m.values[qsizetype(I)]) && ...))
        return std::nullopt;
    return std::tuple<Types...>{std::get<Types>(m.values[qsizetype(I)])...};
}

// The values of m when it has the given kind and exactly these value types, in order.
template <typename... Types> std::optional<std::tuple<Types...>> shape(const Message& m, MessageKind kind)
{
    // Checking the count first keeps values[I] in range for shapeAt.
    if (m.kind != kind || m.values.size() != qsizetype(sizeof...(Types)))
        return std::nullopt;
    return shapeAt<Types...>(m, std::index_sequence_for<Types...>{});
}

} // namespace

// The payload is built first so that its size is known for the prefix. A VersionRequest encodes as
// 00 00 00 05, then the id's four bytes, then 01.
QByteArray encodeFrame(const Message& message)
{
    QByteArray payload;
    putU32(payload, message.id);
    payload.append(char(message.kind));
    for (const Value& value : message.values) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    payload.append(char(TagString));
                    putStringBytes(payload, v);
                } else if constexpr (std::is_same_v<T, QStringList>) {
                    payload.append(char(TagList));
                    // Unlike top-level values, list elements carry no tag byte, only their own
                    // length prefix, which matches readValue's TagList branch.
                    putU32(payload, quint32(v.size()));
                    for (const QString& s : v)
                        putStringBytes(payload, s);
                } else if constexpr (std::is_same_v<T, qint32>) {
                    payload.append(char(TagInt32));
                    putU32(payload, quint32(v));
                } else if constexpr (std::is_same_v<T, qint64>) {
                    payload.append(char(TagInt64));
                    putU64(payload, quint64(v));
                } else {
                    payload.append(char(TagDouble));
                    putU64(payload, std::bit_cast<quint64>(v));
                }
            },
            value);
    }
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    putU32(frame, quint32(payload.size()));
    frame.append(payload);
    return frame;
}

std::optional<Message> decodePayload(QByteArrayView payload, QString* error, std::optional<quint32>* idIfKnown)
{
    Reader r(payload);
    Message m;
    quint8 kind = 0;
    // The id is stored before the kind is checked, so a caller can send an Error with the right id
    // even for an unknown kind.
    if (!r.u32(&m.id)) {
        *error = u"frame too short"_s;
        return std::nullopt;
    }
    if (idIfKnown)
        *idIfKnown = m.id;
    if (!r.u8(&kind)) {
        *error = u"frame too short"_s;
        return std::nullopt;
    }
    if (!isKnownKind(kind)) {
        *error = u"unknown message kind %1"_s.arg(kind);
        return std::nullopt;
    }
    m.kind = MessageKind(kind);
    // No value count is sent: values are read until the payload is used up exactly, and shape
    // checks are left to the parse* functions.
    while (!r.atEnd()) {
        Value value;
        if (!readValue(r, &value, error))
            return std::nullopt;
        m.values.append(std::move(value));
    }
    return m;
}

void FrameBuffer::append(const char* data, qsizetype size)
{
    m_buffer.append(data, size);
}

// Example with a 128 KiB cap: a prefix of 200000 is removed, then the frame is skipped. Its first
// four bytes give the id without being consumed. Bytes are then dropped as they arrive until
// 200000 are gone. Oversized is returned once, and normal parsing resumes.
FrameBuffer::Status FrameBuffer::next(QByteArray* payload)
{
    if (m_skipping) {
        // When the skipped frame is shorter than four bytes there is no id to read, and
        // oversizedId() stays 0.
        if (!m_skipIdKnown && m_skipLeft >= 4 && m_buffer.size() >= 4) {
            m_oversizedId = qFromBigEndian<quint32>(m_buffer.constData());
            m_skipIdKnown = true;
        }
        if (!m_skipIdKnown && m_skipLeft >= 4)
            return Status::NeedMore;
        // Only bytes that are already buffered are dropped; anything past m_skipLeft belongs to
        // the next frame and is kept.
        const qint64 dropped = std::min<qint64>(m_skipLeft, m_buffer.size());
        m_buffer.remove(0, qsizetype(dropped));
        m_skipLeft -= dropped;
        if (m_skipLeft > 0)
            return Status::NeedMore;
        m_skipping = false;
        return Status::Oversized;
    }
    if (m_buffer.size() < 4)
        return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > m_max) {
        // Read past it, so that the request still gets its answer and the stream goes on.
        m_buffer.remove(0, 4);
        m_skipping = true;
        m_skipLeft = length;
        m_skipIdKnown = false;
        m_oversizedId = 0;
        // This recursion goes one level deep, because m_skipping is now true and the call takes
        // the skipping branch.
        return next(payload);
    }
    // Nothing is consumed for a partial frame, so a later call after append() sees the same prefix
    // again.
    if (m_buffer.size() - 4 < qsizetype(length))
        return Status::NeedMore;
    *payload = m_buffer.mid(4, length);
    m_buffer.remove(0, 4 + qsizetype(length));
    return Status::Ready;
}

Message makeHello(const QString& version)
{
    // Hello and Goodbye use id 0 because they answer no request.
    return {0, MessageKind::Hello, {version}};
}

Message makeGoodbye(const QString& reason)
{
    return {0, MessageKind::Goodbye, {reason}};
}

Message makeVersionRequest(quint32 id)
{
    return {id, MessageKind::VersionRequest, {}};
}

Message makeRunRequest(quint32 id, const RunRequest& request)
{
    // The order must match parseRunRequest's shape<QString, QStringList, double>; changing one
    // without the other makes every run request malformed.
    return {id, MessageKind::RunRequest, {request.executable, request.arguments, request.timeout}};
}

Message makeRemoveItemsRequest(quint32 id, const QStringList& paths)
{
    return {id, MessageKind::RemoveItemsRequest, {paths}};
}

Message makeVersionReply(quint32 id, const QString& version)
{
    return {id, MessageKind::VersionReply, {version}};
}

Message makeRunReply(quint32 id, const QuillarHelperProtocol::RunReply& reply)
{
    // The field types choose the variant alternative, and with it the tag: the qint32 fields
    // encode as TagInt32, and the qint64 counts in makeRemoveItemsReply encode as TagInt64.
    return {id, MessageKind::RunReply, {reply.exitCode, reply.standardOutput, reply.standardError, reply.signal}};
}

Message makeRemoveItemsReply(quint32 id, const QuillarHelperProtocol::RemoveReply& reply)
{
    return {id, MessageKind::RemoveItemsReply, {reply.removed, reply.freed, reply.errors}};
}

Message makeError(quint32 id, const QString& message)
{
    return {id, MessageKind::Error, {message}};
}

std::optional<QString> parseHello(const Message& m)
{
    if (auto v = shape<QString>(m, MessageKind::Hello))
        return std::get<0>(*v);
    return std::nullopt;
}

std::optional<QString> parseGoodbye(const Message& m)
{
    if (auto v = shape<QString>(m, MessageKind::Goodbye))
        return std::get<0>(*v);
    return std::nullopt;
}

bool parseVersionRequest(const Message& m)
{
    // Accepts a VersionRequest only when it carries no values at all.
    return shape<>(m, MessageKind::VersionRequest).has_value();
}

std::optional<RunRequest> parseRunRequest(const Message& m)
{
    if (auto v = shape<QString, QStringList, double>(m, MessageKind::RunRequest))
        return RunRequest{std::get<0>(*v), std::get<1>(*v), std::get<2>(*v)};
    return std::nullopt;
}

std::optional<QStringList> parseRemoveItemsRequest(const Message& m)
{
    if (auto v = shape<QStringList>(m, MessageKind::RemoveItemsRequest))
        return std::get<0>(*v);
    return std::nullopt;
}

std::optional<QString> parseVersionReply(const Message& m)
{
    if (auto v = shape<QString>(m, MessageKind::VersionReply))
        return std::get<0>(*v);
    return std::nullopt;
}

std::optional<QuillarHelperProtocol::RunReply> parseRunReply(const Message& m)
{
    if (auto v = shape<qint32, QString, QString, qint32>(m, MessageKind::RunReply))
        return QuillarHelperProtocol::RunReply{std::get<0>(*v), std::get<1>(*v), std::get<2>(*v), std::get<3>(*v)};
    return std::nullopt;
}

std::optional<QuillarHelperProtocol::RemoveReply> parseRemoveItemsReply(const Message& m)
{
    if (auto v = shape<qint64, qint64, QStringList>(m, MessageKind::RemoveItemsReply))
        return QuillarHelperProtocol::RemoveReply{std::get<0>(*v), std::get<1>(*v), std::get<2>(*v)};
    return std::nullopt;
}

std::optional<QString> parseError(const Message& m)
{
    if (auto v = shape<QString>(m, MessageKind::Error))
        return std::get<0>(*v);
    return std::nullopt;
}

} // namespace quillar::ipc
