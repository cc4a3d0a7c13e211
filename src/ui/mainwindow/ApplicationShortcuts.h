#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

class QAction;

namespace quillar {

// Keys that act in every window of the application: the main window, the Settings window, a run
// sheet, the About sheet, a confirmation. A widget's own shortcut goes quiet while a modal sheet
// blocks its window, so these keys are matched here, once for the whole application, before any
// window's shortcuts are; a matched key triggers its action and goes no further.
class ApplicationShortcuts : public QObject {
    Q_OBJECT

public:
    explicit ApplicationShortcuts(QObject* parent = nullptr);
    ~ApplicationShortcuts() override;

    // `action` is triggered by `keys` (a single key combination) from any window.
    void add(const QKeySequence& keys, QAction* action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        QKeyCombination keys;
        QPointer<QAction> action;
    };
    QList<Binding> m_bindings;
};

} // namespace quillar
