#pragma once

#include <QWidget>

class QLabel;

namespace quillar {

// How much the scan found to clean ("~1.2 GB cleanable"), shown only above 100 MB.
class StorageTrendLabel : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 kThreshold = 100'000'000;

    explicit StorageTrendLabel(qint64 estimatedGrowth, QWidget* parent = nullptr);

    void setEstimatedGrowth(qint64 bytes);
    // The text shown, or nothing at or below the threshold.
    static QString text(qint64 bytes);
    QString text() const;

private:
    QLabel* m_label;
};

} // namespace quillar
