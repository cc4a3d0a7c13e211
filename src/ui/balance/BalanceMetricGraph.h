#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace quillar {

class LiveLineGraph;

// One metric of the balance panel: its caption and state word over its curve, 64 px high.
class BalanceMetricGraph : public QWidget {
    Q_OBJECT

public:
    static constexpr int kGraphHeight = 64;

    BalanceMetricGraph(const QString& title, const QString& state, const QList<double>& samples,
                       const QColor& lineColor, const QColor& fillColor, QWidget* parent = nullptr);

    void setState(const QString& state);
    void setSamples(const QList<double>& samples);
    void setColors(const QColor& lineColor, const QColor& fillColor);

    QString title() const;
    QString state() const;
    LiveLineGraph* graph() const { return m_graph; }

private:
    QLabel* m_title;
    QLabel* m_state;
    LiveLineGraph* m_graph;
};

} // namespace quillar
