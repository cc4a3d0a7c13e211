#pragma once

#include <functional>

#include <QList>
#include <QWidget>

#include "core/monitor/Recommendation.h"
#include "ui/components/PressableButton.h"
#include "ui/theme/CardStyle.h"

class QVBoxLayout;
class QVariantAnimation;

namespace quillar {

// One recommended task: its symbol, title, reason and impact; a click hands back its task id.
class RecommendationRow : public PressableButton {
    Q_OBJECT

public:
    RecommendationRow(const Recommendation& recommendation, QWidget* parent = nullptr);

    const Recommendation& recommendation() const { return m_recommendation; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void fadeHover(qreal to);

    Recommendation m_recommendation;
    qreal m_hover = 0; // 0 at rest, 1 hovered; fades over 0.15 s
    QVariantAnimation* m_hoverFade;
};

// The dashboard's "Recommended Actions": the recommended tasks in the order given, or a note that
// nothing needs doing.
class RecommendedActionsCard : public Card {
    Q_OBJECT

public:
    using OnTap = std::function<void(const QString& taskId)>;

    RecommendedActionsCard(QList<Recommendation> recommendations, OnTap onTap, QWidget* parent = nullptr);

    void setRecommendations(const QList<Recommendation>& recommendations);
    QList<RecommendationRow*> rows() const { return m_rows; }
    int dividerCount() const { return m_dividers; }
    // The "All good" note, shown while there is nothing to recommend.
    QWidget* allGood() const { return m_allGood; }

private:
    void rebuild();

    QList<Recommendation> m_recommendations;
    OnTap m_onTap;
    QWidget* m_allGood = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QList<RecommendationRow*> m_rows;
    int m_dividers = 0;
};

} // namespace quillar
