#pragma once

#include <QColor>
#include <QWidget>

#include "core/model/TaskCategory.h"
#include "core/monitor/CategoryHealth.h"
#include "ui/components/PressableButton.h"

class QLabel;
class QVariantAnimation;

namespace quillar {

// A category's health as a small capsule ("OK", "Attention", "Recommended") that pops to full size
// when it appears or changes.
class CategoryHealthBadge : public QWidget {
    Q_OBJECT

public:
    explicit CategoryHealthBadge(CategoryHealth health, QWidget* parent = nullptr);

    void setHealth(CategoryHealth health);
    CategoryHealth health() const { return m_health; }
    qreal scale() const { return m_scale; }

    static QString label(CategoryHealth health);
    static QColor color(CategoryHealth health);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void pop();

    CategoryHealth m_health;
    qreal m_scale = 0.85;
    QVariantAnimation* m_pop;
};

// One tile of the dashboard's category grid: the category's symbol, its task count, its health badge
// (none while the health is neutral), its title and its description. A button named by its title that
// opens the category: a click presses it, and so do Return and Space once Tab has given it the focus.
class CategoryCard : public PressableButton {
    Q_OBJECT

public:
    CategoryCard(TaskCategory category, int taskCount, CategoryHealth health, QWidget* parent = nullptr);

    TaskCategory category() const { return m_category; }
    void setTaskCount(int count);
    void setHealth(CategoryHealth health);
    int taskCount() const { return m_taskCount; }
    CategoryHealthBadge* badge() const { return m_badge; }
    bool isHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TaskCategory m_category;
    int m_taskCount;
    QLabel* m_count;
    CategoryHealthBadge* m_badge;
    bool m_hovered = false;
};

} // namespace quillar
