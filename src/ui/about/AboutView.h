#pragma once

#include <memory>
#include <optional>

#include <QDialog>
#include <QImage>
#include <QList>
#include <QUrl>

#include "core/model/MaintenanceTask.h"

class QAbstractButton;
class QKeyEvent;
class QScrollArea;

namespace quillar {

class Bundle;
class Workspace;

// The About sheet: the product's image, name, tagline, version and badges over a glowing hero; four
// figures counted from the task registry; eight feature cards; three pillars; the maker's notice, a
// link to the maker's site and "Close". A fixed 560 × 780 window-modal sheet; it changes nothing.
class AboutView : public QDialog {
    Q_OBJECT

public:
    // What the sheet reads; the application passes the registry and the shared instances.
    struct Services {
        QList<MaintenanceTask> tasks; // the whole registry, in category order
        std::shared_ptr<Bundle> bundle;
        std::shared_ptr<Workspace> workspace;

        static Services shared();
    };

    // The four figures of the sheet, in order.
    struct Figures {
        qsizetype tasks = 0;      // every task of the registry
        qsizetype categories = 0; // the task categories
        qsizetype tweaks = 0;     // the tasks of the Tweaks category
        qsizetype cleanups = 0;   // the cleanup tasks of every category
        bool operator==(const Figures&) const = default;
    };
    static Figures figures(const QList<MaintenanceTask>& tasks);

    // The maker's site the link opens.
    static QUrl makerAddress();
    // The hero picture's resource name in the bundle (a PNG).
    static QString heroImageName();

    explicit AboutView(Services services, QWidget* parent = nullptr);

    // The bundle's short version string, or "dev" when it has none that is text.
    QString version() const;
    // The hero picture, when the bundle has one that can be read.
    const std::optional<QImage>& heroImage() const { return m_heroImage; }
    // Whether the pointer is over the maker's link.
    bool isLinkHovered() const { return m_hoverLink; }
    QAbstractButton* link() const { return m_link; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHero();
    QWidget* buildStats();
    QWidget* buildFeatures();
    QWidget* buildPillars();
    QWidget* buildBottomBar();
    void setHoverLink(bool hovered);
    // Scrolls the text for an arrow, page, Home or End key; false for any other key.
    bool scrollByKey(const QKeyEvent* event);

    Services m_services;
    std::optional<QImage> m_heroImage;
    bool m_hoverLink = false;
    QAbstractButton* m_link = nullptr; // none when the maker's address does not parse
    QScrollArea* m_scroll = nullptr;
};

} // namespace quillar
