#include <gtest/gtest.h>

#include "updater/UpdateAddress.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Scheme and host come from the text as written; the parsed form lower-cases both.
TEST(UpdateAddress, ReadsSchemeAndHostAsWritten)
{
    struct Case {
        QString text;
        QString scheme;
        QString host;
        bool valid;
    } const cases[] = {
        {u"https://updates.example.test/quillar/api/v1/update.json"_s, u"https"_s, u"updates.example.test"_s, true},
        {u"HTTPS://UPDATES.example.test/x.dmg"_s, u"HTTPS"_s, u"UPDATES.example.test"_s, true},
        {u"https://Localhost:8443/q?a=b#c"_s, u"https"_s, u"Localhost"_s, true},
        {u"https://user:secret@localhost:8443/q"_s, u"https"_s, u"localhost"_s, true},
        {u"https://localhost@127.0.0.1/q"_s, u"https"_s, u"127.0.0.1"_s, true},
        {u"https://[::1]:8443/q"_s, u"https"_s, u"::1"_s, true},
        {u"https://localhost?x=/y"_s, u"https"_s, u"localhost"_s, true},
        {u"//localhost/moved"_s, u""_s, u"localhost"_s, true},
        {u"/quillar/api/v1/update.json"_s, u""_s, u""_s, true},
        {u"moved:here"_s, u"moved"_s, u""_s, true},
        {u"./a:b"_s, u""_s, u""_s, true},
        {u"https:/localhost/q"_s, u"https"_s, u""_s, true},
        {u"https://bad host/q.dmg"_s, u"https"_s, u"bad host"_s, false},
        {u""_s, u""_s, u""_s, false},
    };
    for (const Case& c : cases) {
        const UpdateAddress address(c.text);
        EXPECT_EQ(address.text(), c.text);
        EXPECT_EQ(address.scheme(), c.scheme) << c.text.toStdString();
        EXPECT_EQ(address.host(), c.host) << c.text.toStdString();
        EXPECT_EQ(address.isValid(), c.valid) << c.text.toStdString();
    }
    // The parsed form is what QUrl makes of it, host in lower case: the reason the text is kept.
    EXPECT_EQ(UpdateAddress(u"https://UPDATES.example.test/x.dmg"_s).url().host(), u"updates.example.test"_s);
    EXPECT_FALSE(UpdateAddress(u"https://A.test/x"_s) == UpdateAddress(u"https://a.test/x"_s));
}

} // namespace
