/*
 * Builds the fixed-size, window-modal about sheet: a painted hero with an optional bundled
 * picture, a scrolling column of figure tiles, feature cards, a strip of pillars and a footer, and
 * a bottom bar with the maker's link and a Close button. Services supplies the task list counted
 * into the figures, the bundle read for the picture and the version, and the workspace that opens
 * the link. The constructor loads the picture before buildHero runs, because the hero adds an
 * image widget only when one was loaded. Arrow, page, Home and End keys pressed on the sheet or on
 * any of its buttons go to the scroll area's vertical scroll bar. The link's enter and leave
 * events switch its colour.
 */
#include "ui/about/AboutView.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "catalog/TaskDefinitions.h"
#include "platform/Bundle.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/PressableButton.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"
#include "ui/theme/Workspace.h"

namespace quillar {

namespace {

// The sheet's fixed size, set in the constructor; the hero takes kHeroHeight of the 780 pixels,
// and the scroll area stretches over whatever the separator and bottom bar leave.
constexpr int kWidth = 560;
constexpr int kHeight = 780;
constexpr int kHeroHeight = 220;

QColor white(qreal opacity)
{
    return Theme::withOpacity(Qt::white, opacity);
}

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A soft shadow of a shape: its silhouette in `color`, blurred over about `radius` pixels (scaled
// down and up again, which is cheap and smooth enough for a glow), to be drawn centred on the shape.
QImage softShadow(const QImage& silhouette, const QColor& color, int radius)
{
    // The canvas grows by radius on every side so the blur has room to spread: a 150×150
    // silhouette with radius 24 gives a 198×198 canvas.
    const QSize size = silhouette.size() + QSize(2 * radius, 2 * radius);
    QImage tinted(size, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        painter.drawImage(QPoint(radius, radius), silhouette);
        // SourceIn keeps the colour only where the silhouette drew, at the silhouette's own alpha,
        // so the shape is tinted with its soft edges intact.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), color);
    }
    // Scaling down by factor and back up again does the blur: radius 24 gives factor 8, so the
    // 198×198 canvas passes through about 25×25 pixels; any radius under 6 still uses factor 2.
    const int factor = std::max(2, radius / 3);
    return tinted.scaled(size / factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The hero's picture, fitted into its square.
class HeroImage : public QWidget {
public:
    HeroImage(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image))
    {
        setObjectName(QStringLiteral("heroImage"));
        // A fixed square; the picture is scaled into it on every paint, keeping its proportions.
        setFixedSize(150, 150);
    }
    // The picture as drawn, in this widget's coordinates.
    QImage fitted() const { return m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation); }
    // Centres the fitted size in the square: a 300×150 picture fits as 150×75 and its top lands 37
    // pixels down.
    QRect fittedRect() const
    {
        QRect area(QPoint(), fitted().size());
        area.moveCenter(rect().center());
        return area;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(fittedRect(), fitted());
    }

private:
    QImage m_image;
};

// The hero: a dark gradient lit by a blue and an orange glow, the picture with its two coloured
// shadows, and the icon gradient along the bottom edge.
class Hero : public QWidget {
public:
    explicit Hero(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("hero"));
        setFixedHeight(kHeroHeight);
    }
    // The hero reads this widget's position and fitted picture at paint time to place the shadows;
    // while it is null no shadows are drawn.
    void setImage(HeroImage* image) { m_image = image; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF area = rect();

        // A diagonal gradient from the sidebar colour through a deep blue and a dark red to the
        // window background.
        QLinearGradient base(area.topLeft(), area.bottomRight());
        base.setColorAt(0, Theme::sidebarBackground());
        base.setColorAt(1.0 / 3, QColor::fromRgbF(0.10f, 0.16f, 0.42f));
        base.setColorAt(2.0 / 3, QColor::fromRgbF(0.36f, 0.08f, 0.06f));
        base.setColorAt(1, Theme::windowBackground());
        painter.fillRect(area, base);
        // A radial light of radius 220 around a point given as fractions of the hero's size,
        // fading from the colour at 35 % to transparent; the whole area is filled, so each glow
        // spreads as far as its radius allows.
        const auto glow = [&](const QColor& color, qreal x, qreal y) {
            QRadialGradient light(QPointF(area.width() * x, area.height() * y), 220);
            light.setColorAt(0, Theme::withOpacity(color, 0.35));
            light.setColorAt(1, Qt::transparent);
            painter.fillRect(area, light);
        };
        // Blue at about a fifth of the width and orange at about four fifths, both close to
        // mid-height.
        glow(Theme::electricBlue(), 0.22, 0.50);
        glow(Theme::quillarOrange(), 0.78, 0.55);

        if (m_image) {
            // Two shadows of the picture's own shape: blue to the lower left, orange to the lower right.
            const QRect drawn = m_image->fittedRect().translated(m_image->pos());
            const QImage shape = m_image->fitted();
            constexpr int kRadius = 24;
            const QImage blue = softShadow(shape, Theme::withOpacity(Theme::electricBlue(), 0.45), kRadius);
            const QImage orange = softShadow(shape, Theme::withOpacity(Theme::quillarOrange(), 0.45), kRadius);
            // Each shadow image is larger by kRadius on every side, so subtracting kRadius lines
            // it up with the picture; the blue one then sits 8 px left and the orange one 8 px
            // right, both 6 px down.
            painter.drawImage(drawn.topLeft() + QPoint(-8 - kRadius, 6 - kRadius), blue);
            painter.drawImage(drawn.topLeft() + QPoint(8 - kRadius, 6 - kRadius), orange);
        }

        // A 2 px band along the very bottom edge, painted at 90 % opacity.
        QRectF line(0, area.height() - 2, area.width(), 2);
        painter.setOpacity(0.9);
        painter.fillRect(line, Theme::iconGradient(line));
    }

private:
    HeroImage* m_image = nullptr;
};

// "Quillar" with its orange dot, which sits on the word's baseline, a little raised.
class NameMark : public QWidget {
public:
    explicit NameMark(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("nameMark"));
        setAccessibleName(QStringLiteral("Quillar"));
        const QFontMetrics metrics(font34());
        // Room for the word, a 5 px gap and the 7 px dot; the height is the font's line height.
        setFixedSize(metrics.horizontalAdvance(QStringLiteral("Quillar")) + 5 + 7, metrics.height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QFont font = font34();
        const QFontMetrics metrics(font);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const int baseline = metrics.ascent();
        painter.drawText(QPoint(0, baseline), QStringLiteral("Quillar"));
        const qreal x = metrics.horizontalAdvance(QStringLiteral("Quillar")) + 5;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::quillarOrange());
        // The dot's top is 10 px above the baseline, so its bottom edge sits 3 px above it.
        painter.drawEllipse(QRectF(x, baseline - 7 - 3, 7, 7));
    }

private:
    static QFont font34() { return Theme::font(34, QFont::Bold); }
};

// A small badge: its text on a faint white capsule.
class Pill : public QLabel {
public:
    Pill(const QString& text, QWidget* parent) : QLabel(parent)
    {
        setObjectName(QStringLiteral("pill"));
        // Plain text, so a version string is never taken for markup.
        setTextFormat(Qt::PlainText);
        setText(text);
        setFont(Theme::font(10, QFont::DemiBold));
        setTextColor(this, white(0.9));
        setContentsMargins(9, 4, 9, 4);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // Scoped so this painter ends before QLabel::paintEvent opens its own on the same
            // widget; the capsule is drawn first and the text lands on top of it.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing, true);
            // The half-pixel inset puts the 1 px outline on whole pixels inside the widget; a
            // radius of half the height makes fully round ends.
            const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            const QPainterPath path = roundedRect(capsule, capsule.height() / 2);
            painter.fillPath(path, white(0.12));
            painter.setPen(QPen(white(0.16), 1));
            painter.drawPath(path);
        }
        QLabel::paintEvent(event);
    }
};

