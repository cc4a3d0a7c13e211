#pragma once

#include <QString>
#include <QWidget>

namespace quillar {

// The placeholder where a list is empty: a faint symbol, a title and a centred subtitle.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

} // namespace quillar
