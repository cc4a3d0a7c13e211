#pragma once

#include <QList>
#include <QUrl>

#include "ui/theme/Workspace.h"

namespace quillar::test {

// Records what the application asked to open; opens nothing.
class FakeWorkspace final : public Workspace {
public:
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

} // namespace quillar::test