// A rounded panel on the card background with a 1 px outline.
class Tile : public QWidget {
public:
    // The outline colour and corner radius are fixed at construction; the fill is always the card
    // background.
    Tile(QColor outline, qreal radius, QWidget* parent)
        : QWidget(parent), m_outline(std::move(outline)), m_radius(radius)
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QPainterPath path = roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius);
        painter.fillPath(path, Theme::cardBackground());
        painter.setPen(QPen(m_outline, 1));
        painter.drawPath(path);
        paintOver(painter);
    }
    // Called after the fill and outline; child widgets are painted over whatever it draws.
    virtual void paintOver(QPainter&) {}

private:
    QColor m_outline;
    qreal m_radius;
};

// The icon of a feature card: a tile with a vertical gradient of the card's colour and the symbol
// in white on it.
class FeatureIcon : public QWidget {
public:
    FeatureIcon(QString symbol, QColor color, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_color(std::move(color))
    {
        setObjectName(QStringLiteral("featureIcon"));
        setFixedSize(34, 34);
    }
    const QString& symbol() const { return m_symbol; }
    const QColor& color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, Theme::withOpacity(m_color, 0.9));
        fill.setColorAt(1, Theme::withOpacity(m_color, 0.55));
        painter.fillPath(roundedRect(rect(), 9), fill);
        // A 14 px glyph centred on the 34 px tile.
        QRectF glyph(0, 0, 14, 14);
        glyph.moveCenter(QRectF(rect()).center());
        SymbolIcon::paint(painter, glyph, m_symbol, Qt::white);
    }

