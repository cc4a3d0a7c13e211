#include "platform/LeftOutDisks.h"

#include "platform/PathUtil.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

thread_local LeftOutDisks* t_current = nullptr;

// What sets a line of a place left out apart from any other warning.
const QString& notSearched()
{
    static const QString text = u" — not searched: "_s;
    return text;
}

} // namespace

QStringList LeftOutDisks::lines() const
{
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

void LeftOutDisks::add(const QString& line)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_lines.contains(line))
            m_lines.append(line);
    }
    if (m_outer)
        m_outer->add(line);
}

void LeftOutDisks::note(const QString& line)
{
    if (t_current)
        t_current->add(line);
}

void LeftOutDisks::note(const QString& path, const QString& why)
{
    if (t_current)
        t_current->add(line(path, why));
}

void LeftOutDisks::note(const Mounts::Point& point)
{
    if (t_current)
        t_current->add(line(point.mountPoint, why(point)));
}

LeftOutDisks* LeftOutDisks::current()
{
    return t_current;
}

QString LeftOutDisks::line(const QString& path, const QString& why)
{
    return PathUtil::abbreviate(path) + notSearched() + why;
}

QStringList LeftOutDisks::in(const QStringList& texts)
{
    QStringList lines;
    for (const QString& text : texts) {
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

QString LeftOutDisks::placesNotSearched(qsizetype places)
{
    return places == 1 ? u"1 place not searched"_s : u"%1 places not searched"_s.arg(places);
}

LeftOutDisks::Scope::Scope(LeftOutDisks* disks) : m_previous(t_current)
{
    t_current = disks;
}

LeftOutDisks::Scope::~Scope()
{
    t_current = m_previous;
}

} // namespace quillar
