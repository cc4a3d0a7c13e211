#pragma once

#include <optional>
#include <variant>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "ipc/QuillarHelperProtocol.h"

namespace quillar::ipc {

// The helper's wire format over a Unix stream socket.
//
// frame   = length:u32 payload            (big-endian; length counts the payload only)
// payload = requestId:u32 kind:u8 value*
// value   = 0x01 string | 0x02 list | 0x03 int32 | 0x04 int64 | 0x05 double
// string  = byteCount:u32 UTF-8 bytes     (valid UTF-8, no NUL)
// list    = count:u32 (byteCount:u32 UTF-8 bytes)*
// int32, int64 = two's complement, big-endian; double = IEEE 754 binary64, big-endian
//
// Each message kind has one exact shape (see the make/parse functions); anything else is malformed.
// The helper greets an accepted client with a Hello (request id 0) before it reads anything, and
// answers every request frame with exactly one reply carrying the request's id: the matching reply,
// or an Error when the request was malformed or over a limit (a frame over the cap is read past and
// answered too). A connection left idle is ended by the helper with a Goodbye (id 0), after which
// it reads nothing more: a request the client sent meanwhile was never run and may be sent again.

// The largest payload a request may carry, and a reply. Replies may be larger: a removal of many
// paths answers with one error line per path. The request cap and the list cap bound what one
// connection makes the helper hold (about 1 MB at worst, lists of empty strings included); the
// client splits a long removal into several requests.
inline constexpr quint32 maxRequestPayload = 128u * 1024;
inline constexpr quint32 maxReplyPayload = 64u * 1024 * 1024;
// The most strings one list may hold.
inline constexpr quint32 maxListCount = 4096;

enum class MessageKind : quint8 {
    VersionRequest = 0x01,     // ()
    RunRequest = 0x02,         // (string executable, list arguments, double timeout)
    RemoveItemsRequest = 0x03, // (list paths)
    Hello = 0x40,              // (string protocol version)
    Goodbye = 0x41,            // (string reason)
    VersionReply = 0x81,       // (string version)
    RunReply = 0x82,           // (int32 exit code, string stdout, string stderr, int32 signal)
    RemoveItemsReply = 0x83,   // (int64 removed, int64 freed, list errors)
    Error = 0xEE,              // (string message)
};

using Value = std::variant<QString, QStringList, qint32, qint64, double>;

struct Message {
    quint32 id = 0;
    MessageKind kind = MessageKind::Error;
    QList<Value> values;
};

// The whole frame: length prefix and payload.
QByteArray encodeFrame(const Message& message);

// Decodes one payload (without its length prefix). On failure returns nothing and, when the payload
// was long enough to carry one, sets *idIfKnown to its request id.
std::optional<Message> decodePayload(QByteArrayView payload, QString* error,
                                     std::optional<quint32>* idIfKnown = nullptr);

// Collects bytes from a stream and cuts them into payloads.
class FrameBuffer {
public:
    enum class Status {
        NeedMore,
        Ready,
        Oversized, // a whole frame over the cap was read past; oversizedId() tells its request id
    };

    explicit FrameBuffer(quint32 maxPayload) : m_max(maxPayload) {}
    void append(const char* data, qsizetype size);
    Status next(QByteArray* payload);
    // Part of a frame is buffered, or a frame over the cap is being read past.
    bool midFrame() const { return !m_buffer.isEmpty() || m_skipLeft > 0; }
    // The request id of the last frame over the cap (0 when it was too short to carry one).
    quint32 oversizedId() const { return m_oversizedId; }

private:
    QByteArray m_buffer;
    quint32 m_max;
    // A frame over the cap is dropped as it arrives, never held.
    qint64 m_skipLeft = 0;
    bool m_skipping = false;
    bool m_skipIdKnown = false;
    quint32 m_oversizedId = 0;
};

// Typed messages: each make* builds the one shape of its kind; each parse* accepts only that shape.
struct RunRequest {
    QString executable;
    QStringList arguments;
    double timeout = 0;
};

Message makeHello(const QString& version);
Message makeGoodbye(const QString& reason);
Message makeVersionRequest(quint32 id);
Message makeRunRequest(quint32 id, const RunRequest& request);
Message makeRemoveItemsRequest(quint32 id, const QStringList& paths);
Message makeVersionReply(quint32 id, const QString& version);
Message makeRunReply(quint32 id, const QuillarHelperProtocol::RunReply& reply);
Message makeRemoveItemsReply(quint32 id, const QuillarHelperProtocol::RemoveReply& reply);
Message makeError(quint32 id, const QString& message);

std::optional<QString> parseHello(const Message& m);
std::optional<QString> parseGoodbye(const Message& m);
bool parseVersionRequest(const Message& m);
std::optional<RunRequest> parseRunRequest(const Message& m);
std::optional<QStringList> parseRemoveItemsRequest(const Message& m);
std::optional<QString> parseVersionReply(const Message& m);
std::optional<QuillarHelperProtocol::RunReply> parseRunReply(const Message& m);
std::optional<QuillarHelperProtocol::RemoveReply> parseRemoveItemsReply(const Message& m);
std::optional<QString> parseError(const Message& m);

} // namespace quillar::ipc
