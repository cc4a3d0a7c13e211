/*
 * Registers fake routing, address, Wi-Fi, firewall and open-port tools for the Network checks. It
 * also writes the system network configuration files under the simulated root. In the answers, en0
 * is the default route's interface, the Wi-Fi card and the holder of the address.
 */
#include "support/FixtureMacNetwork.h"

#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

void addNetworkFixture(FixtureMac& mac)
{
    mac.tool(u"/sbin/route"_s)
        .when({u"-n"_s, u"get"_s, u"default"_s})
        .prints("   route to: default\ndestination: default\n    gateway: 192.168.1.1\n  interface: en0\n");
    // The address is asked for on the same en0 that route names, and it lies in the gateway's
    // subnet.
    mac.tool(u"/usr/sbin/ipconfig"_s).when({u"getifaddr"_s, u"en0"_s}).prints("192.168.1.23\n");
    mac.tool(u"/usr/sbin/system_profiler"_s)
        .when({u"SPAirPortDataType"_s})
        .prints("Wi-Fi:\n\n      Interfaces:\n        en0:\n          Card Type: Wi-Fi\n"
                "          Supported Channels: 1 (2GHz), 36 (5GHz)\n          Current Network Information:\n"
                "            Home:\n              PHY Mode: 802.11ax\n              Channel: 36 (5GHz, 80MHz)\n"
                "          Other Local Wi-Fi Networks:\n            Neighbour:\n");
    mac.tool(u"/usr/libexec/ApplicationFirewall/socketfilterfw"_s)
        .when({u"--getglobalstate"_s})
        .prints("Firewall is enabled. (State = 1)\n")
        .when({u"--getblockall"_s})
        .prints("Firewall has block all state set to disabled.\n")
        .when({u"--getallowsigned"_s})
        .prints("Automatically allow built-in signed software ENABLED.\n");
    mac.tool(u"/usr/sbin/lsof"_s)
        .prints("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n"
                "node 4242 me 23u IPv4 0x1 0t0 TCP 127.0.0.1:3000 (LISTEN)\n");

    const QString configuration = mac.systemRoot() + u"/Library/Preferences/SystemConfiguration/"_s;
    // Both files hold a single Model entry as an XML property list, under the simulated root
    // rather than the home.
    writeContent(configuration + u"preferences.plist"_s, plist({{u"Model"_s, u"Mac"_s}}, PlistForm::Xml));
    writeContent(configuration + u"NetworkInterfaces.plist"_s, plist({{u"Model"_s, u"Mac"_s}}, PlistForm::Xml));
}

} // namespace quillar::test
