#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace quillar {

// One running application per user: the first launch listens on a local socket in the user's
// runtime folder; a later launch asks it to show its window and then ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name`: the socket's file name inside the runtime folder.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's full path.
    QString serverPath() const { return m_path; }

    // True when this process is now the one that listens. False when another instance answered and
    // was asked to reopen (this process should end), or when listening failed after that.
    bool claim();

    static QString defaultName();

signals:
    // Another launch asked this instance to show itself.
    void reopenRequested();

private:
    void acceptConnections();

    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace quillar
