#pragma once

#include <functional>

#include <QString>
#include <QWidget>

namespace quillar {

class TextButton;

// A section title with an optional text button at the trailing edge; without an action only the
// title shows, whatever the action label says. The button's accessible name, when given, says what
// the action acts on where its short label ("View All") does not.
class SectionHeader : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    SectionHeader(const QString& title, Action action, const QString& actionLabel, QWidget* parent = nullptr);
    SectionHeader(const QString& title, Action action, const QString& actionLabel, const QString& actionName,
                  QWidget* parent = nullptr);

    // The action's button, or nothing when the header has no action.
    TextButton* actionButton() const { return m_button; }

private:
    Action m_action;
    TextButton* m_button = nullptr;
};

} // namespace quillar
