/*
 * Checks the theme's palette aliases, its font construction, the card painter, the vendored symbol
 * icons and the desktop URL opener, all without showing a window. Colours defined as another
 * palette entry are compared by address, and painted pixels are compared through near(), which
 * allows a small per-channel difference for antialiasing and rounding. SymbolIcon keeps
 * process-wide records of the names it drew and the names that fell back, so the symbol test
 * empties them before it ends. The Workspace test routes the schemes it may open to a catcher
 * object through QDesktopServices URL handlers and removes the handlers again before the catcher
 * goes out of scope.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "support/QtPrinters.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/SymbolTable.h"
#include "ui/theme/Theme.h"
#include "ui/theme/Workspace.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Compares each of red, green, blue and alpha separately: with the default tolerance 3,
// (100,100,100,255) is near (103,98,100,255) but not near (104,100,100,255).
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

TEST(Theme, ColoursNamedAsAnotherAreThatVeryColour)
{
    // Comparing addresses proves the accessor returns the very same QColor object as the colour it
    // is named after, not just an equal value.
    EXPECT_EQ(&Theme::accent(), &Theme::quillarOrange());
    EXPECT_EQ(&Theme::storageFillEnd(), &Theme::quillarOrange());
    EXPECT_EQ(&Theme::storageFillStart(), &Theme::deepBlue());
    EXPECT_EQ(&Theme::sidebarActiveIcon(), &Theme::electricBlue());
    EXPECT_EQ(&Theme::statusDotOK(), &Theme::safe());
    EXPECT_EQ(&Theme::statusDotCaution(), &Theme::caution());
    EXPECT_EQ(&Theme::statusDotCritical(), &Theme::elevated());
    // Derived opacities keep the base colour.
    EXPECT_EQ(Theme::sidebarBadgeBackground().rgb(), Theme::electricBlue().rgb());
    // A derived colour keeps its base RGB and only changes alpha, here to 0.14 of full opacity.
    EXPECT_NEAR(Theme::sidebarBadgeBackground().alphaF(), 0.14, 1e-3);
    EXPECT_NEAR(Theme::cardShadowColor().alphaF(), 0.35, 1e-3);
    EXPECT_EQ(Theme::cardShadowColor().rgb(), QColor(Qt::black).rgb());
}

TEST(Theme, FontsAreSetInLogicalPixels)
{
    // pixelSize, not pointSize, must be set so the text keeps its logical size on any screen
    // resolution.
    const QFont font = Theme::font(13, QFont::DemiBold);
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(font.weight(), QFont::DemiBold);

    // The monospaced design lines up columns of paths, hashes and figures: whatever face the machine
    // picks for it, narrow and wide letters, digits and punctuation all take one advance.
    const QString sample = u"iIl1|.,:' mMwW@#0_-~/\\"_s;
    for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold}) {
        const QFont mono = Theme::font(12, weight, Theme::FontDesign::Monospaced);
        EXPECT_EQ(mono.pixelSize(), 12);
        const QFontMetricsF metrics(mono);
        // The width of 'M' is the reference advance every other sample character must match
        // exactly.
        const qreal advance = metrics.horizontalAdvance(u'M');
        EXPECT_GT(advance, 0);
        for (const QChar c : sample)
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(c), advance)
                << "'" << QString(c).toStdString() << "' in " << QFontInfo(mono).family().toStdString() << " " << weight;
    }
}

TEST(CardStyle, ACardWithoutPaddingStillHasItsBorderFillAndShadow)
{
    // A card with zero padding still reserves margins exactly as large as the shadow's reach.
    Card card(0);
    EXPECT_EQ(card.contentsMargins(), CardStyle::shadowMargins());

    // Premultiplied ARGB filled with transparent, so any pixel the painter does not touch reads
    // alpha 0.
    QImage image(80, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        CardStyle::paint(painter, QRectF(image.rect()));
    }
    // cardRect gives the card body inside the full rectangle, leaving the shadow margins around
    // it; the probes below are placed relative to it.
    const QRectF rect = CardStyle::cardRect(QRectF(image.rect()));
    const int midX = int(rect.center().x());
    // Inside: the card's own background.
    EXPECT_TRUE(near(image.pixelColor(midX, int(rect.center().y())), Theme::cardBackground()));
    // The top edge: the 1 px border straddles it, so the pixel just inside is border-coloured.
    EXPECT_TRUE(near(image.pixelColor(midX, int(rect.top())), Theme::cardBorder(), 24))
        << image.pixelColor(midX, int(rect.top())).name().toStdString();
    // Below the card, inside the shadow's reach: a translucent dark shade; far outside: nothing.
    const QColor below = image.pixelColor(midX, int(rect.bottom()) + 1);
    // Partly transparent just below the bottom edge: the shadow is there but not opaque.
    EXPECT_GT(below.alpha(), 0);
    EXPECT_LT(below.alpha(), 255);
    // The image corner lies beyond the shadow, so it must stay fully transparent.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // Rounded corners: the card's corner point itself is not filled.
    EXPECT_LT(image.pixelColor(int(rect.left()) + 1, int(rect.top()) + 1).alpha(), 200);
}

// symbolFiles() maps every symbol name to a vendored drawing; each must exist as a resource and
// parse as SVG.
TEST(SymbolIcon, EveryNamedSymbolHasAValidVendoredDrawing)
{
    ASSERT_FALSE(symbolFiles().isEmpty());
    for (auto it = symbolFiles().cbegin(); it != symbolFiles().cend(); ++it) {
        // Names the symbol in any failure inside the loop.
        SCOPED_TRACE(it.key().toStdString());
        const QString resource = SymbolIcon::resourceFor(it.key());
        ASSERT_TRUE(QFile::exists(resource)) << resource.toStdString();
        EXPECT_TRUE(QSvgRenderer(resource).isValid());
    }
    // The fallback drawing must parse too, since every unknown name ends up drawing it.
    EXPECT_TRUE(QSvgRenderer(SymbolIcon::fallbackResource()).isValid());
}

TEST(SymbolIcon, TheTaskAndScreenSymbolsAreKnown)
{
    // The symbol names the sidebar, tasks and update screens ask for must all be in the table.
    for (const QString& symbol :
         {u"externaldrive.fill"_s, u"heart.text.square.fill"_s, u"wrench.and.screwdriver.fill"_s,
          u"app.badge.checkmark"_s, u"network"_s, u"lock.shield.fill"_s, u"terminal.fill"_s, u"gearshape.2.fill"_s,
          u"slider.horizontal.3"_s, u"square.grid.2x2.fill"_s, u"clock.fill"_s, u"gear"_s, u"checkmark.shield.fill"_s,
          u"exclamationmark.shield.fill"_s, u"xmark.shield.fill"_s, u"doc.zipper"_s, u"envelope.open"_s})
        EXPECT_TRUE(SymbolIcon::isKnown(symbol)) << symbol.toStdString();
}

// Only fully opaque pixels are checked against the tint; antialiased edge pixels carry rounding
// from premultiplication and are skipped.
TEST(SymbolIcon, SymbolsAreTintedAndUnknownNamesDrawTheFallback)
{
    const QColor tint(40, 200, 120);
    const QImage trash = SymbolIcon::pixmap(u"trash"_s, 32, tint).toImage();
    int inked = 0;
    for (int y = 0; y < trash.height(); ++y) {
        for (int x = 0; x < trash.width(); ++x) {
            const QColor c = trash.pixelColor(x, y);
            if (c.alpha() == 255) {
                ++inked;
                EXPECT_TRUE(near(c, tint)) << x << "," << y;
            }
        }
    }
    // More than 20 inked pixels, so a blank or nearly blank image cannot pass the colour loop
    // vacuously.
    EXPECT_GT(inked, 20);

    EXPECT_FALSE(SymbolIcon::isKnown(u"no.such.symbol"_s));
    const QImage unknown = SymbolIcon::pixmap(u"no.such.symbol"_s, 32, tint).toImage();
    QImage fallback(32, 32, QImage::Format_ARGB32_Premultiplied);
    fallback.fill(Qt::transparent);
    {
        QFile file(SymbolIcon::fallbackResource());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Rebuilds the expected fallback by replacing currentColor in the SVG with the tint's
        // #rrggbb name, so the unknown symbol must be tinted the same way and match pixel for
        // pixel.
        QSvgRenderer renderer(file.readAll().replace("currentColor", tint.name().toLatin1()));
        QPainter painter(&fallback);
        renderer.render(&painter, QRectF(0, 0, 32, 32));
    }
    EXPECT_EQ(unknown.convertToFormat(QImage::Format_ARGB32_Premultiplied), fallback);
    // And it must differ from a real symbol, so the comparison above is not passing on two
    // identical blanks.
    EXPECT_NE(unknown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              trash.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // The records name what fell back, and name it again when a cached image is drawn after they were
    // emptied; the test leaves them empty, as a walk that follows expects nothing of it there.
    EXPECT_TRUE(SymbolIcon::fallbackNames().contains(u"no.such.symbol"_s));
    EXPECT_FALSE(SymbolIcon::fallbackNames().contains(u"trash"_s));
    // The drawn-name record is empty after this call; both names drawn next must be recorded again
    // even though their images are already cached.
    SymbolIcon::forgetDrawnNames();
    EXPECT_TRUE(SymbolIcon::drawnNames().isEmpty());
    SymbolIcon::pixmap(u"no.such.symbol"_s, 32, tint);
    SymbolIcon::pixmap(u"trash"_s, 32, tint);
    EXPECT_EQ(SymbolIcon::drawnNames(), (QSet<QString>{u"no.such.symbol"_s, u"trash"_s}));
    EXPECT_EQ(SymbolIcon::fallbackNames(), QSet<QString>{u"no.such.symbol"_s});
    SymbolIcon::forgetDrawnNames();
}

// Catches every address the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Every URL handed to the handler, in the order received.
    QList<QUrl> urls;

public slots:
    // The slot name must match the method name string given to QDesktopServices::setUrlHandler.
    void open(const QUrl& url) { urls.append(url); }
};

// Settings-pane addresses return false and reach no handler at all, while an https address returns
// true and is handed to the desktop exactly once.
TEST(Workspace, SettingsPanesOpenNothingWhileOtherAddressesGoToTheDesktop)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(u"x-apple.systempreferences"_s, &catcher, "open");
    QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
    WorkspaceDesktop workspace;
    EXPECT_FALSE(workspace.open(Workspace::fullDiskAccessSettings()));
    EXPECT_FALSE(workspace.open(Workspace::loginItemsSettings()));
    EXPECT_TRUE(catcher.urls.isEmpty());
    EXPECT_TRUE(workspace.open(QUrl(u"https://example.org/quillar"_s)));
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl(u"https://example.org/quillar"_s)});
    // The handlers point at a local object, so they are removed before it is destroyed.
    QDesktopServices::unsetUrlHandler(u"x-apple.systempreferences"_s);
    QDesktopServices::unsetUrlHandler(u"https"_s);
}

} // namespace

#include "ThemeTest.moc"
