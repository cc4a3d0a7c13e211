/*
 * Seeds the Tweaks category's preference files and sets up a fake defaults that writes new values
 * into them. seedPreferences puts each starting value into a per-key store under the simulated
 * root and into the domain's property list. Later, the shell snippet from answerPreferenceWrites
 * adds one key file to that store and rebuilds the whole list in XML from it, so seeded and
 * written values end up side by side. element() and the snippet must produce the same XML forms,
 * because the snippet copies stored files into the list unchanged.
 */
#include "support/FixtureMacTweaks.h"

#include "support/FixtureFailure.h"

#include "support/FakeTools.h"
#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

// A value as the fake's store keeps it: the XML element it takes in the property list.
QByteArray element(const QVariant& value)
{
    // Int and LongLong both become <integer>, so qint64(2) gives <integer>2</integer>. Any other
    // type, such as a list, is a fixture failure and yields an empty element.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? "<true/>" : "<false/>";
    case QMetaType::Int:
    case QMetaType::LongLong:
        return "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>";
    case QMetaType::Double:
        // Seventeen significant digits are enough to read back the same double, so 0.001 comes
        // back unchanged.
        return "<real>" + QByteArray::number(value.toDouble(), 'g', 17) + "</real>";
    case QMetaType::QString:
        // The text is escaped, so a value containing < or & still makes a well-formed element.
        return "<string>" + value.toString().toHtmlEscaped().toUtf8() + "</string>";
    default:
        FixtureFailure() << "no preference value of type " << value.typeName();
        return {};
    }
}

QString fileStem(const QString& domain)
{
    // This is the same mapping as the snippet's first case, so seeding and writing use one file
    // stem.
    return domain == u"NSGlobalDomain" ? u".GlobalPreferences"_s : domain;
}

QString shellQuote(const QString& text)
{
    QString quoted = text;
    // Each ' becomes '\'' (close the quote, add an escaped quote, reopen); for example, it's turns
    // into 'it'\''s'.
    quoted.replace(u'\'', u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

} // namespace

// Before touching the store, the snippet rejects an empty domain, one starting with a dot and one
// containing a slash. An unknown type flag exits before anything is written. A -bool value is true
// for true, TRUE, yes, YES or 1 and false for anything else. The keys of the rebuilt list follow
// the order in which the shell's glob lists the store's files.
void answerPreferenceWrites(FakeTool& defaults, const QString& storeFolder)
{
    // $1 write, $2 domain, $3 key, $4 type, $5 value.
    const QString snippet = u"store="_s + shellQuote(storeFolder) + uR"sh(
case "$2" in
NSGlobalDomain) file=.GlobalPreferences ;;
''|.*|*/*) echo "Invalid domain $2" >&2; exit 1 ;;
*) file="$2" ;;
esac
case "$4" in
-bool) case "$5" in true|TRUE|yes|YES|1) v='<true/>' ;; *) v='<false/>' ;; esac ;;
-int) v="<integer>$5</integer>" ;;
-float) v="<real>$5</real>" ;;
-string) v="<string>$5</string>" ;;
*) echo "Unexpected argument $4; leaving defaults unchanged." >&2; exit 1 ;;
esac
mkdir -p "$store/$file" "$HOME/Library/Preferences"
printf '%s' "$v" > "$store/$file/$3"
{
printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
for f in "$store/$file"/*; do printf '\t<key>%s</key>\n\t%s\n' "${f##*/}" "$(cat "$f")"; done
printf '</dict>\n</plist>\n'
} > "$HOME/Library/Preferences/$file.plist")sh"_s;
    // The snippet answers write calls and reads the rest of the argument list as $2 to $5.
    defaults.when({u"write"_s}).runs(snippet).otherwise();
}

void seedPreferences(const QString& home, const QString& storeFolder, const QString& domain, const QVariantMap& values,
                     PlistForm form)
{
    // Keys are stored under the mapped stem, for example .GlobalPreferences/KeyRepeat for
    // NSGlobalDomain, which is where the snippet looks.
    const QString stem = fileStem(domain);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        writeContent(storeFolder + u'/' + stem + u'/' + it.key(), element(it.value()));
    // The starting list is written in the requested form, binary or XML. The first write through
    // the fake replaces it with XML.
    writeContent(home + u"/Library/Preferences/"_s + stem + u".plist"_s, plist(values, form));
}

void addTweaksFixture(FixtureMac& mac)
{
    const QString h = mac.home();
    const QString store = mac.systemRoot() + u"/.fake-defaults-store"_s;

    // The integers are qint64 so that element() takes its LongLong case. Elsewhere ShowStatusBar
    // is the string YES rather than a bool.
    seedPreferences(h, store, u"NSGlobalDomain"_s,
                    {{u"AppleShowAllExtensions"_s, true},
                     {u"KeyRepeat"_s, qint64(2)},
                     {u"ApplePressAndHoldEnabled"_s, false},
                     {u"NSWindowResizeTime"_s, 0.001},
                     {u"NSAutomaticQuoteSubstitutionEnabled"_s, qint64(0)}},
                    PlistForm::Binary);
    seedPreferences(h, store, u"com.apple.finder"_s,
                    {{u"AppleShowAllFiles"_s, true}, {u"ShowPathbar"_s, qint64(1)}, {u"ShowStatusBar"_s, u"YES"_s}},
                    PlistForm::Xml);
    seedPreferences(h, store, u"com.apple.dock"_s,
                    {{u"autohide-delay"_s, 0.0}, {u"show-recents"_s, false}, {u"static-only"_s, true}},
                    PlistForm::Binary);
    seedPreferences(h, store, u"com.apple.screencapture"_s, {{u"type"_s, u"JPG"_s}, {u"disable-shadow"_s, true}},
                    PlistForm::Xml);
    // A preference file that does not parse: the state of its tweak is unknown, with the reason.
    writeContent(h + u"/Library/Preferences/com.apple.TextEdit.plist"_s,
                 QByteArray("<?xml version=\"1.0\"?><plist><dict"));

    answerPreferenceWrites(mac.tool(u"/usr/bin/defaults"_s), store);
    // killall answers every call with the no-process error and exit code 1.
    mac.tool(u"/usr/bin/killall"_s)
        .otherwise()
        .printsError("No matching processes belonging to you were found\n")
        .exitsWith(1);
}

} // namespace quillar::test
