#include "platform/linux/HelperAuthorityPolkit.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <dbus/dbus.h>

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

using Clock = std::chrono::steady_clock;

// CheckAuthorization's flags: no user interaction.
constexpr dbus_uint32_t kNoInteraction = 0;
// The bus's greeting and polkit's answer are a few hundred bytes; nothing bigger is taken in.
constexpr long kMaxMessageSize = 64 * 1024;
constexpr long kMaxReceivedSize = 256 * 1024;

// The process polkit is asked about.
struct Subject {
    dbus_uint32_t pid = 0;
    dbus_uint64_t startTime = 0;
    dbus_int32_t uid = 0;
};

struct Answer {
    bool authorized = false;
    QString reason; // why not, when not
};

// What a question waits for: its thread to start, the bus to take its connection, the bus's greeting,
// polkit's answer.
enum class Step { Starting, Connecting, Greeting, Asking };

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

class Error {
public:
    Error() { dbus_error_init(&m_error); }
    ~Error() { dbus_error_free(&m_error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    DBusError* get() { return &m_error; }
    QString message() const { return QString::fromUtf8(m_error.message ? m_error.message : "unknown error"); }

private:
    DBusError m_error;
};

// The share of its limit a question needs left to start connecting, and the time it must have spent
// connecting before the bus is blamed: a question that got its place a moment before its deadline is
// refused as not asked, not taken for a bus that does not take connections.
constexpr int kLeastShare = 4; // a quarter

Clock::duration leastTime(std::chrono::milliseconds timeout)
{
    return std::chrono::duration_cast<Clock::duration>(timeout) / kLeastShare;
}

// Milliseconds left until the deadline, rounded up; 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Sends the call and waits for its reply (a return or an error) until the deadline; nothing when no
// reply came in time or the connection ended first. libdbus's own blocking calls wait without a limit
// while the connection authenticates, so every wait here is bounded by the deadline instead.
Message callUntil(DBusConnection* bus, DBusMessage* call, Clock::time_point deadline)
{
    DBusPendingCall* pending = nullptr;
    const int left = millisecondsUntil(deadline);
    if (left == 0 || !dbus_connection_send_with_reply(bus, call, &pending, left) || !pending)
        return {};
    while (!dbus_pending_call_get_completed(pending)) {
        const int wait = millisecondsUntil(deadline);
        if (wait == 0 || !dbus_connection_read_write_dispatch(bus, wait))
            break;
    }
    Message reply(dbus_pending_call_get_completed(pending) ? dbus_pending_call_steal_reply(pending) : nullptr);
    if (!reply)
        dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
    return reply;
}

// Why a call got no usable reply: its error, or the lack of any reply.
QString failureOf(DBusConnection* bus, DBusMessage* reply)
{
    if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        Error error;
        dbus_set_error_from_message(error.get(), reply);
        return error.message();
    }
    if (reply)
        return u"an unexpected message"_s;
    return dbus_connection_get_is_connected(bus) ? u"no answer in time"_s : u"the bus closed the connection"_s;
}

bool appendField(DBusMessageIter* fields, const char* key, int type, const char* signature, const void* value)
{
    DBusMessageIter entry = DBUS_MESSAGE_ITER_INIT_CLOSED;
    DBusMessageIter variant = DBUS_MESSAGE_ITER_INIT_CLOSED;
    const bool appended = dbus_message_iter_open_container(fields, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
                          dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
                          dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
                          dbus_message_iter_append_basic(&variant, type, value) &&
                          dbus_message_iter_close_container(&entry, &variant) &&
                          dbus_message_iter_close_container(fields, &entry);
    if (!appended) {
        dbus_message_iter_abandon_container_if_open(&entry, &variant);
        dbus_message_iter_abandon_container_if_open(fields, &entry);
    }
    return appended;
}

// CheckAuthorization((sa{sv}) subject, s action, a{ss} details, u flags, s cancellation id) about a
// "unix-process" subject with pid (u), start-time (t) and uid (i).
Message checkAuthorization(const Subject& subject)
{
    Message call(dbus_message_new_method_call("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                              "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization"));
    if (!call)
        return {};
    const char* kind = "unix-process";
    const QByteArray action = HelperAuthority::actionId().toUtf8();
    const char* actionId = action.constData();
    const char* noCancellation = "";
    DBusMessageIter arguments;
    DBusMessageIter process = DBUS_MESSAGE_ITER_INIT_CLOSED;
    DBusMessageIter fields = DBUS_MESSAGE_ITER_INIT_CLOSED;
    DBusMessageIter details = DBUS_MESSAGE_ITER_INIT_CLOSED;
    dbus_message_iter_init_append(call.get(), &arguments);
    const bool built = dbus_message_iter_open_container(&arguments, DBUS_TYPE_STRUCT, nullptr, &process) &&
                       dbus_message_iter_append_basic(&process, DBUS_TYPE_STRING, &kind) &&
                       dbus_message_iter_open_container(&process, DBUS_TYPE_ARRAY, "{sv}", &fields) &&
                       appendField(&fields, "pid", DBUS_TYPE_UINT32, "u", &subject.pid) &&
                       appendField(&fields, "start-time", DBUS_TYPE_UINT64, "t", &subject.startTime) &&
                       appendField(&fields, "uid", DBUS_TYPE_INT32, "i", &subject.uid) &&
                       dbus_message_iter_close_container(&process, &fields) &&
                       dbus_message_iter_close_container(&arguments, &process) &&
                       dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &actionId) &&
                       dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{ss}", &details) &&
                       dbus_message_iter_close_container(&arguments, &details) &&
                       dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &kNoInteraction) &&
                       dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &noCancellation);
    if (!built) {
        dbus_message_iter_abandon_container_if_open(&arguments, &details);
        dbus_message_iter_abandon_container_if_open(&process, &fields);
        dbus_message_iter_abandon_container_if_open(&arguments, &process);
        return {};
    }
    return call;
}

// Connects to the bus, greets it and asks polkit, all before the deadline, telling `step` what it
// waits for at each step. A question with less than `least` left of its limit does not connect at all.
Answer ask(const QByteArray& address, const Subject& subject, Clock::time_point deadline, Clock::duration least,
           const std::function<void(Step)>& step)
{
    if (deadline - Clock::now() < least)
        return {false, u"polkit was not asked in time"_s};
    step(Step::Connecting);
    Error error;
    const Connection bus(dbus_connection_open_private(address.constData(), error.get()));
    if (!bus)
        return {false, u"no system bus: "_s + error.message()};
    // A private connection, but a dropped bus must never end the helper.
    dbus_connection_set_exit_on_disconnect(bus.get(), false);
    dbus_connection_set_max_message_size(bus.get(), kMaxMessageSize);
    dbus_connection_set_max_received_size(bus.get(), kMaxReceivedSize);

    // The bus serves a connection only after its greeting.
    step(Step::Greeting);
    const Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello)
        return {false, u"out of memory"_s};
    const Message greeting = callUntil(bus.get(), hello.get(), deadline);
    if (!greeting || dbus_message_get_type(greeting.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return {false, u"the system bus did not greet: "_s + failureOf(bus.get(), greeting.get())};

    const Message call = checkAuthorization(subject);
    if (!call)
        return {false, u"out of memory"_s};
    step(Step::Asking);
    const Message reply = callUntil(bus.get(), call.get(), deadline);
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return {false, u"polkit gave no answer: "_s + failureOf(bus.get(), reply.get())};
    // (bba{ss}): authorised, challenge, details.
    if (!dbus_message_has_signature(reply.get(), "(bba{ss})"))
        return {false, u"polkit's answer has the signature %1"_s.arg(
                           QString::fromUtf8(dbus_message_get_signature(reply.get())))};
    DBusMessageIter arguments;
    DBusMessageIter result;
    dbus_bool_t authorized = false;
    dbus_bool_t challenge = false;
    dbus_message_iter_init(reply.get(), &arguments);
    dbus_message_iter_recurse(&arguments, &result);
    dbus_message_iter_get_basic(&result, &authorized);
    dbus_message_iter_next(&result);
    dbus_message_iter_get_basic(&result, &challenge);
    if (authorized)
        return {true, {}};
    return {false, challenge ? u"polkit would ask for a password"_s : u"polkit refused"_s};
}

} // namespace

QString HelperAuthorityPolkit::systemBusAddress()
{
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", u"unix:path=/var/run/dbus/system_bus_socket"_s);
}

// The questions of one authority under way, shared by its clients and the threads that ask them. Each
// question is between the client's thread, which waits for it until the limit, and the thread that
// asks it, which may go on past the limit only while connecting. A question whose client stopped
// waiting while its thread had been connecting for a share of the limit is stuck: the bus is not taking
// connections. One whose client stopped waiting at any later step only has its thread finishing, which
// ends at the limit.
class HelperAuthorityPolkit::Questions {
public:
    struct Question {
        std::optional<Answer> answer;
        Step step = Step::Starting;
        Clock::time_point since; // when it reached its step
        bool stuck = false;      // connecting still when its client stopped waiting
    };

