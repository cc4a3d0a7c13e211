#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "core/model/TaskKinds.h"

namespace quillar {

// A task's risk as a small capsule: a shield symbol and the risk's label, in the risk's colour.
class ImpactBadge : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QString symbol;
        QString label;
        QColor color;
    };
    // The symbol, label and colour shown for a risk.
    static Look look(RiskLevel risk);

    explicit ImpactBadge(RiskLevel risk, QWidget* parent = nullptr);

    RiskLevel risk() const { return m_risk; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RiskLevel m_risk;
};

} // namespace quillar
