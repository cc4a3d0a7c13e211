#pragma once

#include <QObject>

class QSocketNotifier;

namespace quillar {

// The requests to end that reach the window from outside as signals: SIGTERM (a logout or a shutdown, or
// `kill`), SIGHUP (its session or terminal went away) and SIGINT (Ctrl+C in the terminal that started it).
// The handler only notes the signal on a pipe, the one thing a handler may safely do; a TerminationSignals
// on the main thread reads the note and emits received(), so the quit runs in the event loop like any other.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Catches the three signals from now on, until restore(). A signal the process was started with ignored
    // (nohup, a background job) stays ignored. One caught before a TerminationSignals exists waits on the pipe and
    // is announced by the first one made; one caught once none is left comes to nothing, so a process that never
    // calls restore() keeps them caught to its very end, through its exit handlers. False, every signal left as it
    // was, when the pipe cannot be made. Main thread, before the event loop.
    static bool install();
    // Gives the three signals back what they did before install(): ending the process at once, as a rule.
    static void restore();

    // Reads the pipe while it lives; one at a time, on the main thread. Without install() it never emits.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // Once per signal caught, in order.
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quillar
