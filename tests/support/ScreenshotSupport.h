#pragma once

#include <cstdio>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/theme/Theme.h"

namespace quillar::test {

// Base of the screenshot tests: pictures of screen states for review, with animations off and one font,
// written into the folder that the environment variable QUILLAR_SCREENSHOT_DIR names (CTest sets it to
// screenshots/ of the build folder). Without it the states are still drawn and checked, and no picture
// is written. Each screen's test file derives a fixture of its own name from it (test suite names must
// differ between files).
class ScreenshotFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Theme::setAnimationsEnabled(false);
        Theme::applyToApplication();
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
        if (folder().isEmpty())
            std::fprintf(stderr, "QUILLAR_SCREENSHOT_DIR is not set: no picture is written.\n");
        else
            QDir().mkpath(folder());
    }
    static void TearDownTestSuite() { Theme::setAnimationsEnabled(true); }

    // Where the pictures go; empty when the environment names no folder.
    static QString folder() { return qEnvironmentVariable("QUILLAR_SCREENSHOT_DIR"); }

    // Writes `image` as <name>.png into the pictures' folder, when there is one.
    static void write(const QImage& image, const QString& name)
    {
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        if (!folder().isEmpty()) {
            EXPECT_TRUE(image.save(folder() + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
        }
    }

    // Shows the widget, saves its picture as <name>.png and returns it for checks.
    static QImage save(QWidget& widget, const QString& name)
    {
        widget.show();
        QCoreApplication::processEvents();
        const QImage image = widget.grab().toImage();
        write(image, name);
        return image;
    }

    // A component on the window background with a margin around it; the host takes `content`.
    static QImage saveOnBackground(QWidget* content, const QString& name, QSize size = {})
    {
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, Theme::windowBackground());
        host.setPalette(palette);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(content);
        if (size.isValid())
            host.resize(size);
        else
            host.adjustSize();
        return save(host, name);
    }
};

} // namespace quillar::test
