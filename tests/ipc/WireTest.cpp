#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>

#include <QtEndian>

#include "ipc/Wire.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::ipc;

namespace {

QByteArray payloadOf(const Message& m)
{
    return encodeFrame(m).mid(4);
}

std::optional<Message> decode(const QByteArray& payload, QString* error = nullptr)
{
    QString ignored;
    return decodePayload(payload, error ? error : &ignored);
}

QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

} // namespace

TEST(Wire, EveryMessageSurvivesARoundTrip)
{
    const QuillarHelperProtocol::RunReply run{-9, u"out \u00e9\n"_s, u"err"_s};
    const QuillarHelperProtocol::RemoveReply removal{
        3, std::numeric_limits<qint64>::max(), {u"a: No such file"_s, u""_s}};
    const RunRequest request{u"/usr/sbin/purge"_s, {u""_s, u"x y"_s, u"\U0001F600"_s}, 12.5};

    auto check = [](const Message& m) {
        const QByteArray frame = encodeFrame(m);
        EXPECT_EQ(qFromBigEndian<quint32>(frame.constData()), quint32(frame.size() - 4));
        return decode(frame.mid(4)).value();
    };

    EXPECT_EQ(parseHello(check(makeHello(u"1.1.0"_s))), u"1.1.0"_s);
    const Message version = check(makeVersionRequest(7));
    EXPECT_EQ(version.id, 7u);
    EXPECT_TRUE(parseVersionRequest(version));
    const auto runRequest = parseRunRequest(check(makeRunRequest(0xFFFFFFFF, request)));
    ASSERT_TRUE(runRequest);
    EXPECT_EQ(runRequest->executable, request.executable);
    EXPECT_EQ(runRequest->arguments, request.arguments);
    EXPECT_EQ(runRequest->timeout, 12.5);
    EXPECT_EQ(parseRemoveItemsRequest(check(makeRemoveItemsRequest(1, {u"/tmp/a"_s, u"/tmp/b"_s}))),
              (QStringList{u"/tmp/a"_s, u"/tmp/b"_s}));
    EXPECT_EQ(parseRemoveItemsRequest(check(makeRemoveItemsRequest(1, {}))), QStringList());
    EXPECT_EQ(parseVersionReply(check(makeVersionReply(2, u"1.1.0"_s))), u"1.1.0"_s);
    EXPECT_EQ(parseRunReply(check(makeRunReply(3, run))), run);
    EXPECT_EQ(parseRemoveItemsReply(check(makeRemoveItemsReply(4, removal))), removal);
    EXPECT_EQ(parseError(check(makeError(5, u"bad"_s))), u"bad"_s);

    // Time-outs that are not numbers cross unchanged: the helper decides what they mean.
    const auto nan = parseRunRequest(check(makeRunRequest(1, {u"/x"_s, {}, std::nan("")})));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->timeout));
    const auto inf = parseRunRequest(check(makeRunRequest(1, {u"/x"_s, {}, -INFINITY})));
    EXPECT_EQ(inf->timeout, -INFINITY);
}

// A command a signal ended crosses as that signal, never as an exit code of the same number; a reply in the older
// three-value shape, which carried the signal as the exit code, is refused rather than read that way.
TEST(Wire, TheSignalThatEndedACommandCrossesTheConnection)
{
    const QuillarHelperProtocol::RunReply crashed{-1, u"partial"_s, QString(), SIGSEGV};
    const auto back = parseRunReply(decode(payloadOf(makeRunReply(8, crashed))).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->signal, SIGSEGV);
    EXPECT_EQ(back->exitCode, -1);
    EXPECT_EQ(back->standardOutput, u"partial"_s);

    const QuillarHelperProtocol::RunReply exited{11, QString(), QString(), 0};
    const auto exit11 = parseRunReply(decode(payloadOf(makeRunReply(9, exited))).value());
    ASSERT_TRUE(exit11);
    EXPECT_EQ(exit11->exitCode, 11);
    EXPECT_EQ(exit11->signal, 0);

    const Message older{10, MessageKind::RunReply, {qint32(SIGSEGV), u"out"_s, u"err"_s}};
    EXPECT_FALSE(parseRunReply(decode(payloadOf(older)).value()).has_value());
}

TEST(Wire, EachKindAcceptsOnlyItsOwnShape)
{
    // Right kind, wrong value types or counts: refused by the typed parser.
    const Message wrong[] = {
        {1, MessageKind::RunRequest, {u"/x"_s, u"not a list"_s, 1.0}},
        {1, MessageKind::RunRequest, {u"/x"_s, QStringList{}, qint64(5)}},
        {1, MessageKind::RunRequest, {u"/x"_s, QStringList{}}},
        {1, MessageKind::RunRequest, {u"/x"_s, QStringList{}, 1.0, 1.0}},
        {1, MessageKind::RemoveItemsRequest, {u"/tmp/a"_s}},
        {1, MessageKind::RemoveItemsRequest, {}},
        {1, MessageKind::VersionRequest, {u"extra"_s}},
    };
    for (const Message& m : wrong) {
        const Message decoded = decode(payloadOf(m)).value();
        EXPECT_FALSE(parseRunRequest(decoded).has_value());
        EXPECT_FALSE(parseRemoveItemsRequest(decoded).has_value());
        EXPECT_FALSE(parseVersionRequest(decoded));
    }
    // A message of one kind is never read as another.
    EXPECT_FALSE(parseRunReply(makeVersionReply(1, u"x"_s)).has_value());
    EXPECT_FALSE(parseVersionReply(makeError(1, u"x"_s)).has_value());
}