private:
    QString m_symbol;
    QColor m_color;
};

// A feature card: the icon tile casting a shadow of its colour, the title and the text.
class FeatureCard : public Tile {
public:
    FeatureCard(const QString& symbol, const QColor& color, const QString& title, const QString& text, QWidget* parent)
        : Tile(Theme::cardBorder(), 12, parent)
    {
        setObjectName(QStringLiteral("feature"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        m_icon = new FeatureIcon(symbol, color, this);
        // Top-aligned, so the icon stays level with the title when the text wraps onto several
        // lines.
        row->addWidget(m_icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        // A long title takes a second line in a narrow column rather than lose its end.
        QLabel* heading = wrappingLabel(title, Theme::font(13, QFont::DemiBold), Theme::primaryText(), this);
        heading->setObjectName(QStringLiteral("featureTitle"));
        texts->addWidget(heading);
        QLabel* body = wrappingLabel(text, Theme::font(11), Theme::tertiaryText(), this);
        texts->addWidget(body);
        row->addLayout(texts, 1);
    }

protected:
    void paintOver(QPainter& painter) override
    {
        // The tile's shadow: its colour at 35 %, about 6 px soft, 3 px down, under the tile.
        const QRectF tile = QRectF(m_icon->geometry()).translated(0, 3);
        // Six rounded rings, grown 6 px down to 1 px around the icon, each at a sixth of 35 %;
        // they overlap most near the tile, so the shadow darkens towards it. A point 4 px out is
        // covered only by the rings grown 4, 5 and 6 px. The radius grows with the ring so the
        // corners stay concentric.
        for (int step = 6; step >= 1; --step) {
            const qreal grow = step;
            painter.fillPath(roundedRect(tile.adjusted(-grow, -grow, grow, grow), 9 + grow),
                             Theme::withOpacity(m_icon->color(), 0.35 / 6));
        }
    }

private:
    FeatureIcon* m_icon = nullptr;
};

// The maker's link: a globe and the domain, accent-coloured, brighter while the pointer is over it.
class LinkButton : public PressableButton {
public:
    LinkButton(const QString& text, QWidget* parent) : PressableButton(parent)
    {
        setObjectName(QStringLiteral("makerLink"));
        setText(text);
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab only: a click does not move the focus onto the link.
        setFocusPolicy(Qt::TabFocus);
        setFont(Theme::font(12, QFont::DemiBold));
    }
    // Driven by AboutView::eventFilter on the link's Enter and Leave events.
    void setHovered(bool hovered)
    {
        m_hovered = hovered;
        update();
    }
    QColor color() const { return m_hovered ? Theme::accentHover() : Theme::accent(); }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        constexpr int margins = 2 * FocusRing::kMargin;
        // A 12 px globe, a 6 px gap, then the text, plus the focus ring's margin on each side; the
        // height is at least 14 px before those margins.
        return QSize(12 + 6 + metrics.horizontalAdvance(text()) + margins, std::max(metrics.height(), 14) + margins);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The globe starts after the focus ring's margin and is centred vertically.
        const QRectF globe(FocusRing::kMargin, (height() - 12) / 2.0, 12, 12);
        SymbolIcon::paint(painter, globe, QStringLiteral("globe"), color());
        painter.setFont(font());
        painter.setPen(color());
        painter.drawText(QRectF(globe.right() + 6, 0, width() - globe.right() - 6, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
        // The focus ring is painted last, over the globe and the text.
        FocusRing::paintFor(painter, this, QRectF(rect()), 5);
    }

private:
    bool m_hovered = false;
};

} // namespace

// The application's shared catalogue, bundle and workspace; the constructor takes Services by
// value, so a different set can be passed in place of these.
AboutView::Services AboutView::Services::shared()
{
    Services services;
    services.tasks = TaskDefinitions::all();
    services.bundle = Bundle::shared();
    services.workspace = Workspace::shared();
    return services;
}

// categories counts every known category, not only those the tasks use; tweaks goes by category
// and cleanups by kind, so one task can add to both. For example, three tasks with one
// Tweaks-category cleanup and two reports give 3 tasks, 1 tweak and 1 cleanup.
AboutView::Figures AboutView::figures(const QList<MaintenanceTask>& tasks)
{
    Figures figures;
    figures.tasks = tasks.size();
    figures.categories = qsizetype(kAllTaskCategories.size());
    figures.tweaks = std::count_if(tasks.begin(), tasks.end(),
                                   [](const MaintenanceTask& task) { return task.category == TaskCategory::Tweaks; });
    figures.cleanups = std::count_if(tasks.begin(), tasks.end(),
                                     [](const MaintenanceTask& task) { return task.kind == TaskKind::Cleanup; });
    return figures;
}

// Parsed in strict mode; buildBottomBar shows a link only when the result is valid and has a host.
QUrl AboutView::makerAddress()
{
    return QUrl(QStringLiteral("https://corvastell.io"), QUrl::StrictMode);
}

// The base name only: the constructor appends ".png" and asks the bundle for its path.
QString AboutView::heroImageName()
{
    return QStringLiteral("quillar");
}

AboutView::AboutView(Services services, QWidget* parent) : QDialog(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("aboutSheet"));
    setWindowTitle(tr("About Quillar"));
    // Window-modal: it blocks input to its parent window while it is open.
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::windowBackground());
    setPalette(palette);
    setAutoFillBackground(true);

    // The picture, when the bundle holds one that reads as an image.
    if (const auto path = m_services.bundle->resourcePath(heroImageName() + QStringLiteral(".png"))) {
        // A file that exists but does not decode gives a null image, which leaves m_heroImage
        // empty, and the hero then shows text only.
        QImageReader reader(*path);
        const QImage image = reader.read();
        if (!image.isNull())
            m_heroImage = image;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // buildHero reads m_heroImage, which is why the picture is loaded above before this call.
    column->addWidget(buildHero());

    QScrollArea* scroll = pageScrollArea(this);
    // Kept so scrollByKey can reach the vertical scroll bar.
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("aboutScroll"));
    // The viewport and the content are left unfilled, so the sheet's window background shows
    // through the scrolling part.
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("aboutContent"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(22);
    // An empty anchor at the top, so the first row starts one spacing lower.
    auto* anchor = new QWidget(content);
    anchor->setObjectName(QStringLiteral("top"));
    anchor->setFixedHeight(0);
    stack->addWidget(anchor);
    stack->addWidget(buildStats());
    stack->addWidget(buildFeatures());
    stack->addWidget(buildPillars());
    QLabel* footer =
        plainLabel(tr("© 2026 Corvastell. All rights reserved."), Theme::font(10), Theme::tertiaryText(), content);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setAlignment(Qt::AlignHCenter);
    footer->setWordWrap(true);
    stack->addWidget(footer);
    // When the content is shorter than the viewport, the stretch keeps the rows at the top.
    stack->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    column->addWidget(separatorLine(this));
    column->addWidget(buildBottomBar());
    // Runs last, once every button exists, so key presses on each of them pass through eventFilter
    // first.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (button != m_link) // the link already reports to the sheet
            button->installEventFilter(this);
    }
}

QString AboutView::version() const
{
    // Anything other than a text under this key, a missing key included, reads as "dev", and the
    // version pill then shows "vdev".
    const QVariant version = m_services.bundle->infoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
    return version.typeId() == QMetaType::QString ? version.toString() : QStringLiteral("dev");
}

QWidget* AboutView::buildHero()
{
    auto* hero = new Hero(this);
    auto* row = new QHBoxLayout(hero);
    row->setContentsMargins(28, 0, 28, 0);
    // Without a picture the text column starts at the 28 px margin.
    row->setSpacing(22);
    // Without a picture nothing takes its place: the text column starts the row.
    if (m_heroImage) {
        auto* image = new HeroImage(*m_heroImage, hero);
        hero->setImage(image);
        row->addWidget(image, 0, Qt::AlignVCenter);
    }
    // The text column keeps its own height, centred in the hero.
    auto* column = new QWidget(hero);
    column->setObjectName(QStringLiteral("heroText"));
    auto* texts = new QVBoxLayout(column);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(8);
    texts->addWidget(new NameMark(column));
    QLabel* tagline = wrappingLabel(tr("Maintenance for macOS that shows you everything before it touches anything."),
                                    Theme::font(13), white(0.82), column);
    tagline->setObjectName(QStringLiteral("tagline"));
    texts->addWidget(tagline);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    // The version prefixed with "v", then two fixed tags; the stretch after them keeps the three
    // pills at the left.
    for (const QString& text : {u'v' + version(), tr("macOS 14+"), tr("Notarized")})
        pills->addWidget(new Pill(text, column), 0, Qt::AlignVCenter);
    pills->addStretch(1);
    texts->addLayout(pills);
    row->addWidget(column, 1, Qt::AlignVCenter);
    return hero;
}

QWidget* AboutView::buildStats()
{
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const Figures counted = figures(m_services.tasks);
    // Each figure gets a caption and a colour; the colour paints the number and, at 25 %, the
    // tile's outline.
    const QList<std::tuple<qsizetype, QString, QColor>> stats = {
        {counted.tasks, tr("real tasks"), Theme::electricBlue()},
        {counted.categories, tr("categories"), Theme::deepBlue()},
        {counted.tweaks, tr("hidden parameters"), Theme::quillarOrange()},
        {counted.cleanups, tr("reviewable cleanups"), Theme::quillarRed()},
    };
    for (const auto& [figure, label, color] : stats) {
        auto* tile = new Tile(Theme::withOpacity(color, 0.25), 10, strip);
        tile->setObjectName(QStringLiteral("stat"));
        // Four equal shares of the row, whatever their captions ask for.
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* lines = new QVBoxLayout(tile);
        // The caption keeps clear of the outline and wraps inside it.
        lines->setContentsMargins(8, 12, 8, 12);
        lines->setSpacing(3);
        QLabel* number =
            plainLabel(QString::number(figure), Theme::font(22, QFont::Bold, Theme::FontDesign::Rounded), color, tile);
        number->setObjectName(QStringLiteral("figure"));
        number->setAlignment(Qt::AlignHCenter);
        QFont captionFont = Theme::font(10, QFont::Medium);
        // The font shows the captions in capitals, so the translated text itself stays as written.
        captionFont.setCapitalization(QFont::AllUppercase);
        captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        QLabel* caption = plainLabel(label, captionFont, Theme::tertiaryText(), tile);
        caption->setObjectName(QStringLiteral("caption"));
        caption->setAlignment(Qt::AlignHCenter);
        caption->setWordWrap(true); // a long caption takes a second line rather than leave its tile
        lines->addWidget(number);
        lines->addWidget(caption);
        row->addWidget(tile, 1);
    }
    return strip;
}

QWidget* AboutView::buildFeatures()
{
    struct Feature {
        const char* symbol;
        QColor color;
        QString title;
        QString text;
    };
    // The symbol names are passed to SymbolIcon::paint when each card's icon draws.
    const QList<Feature> features = {
        {"eye", Theme::electricBlue(), tr("Review before removal"),
         tr("Every cleanup lists each item with its size. Only what you tick is removed.")},
        {"trash", Theme::deepBlue(), tr("Trash first"),
         tr("Backups, downloads, leftovers and attachments go to the Trash, not straight to deletion.")},
        {"lock.shield.fill", Theme::quillarOrange(), tr("Privileged helper"),
         tr("Approve once in Login Items. A locked-down helper runs only whitelisted commands.")},
        {"hand.raised.fill", Theme::quillarRed(), tr("Honest results"),
         tr("Success comes from real exit codes. Nothing runs without a confirmation.")},
        {"slider.horizontal.3", Theme::electricBlue(), tr("Hidden macOS parameters"),
         tr("Finder, Dock, screenshots, keyboard and dialogs, read from the real setting.")},
        {"checkmark.shield", Theme::safe(), tr("Security overview"),
         tr("FileVault, SIP, Gatekeeper, firewall, remote access, SSH keys, exposed credentials.")},
        {"terminal.fill", Theme::quillarOrange(), tr("Developer housekeeping"),
         tr("Xcode, simulators, Homebrew, node_modules, package caches, Docker, Git status.")},
        {"gearshape.2.fill", Theme::deepBlue(), tr("Background control"),
         tr("Launch agents, daemons, login items, orphaned services, menu bar apps.")},
    };
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("features"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(12);
    // Card i goes to row i / 2, column i % 2: the eight cards fill four rows, and the fifth card
    // (i = 4) sits at row 2, column 0.
    for (qsizetype i = 0; i < features.size(); ++i) {
        const Feature& f = features.at(i);
        auto* card = new FeatureCard(QString::fromLatin1(f.symbol), f.color, f.title, f.text, grid);
        // Two equal columns: a card's width comes from its column alone, never from its text's length.
        card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Top-aligned: the cards of one row keep their own heights.
        layout->addWidget(card, int(i / 2), int(i % 2), Qt::AlignTop);
    }
    // Equal stretch for both columns, so the two halves share the width evenly.
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);
    return grid;
}

QWidget* AboutView::buildPillars()
{
    // Created without a parent; adding it to the stack in the constructor gives it one.
    auto* strip = new Tile(Theme::cardBorder(), 12, nullptr);
    strip->setObjectName(QStringLiteral("pillars"));
    auto* row = new QHBoxLayout(strip);
    // No side margins on the strip itself: each pillar carries its own 8 px on either side.
    row->setContentsMargins(0, 12, 0, 12);
    row->setSpacing(0);
    const QList<std::pair<QString, QString>> pillars = {
        {tr("Everything local"), tr("No account, no cloud, no telemetry.")},
        {tr("Native build"), tr("Drawn with the platform's own toolkit, no external UI frameworks.")},
        {tr("Made in Austria"), tr("Graz, Styria")},
    };
    for (qsizetype i = 0; i < pillars.size(); ++i) {
        // A 1×34 px divider goes before every pillar but the first, so three pillars get two
        // dividers.
        if (i > 0) {
            auto* divider = new QWidget(strip);
            divider->setFixedSize(1, 34);
            // The divider is a filled widget whose window colour is the card border, which makes
            // it a thin line.
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, Theme::cardBorder());
            divider->setPalette(palette);
            row->addWidget(divider, 0, Qt::AlignVCenter);
        }
        auto* pillar = new QWidget(strip);
        pillar->setObjectName(QStringLiteral("pillar"));
        pillar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // equal shares
        auto* lines = new QVBoxLayout(pillar);
        lines->setContentsMargins(8, 0, 8, 0);
        lines->setSpacing(3);
        QLabel* title = plainLabel(pillars.at(i).first, Theme::font(12, QFont::DemiBold), Theme::primaryText(), pillar);
        title->setAlignment(Qt::AlignHCenter);
        QLabel* text = plainLabel(pillars.at(i).second, Theme::font(11), Theme::tertiaryText(), pillar);
        text->setAlignment(Qt::AlignHCenter);
        text->setWordWrap(true);
        lines->addWidget(title);
        lines->addWidget(text);
        row->addWidget(pillar, 1, Qt::AlignVCenter);
    }
    return strip;
}

