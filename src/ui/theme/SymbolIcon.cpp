/*
 * Maps symbol names to tinted, cached pixmaps. resourceFor looks a name up in symbolFiles(), and
 * pixmap renders that SVG recoloured at device resolution, or the fallback glyph for an unknown
 * name. icon and paint are built on pixmap. Two process-wide sets record every name drawn and
 * those that fell back, until forgetDrawnNames empties both.
 */
#include "ui/theme/SymbolIcon.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include "ui/theme/SymbolTable.h"

namespace quillar {

namespace {

// The SVG text with every "currentColor" replaced by the colour.
QByteArray tinted(const QString& resource, const QColor& color)
{
    QFile file(resource); // raw-fs: a Qt resource, not a disk path
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // HexRgb drops alpha, e.g. "#ff8000"; any alpha is added below as an opacity on the root
    // element.
    const QByteArray rgb = color.name(QColor::HexRgb).toLatin1();
    svg.replace("currentColor", rgb);
    if (color.alpha() < 255) {
        // Opacity applies to the whole drawing.
        const QByteArray opacity = QByteArray::number(color.alphaF(), 'f', 3);
        svg.replace("<svg ", "<svg opacity=\"" + opacity + "\" ");
    }
    return svg;
}

QSet<QString>& drawn()
{
    static QSet<QString> names;
    return names;
}

QSet<QString>& fellBack()
{
    static QSet<QString> names;
    return names;
}

} // namespace

QString SymbolIcon::resourceFor(const QString& symbol)
{
    const QString file = symbolFiles().value(symbol);
    return file.isEmpty() ? QString() : QStringLiteral(":/icons/") + file;
}

QString SymbolIcon::fallbackResource()
{
    return QStringLiteral(":/icons/") + QString::fromLatin1(kFallbackSymbolFile);
}

QSet<QString> SymbolIcon::drawnNames()
{
    return drawn();
}

QSet<QString> SymbolIcon::fallbackNames()
{
    return fellBack();
}

void SymbolIcon::forgetDrawnNames()
{
    drawn().clear();
    fellBack().clear();
}

QPixmap SymbolIcon::pixmap(const QString& symbol, int pixelSize, const QColor& color, qreal devicePixelRatio)
{
    // Entries are never evicted: each distinct name, size, colour and ratio keeps its pixmap for
    // the life of the process.
    static QHash<QString, QPixmap> cache;
    // Recorded on every draw, cached or not: the records may have been emptied since the first.
    drawn().insert(symbol);
    const QString resource = resourceFor(symbol);
    // Recorded under the requested name, so the set lists names the table lacks.
    if (resource.isEmpty())
        fellBack().insert(symbol);
    // HexArgb puts alpha in the key, e.g. "x|16|#80ff0000|2", so one colour at two opacities is
    // rendered and cached twice.
    const QString key = symbol + u'|' + QString::number(pixelSize) + u'|' + color.name(QColor::HexArgb) + u'|' +
                        QString::number(devicePixelRatio);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();

    // 16 logical pixels at ratio 1.5 give 24 device pixels; the floor of 1 still gives a 1x1
    // pixmap for size 0.
    const int device = qMax(1, qRound(pixelSize * devicePixelRatio));
    QPixmap result(device, device);
    result.fill(Qt::transparent);
    QSvgRenderer renderer(tinted(resource.isEmpty() ? fallbackResource() : resource, color));
    QPainter painter(&result);
    renderer.render(&painter, QRectF(0, 0, device, device));
    painter.end();
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, result);
    return result;
}

QIcon SymbolIcon::icon(const QString& symbol, const QColor& color, int pixelSize)
{
    QIcon result;
    result.addPixmap(pixmap(symbol, pixelSize, color));
    result.addPixmap(pixmap(symbol, pixelSize, color, 2.0));
    return result;
}

void SymbolIcon::paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color)
{
    // The shorter edge wins, which keeps the symbol square; an empty or inverted rect draws
    // nothing.
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0)
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap image = pixmap(symbol, qRound(side), color, dpr);
    // For example, a 40x20 rect gives side 20, placed 10 in from the left and right edges.
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawPixmap(target, image, QRectF(image.rect()));
}

} // namespace quillar