    // One question's place among those under way, given back when the slot goes.
    class Slot {
    public:
        Slot(std::shared_ptr<Questions> questions, std::shared_ptr<Question> question)
            : m_questions(std::move(questions)), m_question(std::move(question))
        {}
        Slot(Slot&&) = default;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot()
        {
            if (m_questions)
                m_questions->release(*m_question);
        }
        void enter(Step step) const { m_questions->enter(*m_question, step); }
        void answer(Answer answer) const { m_questions->answer(*m_question, std::move(answer)); }

    private:
        std::shared_ptr<Questions> m_questions;
        std::shared_ptr<Question> m_question;
    };

    // A place for one more question, taken in the same step as it is checked for, so clients that
    // arrive together cannot all pass before any counts itself. While every place is held, waits for
    // one to come free until the deadline; while one holder is stuck connecting, the bus is not taking
    // connections and the client is refused at once.
    static std::optional<Slot> take(const std::shared_ptr<Questions>& questions, const std::shared_ptr<Question>& question,
                                    Clock::time_point deadline, std::chrono::milliseconds timeout, QString* reason)
    {
        std::unique_lock lock(questions->m_mutex);
        questions->m_changed.wait_until(lock, deadline, [&] {
            return questions->m_underway < kMaxQuestions || questions->m_stuck > 0;
        });
        if (questions->m_underway < kMaxQuestions) {
            ++questions->m_underway;
            return Slot(questions, question);
        }
        if (questions->m_stuck > 0)
            *reason = u"the system bus has not taken %1 earlier connections"_s.arg(questions->m_stuck);
        else
            *reason =
                u"no place came free within %1 ms: %2 earlier questions are still under way"_s.arg(timeout.count())
                    .arg(questions->m_underway);
        return std::nullopt;
    }