QWidget* AboutView::buildBottomBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bottomBar"));
    // The bar is filled with the card background so it stands apart from the scrolling content
    // above.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, Theme::cardBackground());
    bar->setPalette(palette);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 14, 20, 14);

    const QUrl address = makerAddress();
    // Without a valid address that has a host, no link is made and the Close button sits alone at
    // the right.
    if (address.isValid() && !address.host().isEmpty()) {
        m_link = new LinkButton(address.host(), bar);
        m_link->installEventFilter(this);
        // The address is captured by value, and the click hands it to the workspace service to
        // open.
        connect(m_link, &QAbstractButton::clicked, this, [this, address] { m_services.workspace->open(address); });
        row->addWidget(m_link);
    }
    row->addStretch(1);
    auto* close = new TintedButton(tr("Close"), TintedButton::Kind::Prominent, TintedButton::ControlSize::Regular,
                                   Theme::accent(), bar);
    close->setObjectName(QStringLiteral("close"));
    // Close accepts the dialog.
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    return bar;
}

bool AboutView::scrollByKey(const QKeyEvent* event)
{
    // Only these six keys are taken; every other key returns false and goes its usual way.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        break;
    default:
        return false;
    }
    // Any modifier except the keypad flag declines the key, so a keypad arrow still scrolls but
    // Shift or Command with an arrow is passed on.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A fresh event with the same key, modifiers, text and repeat flag goes to the scroll bar,
    // which handles these keys as single steps, pages and the two ends.
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat());
    QApplication::sendEvent(m_scroll->verticalScrollBar(), &copy);
    // True marks the key as taken, so neither the button nor the dialog acts on it.
    return true;
}