TEST(Wire, HostilePayloadsAreRefusedWithAReason)
{
    const QByteArray good = payloadOf(makeRunRequest(9, {u"/usr/sbin/purge"_s, {u"a"_s}, 5.0}));
    // Every strict prefix of a valid payload is refused (never read as something shorter)...
    int refused = 0;
    for (qsizetype n = 0; n < good.size(); ++n) {
        QString error;
        const auto m = decode(good.left(n), &error);
        if (!m) {
            ++refused;
            EXPECT_FALSE(error.isEmpty()) << n;
        } else {
            // ...except cuts that fall exactly between two values, which are well-formed messages
            // of the wrong shape.
            EXPECT_FALSE(parseRunRequest(*m).has_value()) << n;
        }
    }
    EXPECT_GT(refused, good.size() / 2);

    const QByteArray header = u32(1) + QByteArray(1, char(MessageKind::RemoveItemsRequest));
    const struct {
        const char* what;
        QByteArray payload;
    } cases[] = {
        {"unknown kind", u32(1) + QByteArray(1, char(0x77))},
        {"unknown value tag", header + QByteArray(1, char(0x09))},
        {"string longer than the frame", header + QByteArray(1, char(0x01)) + u32(1000) + "abc"},
        {"list count beyond the frame", header + QByteArray(1, char(0x02)) + u32(0x40000000)},
        {"list count over the cap, though the frame could hold it",
         header + QByteArray(1, char(0x02)) + u32(maxListCount + 1) + QByteArray(4 * (maxListCount + 1), '\0')},
        {"invalid UTF-8", header + QByteArray(1, char(0x01)) + u32(2) + "\xc3\x28"},
        {"overlong UTF-8 slash", header + QByteArray(1, char(0x01)) + u32(2) + "\xc0\xaf"},
        {"UTF-8 surrogate", header + QByteArray(1, char(0x01)) + u32(3) + "\xed\xa0\x80"},
        {"NUL inside a string", header + QByteArray(1, char(0x01)) + u32(3) + QByteArray("a\0b", 3)},
        {"NUL inside a list item", header + QByteArray(1, char(0x02)) + u32(1) + u32(8) + QByteArray("/tmp/a\0b", 8)},
        {"truncated number", header + QByteArray(1, char(0x04)) + "abc"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(decode(c.payload, &error).has_value()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }

    // The request id is known as soon as four bytes arrived, so the error can answer it.
    std::optional<quint32> id;
    QString error;
    EXPECT_FALSE(decodePayload(u32(42) + QByteArray(1, char(0x77)), &error, &id));
    EXPECT_EQ(id, 42u);
}

TEST(Wire, FrameBufferCutsStreamsAtFrameBoundariesAndRefusesOversizedFrames)
{
    const QByteArray a = encodeFrame(makeVersionRequest(1));
    const QByteArray b = encodeFrame(makeRemoveItemsRequest(2, {u"/tmp/x"_s}));
    const QByteArray stream = a + b;

    // Byte by byte: exactly two payloads, at the right moments.
    FrameBuffer buffer(maxRequestPayload);
    QList<QByteArray> payloads;
    for (char c : stream) {
        buffer.append(&c, 1);
        QByteArray p;
        while (buffer.next(&p) == FrameBuffer::Status::Ready)
            payloads.append(p);
    }
    ASSERT_EQ(payloads.size(), 2);
    EXPECT_EQ(payloads[0], a.mid(4));
    EXPECT_EQ(payloads[1], b.mid(4));
    EXPECT_FALSE(buffer.midFrame());

    // A frame over the cap is read past without being held, then reported with its request id, and
    // the stream goes on with the next frame.
    FrameBuffer capped(100);
    const QByteArray over = u32(101) + u32(77) + QByteArray(97, 'x') + a;
    QByteArray p;
    qsizetype fed = 0;
    FrameBuffer::Status status = FrameBuffer::Status::NeedMore;
    for (; fed < over.size() && status == FrameBuffer::Status::NeedMore; ++fed) {
        capped.append(over.constData() + fed, 1);
        status = capped.next(&p);
    }
    EXPECT_EQ(status, FrameBuffer::Status::Oversized);
    EXPECT_EQ(fed, 4 + 101); // only once its last byte was read
    EXPECT_EQ(capped.oversizedId(), 77u);
    capped.append(over.constData() + fed, over.size() - fed);
    EXPECT_EQ(capped.next(&p), FrameBuffer::Status::Ready);
    EXPECT_EQ(p, a.mid(4));

    FrameBuffer atCap(100);
    const QByteArray exact = u32(100) + QByteArray(100, 'x');
    atCap.append(exact.constData(), exact.size());
    EXPECT_EQ(atCap.next(&p), FrameBuffer::Status::Ready);
    EXPECT_EQ(p.size(), 100);
}
