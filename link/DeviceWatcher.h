#pragma once
// Tells when serial devices come or go: inotify watches on the device folder
// and its serial/, serial/by-id and serial/by-path folders, no polling. A
// burst of changes (a node, then udev's links a moment later) becomes one
// changed() once the folder has been quiet for kSettleMs.

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 150;

    explicit DeviceWatcher(const QString &deviceRoot, QObject *parent = nullptr);

signals:
    void changed();

private:
    void watchWhatExists();

    QString m_root;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};
