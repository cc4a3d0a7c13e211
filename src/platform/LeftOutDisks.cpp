/*
 * Gathers, per thread, the places a walk or probe could not look at, and words them as lines.
 * Scope sets the thread's current list; the static note() calls add to it, or do nothing while
 * none is open. add keeps each place once under the list's mutex, then passes it to the outer
 * list, which dedupes on its own. The remaining static helpers format reasons, counts and bounded
 * summaries from place lists.
 */
#include "platform/LeftOutDisks.h"

#include <algorithm>
#include <cerrno>

#include "platform/PathUtil.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Set and restored only by Scope; while null, every note() is dropped.
thread_local LeftOutDisks* t_current = nullptr;

// What sets a line of a place left out apart from any other warning.
const QString& notSearched()
{
    // in() tells these lines apart from other warnings by this separator alone, so rewording it
    // changes what in() finds.
    static const QString text = u" — not searched: "_s;
    return text;
}

} // namespace

QString LeftOutPlace::line() const
{
    // One line, whatever names it quotes (a volume's, a mount point's, a link's target): the paths that
    // came through PathUtil::abbreviate are escaped already and are not escaped a second time.
    if (!text.isEmpty())
        return VisibleText::display(text);
    return VisibleText::display(why.isEmpty() ? place : place + notSearched() + why);
}

QList<LeftOutPlace> LeftOutDisks::places() const
{
    const std::lock_guard lock(m_mutex);
    return m_places;
}

QStringList LeftOutDisks::lines() const
{
    QStringList lines;
    for (const LeftOutPlace& place : places())
        lines.append(place.line());
    return lines;
}

void LeftOutDisks::add(const LeftOutPlace& place)
{
    {
        const std::lock_guard lock(m_mutex);
        // Places are told apart by their shown text only: the first reason noted stays, and a
        // later one for the same place is dropped.
        if (!m_seen.contains(place.place)) {
            m_seen.insert(place.place);
            m_places.append(place);
        }
    }
    // Called after this list's lock is released, so its mutex is never held while the outer list's
    // is taken.
    if (m_outer)
        m_outer->add(place);
}

void LeftOutDisks::note(const QString& line)
{
    if (t_current)
        t_current->add(LeftOutPlace{line, {}, line});
}

void LeftOutDisks::note(const QString& path, const QString& why)
{
    if (t_current)
        t_current->add(LeftOutPlace{PathUtil::abbreviate(path), why, {}});
}

void LeftOutDisks::note(const Mounts::Point& point)
{
    note(point.mountPoint, why(point));
}

LeftOutDisks* LeftOutDisks::current()
{
    return t_current;
}

QString LeftOutDisks::line(const QString& path, const QString& why)
{
    return LeftOutPlace{PathUtil::abbreviate(path), why, {}}.line();
}

QStringList LeftOutDisks::in(const QStringList& texts)
{
    QStringList lines;
    for (const QString& text : texts) {
        // Keeps the first of each repeated line, in the given order.
        if (text.contains(notSearched()) && !lines.contains(text))
            lines.append(text);
    }
    return lines;
}

QString LeftOutDisks::why(const Mounts::Point& point)
{
    const QString disk = Mounts::isRemoteFileSystem(point.type.toUtf8())
                             ? u"a network or FUSE disk ("_s + point.type + u')'
                             : u"an automounted disk"_s;
    return disk + u", which may not answer"_s;
}

QString LeftOutDisks::whyUnreadable(int error, bool listing)
{
    if (error == ELOOP)
        return u"a link, which is not followed"_s;
    return (listing ? u"cannot be listed ("_s : u"cannot be opened ("_s) + qt_error_string(error) + u')';
}

QString LeftOutDisks::placesNotSearched(qsizetype places)
{
    return places == 1 ? u"1 place not searched"_s : u"%1 places not searched"_s.arg(places);
}

QStringList LeftOutDisks::namedLines(const QList<LeftOutPlace>& places)
{
    QStringList lines;
    // With 7 places this gives the first 5 lines, then "…and 2 more places not searched".
    for (qsizetype i = 0; i < places.size() && i < kNamed; ++i)
        lines.append(places[i].line());
    const qsizetype rest = places.size() - lines.size();
    if (rest > 0)
        lines.append(rest == 1 ? u"…and 1 more place not searched"_s
                               : u"…and %1 more places not searched"_s.arg(rest));
    return lines;
}

QString LeftOutDisks::firstAndCount(const QList<LeftOutPlace>& places)
{
    if (places.isEmpty())
        return {};
    QString text = places.first().line();
    // With 3 places: "<first line> (and 2 more)".
    if (places.size() > 1)
        text += u" (and %1 more)"_s.arg(places.size() - 1);
    return text;
}

void LeftOutDisks::merge(QList<LeftOutPlace>& into, const QList<LeftOutPlace>& from)
{
    for (const LeftOutPlace& place : from) {
        // A linear scan per place, matching on place only, as add does.
        const bool held = std::any_of(into.cbegin(), into.cend(),
                                      [&place](const LeftOutPlace& p) { return p.place == place.place; });
        if (!held)
            into.append(place);
    }
}

// Scopes on one thread must end in reverse order of opening, since each restores the list it
// found.
LeftOutDisks::Scope::Scope(LeftOutDisks* disks) : m_previous(t_current)
{
    t_current = disks;
}

LeftOutDisks::Scope::~Scope()
{
    t_current = m_previous;
}

} // namespace quillar
