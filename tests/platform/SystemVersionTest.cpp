/*
 * Checks that SystemVersion::current reads ProductVersion from a plist under a fake system root,
 * falling back to 14.0.0 when no plist exists or its version does not parse; each case rewrites
 * the plist before asking again.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/SystemVersion.h"
#include "support/FakeTools.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(SystemVersion, ReadsTheProductVersionTheSystemDeclares)
{
    const test::FakeSystemRoot mac;
    const QString plist = mac.physical(u"/System/Library/CoreServices/SystemVersion.plist"_s);
    QDir().mkpath(QFileInfo(plist).path());
    const OperatingSystemVersion oldestSupported{14, 0, 0};
    // Only the folder exists here, not the plist.
    EXPECT_EQ(SystemVersion::current(), oldestSupported) << "no declaration";

    struct Case {
        const char* productVersion;
        OperatingSystemVersion expected;
    } const cases[] = {
        {"15.2", {15, 2, 0}},
        {"14.7.1", {14, 7, 1}},
        {"15.x", oldestSupported},
        {"", oldestSupported},
    };
    // A two-part version such as "15.2" takes patch 0.
    for (const Case& c : cases) {
        QFile file(plist);
        // Truncate keeps a longer earlier version from leaving bytes behind.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>ProductName</key><string>macOS</string>"
                              "<key>ProductVersion</key><string>") +
                   c.productVersion + "</string></dict></plist>\n");
        file.close();
        EXPECT_EQ(SystemVersion::current(), c.expected) << c.productVersion;
    }
}
