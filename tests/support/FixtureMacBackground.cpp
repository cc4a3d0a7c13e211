/*
 * Adds launch jobs to the simulated Mac: per-user agents in the home folder, and system agents and
 * daemons in the system root, in both plist forms. It also adds fake launchctl, sfltool and ps
 * answers. Two jobs name programs that exist as empty files, and two name programs that do not.
 */
#include "support/FixtureMacBackground.h"

#include <unistd.h>

#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

void addBackgroundFixture(FixtureMac& mac)
{
    const QString h = mac.home();
    const QString r = mac.systemRoot();
    // The per-user domain of launchctl, built from the real uid so the query matches on this
    // machine.
    const QString user = u"gui/"_s + QString::number(::getuid());

    writeFile(r + u"/usr/local/libexec/sync-agent"_s, 0);
    writeFile(r + u"/Library/Vendor/vendord"_s, 0);
    writeContent(h + u"/Library/LaunchAgents/com.example.sync.plist"_s,
                 plist({{u"Label"_s, u"com.example.sync"_s},
                        {u"ProgramArguments"_s, QVariantList{u"/usr/local/libexec/sync-agent"_s}},
                        {u"RunAtLoad"_s, true}},
                       PlistForm::Xml));
    // KeepAlive is a dictionary here rather than a bool, written in binary form.
    writeContent(h + u"/Library/LaunchAgents/com.example.gone.plist"_s,
                 plist({{u"Label"_s, u"com.example.gone"_s},
                        {u"Program"_s, u"/Applications/Gone.app/Contents/MacOS/gone"_s},
                        {u"KeepAlive"_s, QVariantMap{{u"NetworkState"_s, true}}}},
                       PlistForm::Binary));
    writeContent(
        r + u"/Library/LaunchDaemons/com.vendor.daemon.plist"_s,
        plist({{u"Label"_s, u"com.vendor.daemon"_s}, {u"Program"_s, u"/Library/Vendor/vendord"_s}}, PlistForm::Binary));
    writeContent(r + u"/Library/LaunchAgents/com.vendor.agent.plist"_s,
                 plist({{u"Label"_s, u"com.vendor.agent"_s},
                        {u"ProgramArguments"_s, QVariantList{u"/Library/Vendor/gone-agent"_s, u"--menu"_s}}},
                       PlistForm::Xml));

    // Output laid out like launchctl print, giving the job's plist path and a running state.
    const auto loaded = [](const QString& path) {
        return (u"{\n\tactive count = 1\n\tpath = "_s + path + u"\n\tstate = running\n}\n"_s).toUtf8();
    };
    // Only the sync agent and the vendor daemon answer as loaded; any other print fails with exit
    // status 113 and an error text.
    mac.tool(u"/bin/launchctl"_s)
        .when({u"print"_s, user + u"/com.example.sync"_s})
        .prints(loaded(h + u"/Library/LaunchAgents/com.example.sync.plist"_s))
        .when({u"print"_s, u"system/com.vendor.daemon"_s})
        .prints(loaded(u"/Library/LaunchDaemons/com.vendor.daemon.plist"_s))
        .otherwise()
        .printsError("Could not find service in domain for port\n")
        .exitsWith(113);

    // Lists one app record with a URL and one daemon record whose identifier and executable match
    // the vendor daemon written above.
    mac.tool(u"/usr/bin/sfltool"_s)
        .when({u"dumpbtm"_s})
        .prints("========================\n Records for UID 501 : 1A2B\n========================\n"
                " #1:\n                 UUID: 0A1B\n                 Name: Sync\n"
                "                 Type: app (0x2)\n          Disposition: [enabled, allowed, visible] (0x3)\n"
                "                  URL: file:///Applications/Sync.app/\n"
                " #2:\n                 UUID: 0C1D\n           Identifier: com.vendor.daemon\n"
                "                 Type: daemon (0x10)\n      Executable Path: /Library/Vendor/vendord\n");
    mac.tool(u"/bin/ps"_s).when({u"-axo"_s}).prints("    1  9000\n 4242 20480\n");
}

} // namespace quillar::test
