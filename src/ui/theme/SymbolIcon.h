#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QSet>
#include <QString>

class QPainter;

namespace quillar {

// Symbol images by the product's symbol names, drawn from the vendored SVGs and tinted with any
// colour. A name that the table does not know draws the fallback glyph. Main thread only (rendered
// images are cached).
class SymbolIcon {
public:
    // The resource path of the SVG for `symbol`, or an empty string for an unknown name.
    static QString resourceFor(const QString& symbol);
    static bool isKnown(const QString& symbol) { return !resourceFor(symbol).isEmpty(); }
    // The glyph drawn for unknown names.
    static QString fallbackResource();

    // The symbol in a square of `pixelSize` logical pixels, in `color`.
    static QPixmap pixmap(const QString& symbol, int pixelSize, const QColor& color, qreal devicePixelRatio = 1.0);
    static QIcon icon(const QString& symbol, const QColor& color, int pixelSize = 16);
    // Draws the symbol fitted into `rect`.
    static void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color);

    // Every name drawn in this process so far, and those of them that drew the fallback glyph: what a
    // walk through the screens checks against the table.
    static QSet<QString> drawnNames();
    static QSet<QString> fallbackNames();
    // Empties both records, so that a walk sees only what it drew itself.
    static void forgetDrawnNames();
};

} // namespace quillar