void AboutView::keyPressEvent(QKeyEvent* event)
{
    // Keys that do not scroll get the dialog's usual handling, Escape rejecting the sheet among
    // them.
    if (!scrollByKey(event))
        QDialog::keyPressEvent(event);
}

bool AboutView::eventFilter(QObject* watched, QEvent* event)
{
    // The sheet's only controls are at the bottom: the arrow and page keys scroll the text above
    // them rather than move between them (Tab does that).
    if (event->type() == QEvent::KeyPress && qobject_cast<QAbstractButton*>(watched) &&
        scrollByKey(static_cast<QKeyEvent*>(event)))
        return true;
    // The link's filter was installed in buildBottomBar; entering and leaving it switches between
    // the accent and accent-hover colours.
    if (watched == m_link) {
        if (event->type() == QEvent::Enter)
            setHoverLink(true);
        else if (event->type() == QEvent::Leave)
            setHoverLink(false);
    }
    return QDialog::eventFilter(watched, event);
}

void AboutView::setHoverLink(bool hovered)
{
    m_hoverLink = hovered;
    // m_link is only ever set to a LinkButton, in buildBottomBar, and this is only called while
    // the link itself is the watched object.
    static_cast<LinkButton*>(m_link)->setHovered(hovered);
}

} // namespace quillar
