#pragma once

// What the window benchmarks wait for: a widget painted.

#include <QEvent>
#include <QObject>

namespace quillar::bench {

// Notes each time `watched` is painted, from its making on.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QObject* watched) { watched->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace quillar::bench