    // The answer, or a refusal naming the step the question had reached when the deadline passed. A
    // question is stuck, and the bus blamed, only when it has been connecting for a share of its limit;
    // one that was connecting for less had no time to be asked.
    Answer wait(Question& question, Clock::time_point deadline, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_until(lock, deadline, [&] { return question.answer.has_value(); }))
            return *question.answer;
        switch (question.step) {
        case Step::Starting:
            return {false, u"polkit was not asked within %1 ms"_s.arg(timeout.count())};
        case Step::Connecting:
            if (Clock::now() - question.since < leastTime(timeout))
                return {false, u"polkit was not asked within %1 ms"_s.arg(timeout.count())};
            question.stuck = true;
            ++m_stuck;
            m_changed.notify_all();
            return {false, u"the system bus did not take the connection within %1 ms"_s.arg(timeout.count())};
        case Step::Greeting:
            return {false, u"the system bus did not greet within %1 ms"_s.arg(timeout.count())};
        case Step::Asking:
            break;
        }
        return {false, u"polkit gave no answer within %1 ms"_s.arg(timeout.count())};
    }

private:
    void enter(Question& question, Step step)
    {
        std::lock_guard lock(m_mutex);
        question.step = step;
        question.since = Clock::now();
        unstick(question);
    }
    void answer(Question& question, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        question.answer = std::move(answer);
        m_changed.notify_all();
    }
    void release(Question& question)
    {
        std::lock_guard lock(m_mutex);
        --m_underway;
        unstick(question);
        m_changed.notify_all();
    }
    // The bus took the stuck question's connection, or its thread ended; called under m_mutex.
    void unstick(Question& question)
    {
        if (question.stuck) {
            question.stuck = false;
            --m_stuck;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed; // an answer came, a question got stuck or went on, or one ended
    int m_underway = 0;                // questions whose thread has not ended
    int m_stuck = 0;                   // of these, the ones stuck connecting past their client's limit
};

HelperAuthorityPolkit::HelperAuthorityPolkit(std::chrono::milliseconds timeout, const QString& busAddress)
    : m_timeout(timeout), m_address(busAddress.toUtf8()), m_questions(std::make_shared<Questions>())
{}

bool HelperAuthorityPolkit::authorize(const PeerProcess& peer, QString* reason) const
{
    const Subject subject{dbus_uint32_t(peer.pid()), dbus_uint64_t(peer.startTime()), dbus_int32_t(peer.uid())};
    const Clock::time_point deadline = Clock::now() + m_timeout;
    const auto question = std::make_shared<Questions::Question>();
    // Each question that outlives its limit holds a thread blocked in connecting: only a few are ever
    // started at once, so a bus that takes no connections costs no more than these.
    std::optional<Questions::Slot> slot = Questions::take(m_questions, question, deadline, m_timeout, reason);
    if (!slot)
        return false;
    try {
        // Should the thread not start, the slot goes with the function that would have run on it.
        std::thread([place = std::move(*slot), address = m_address, subject, deadline,
                     least = leastTime(m_timeout)]() mutable {
            const Questions::Slot held = std::move(place);
            held.answer(ask(address, subject, deadline, least, [&held](Step step) { held.enter(step); }));
        }).detach();
    } catch (const std::system_error& error) {
        *reason = u"cannot ask polkit: "_s + QString::fromLocal8Bit(error.what());
        return false;
    }

    const Answer answer = m_questions->wait(*question, deadline, m_timeout);
    if (!answer.authorized)
        *reason = answer.reason;
    return answer.authorized;
}

} // namespace quillar
