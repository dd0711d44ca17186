/*
 * Turns change notices for the device folders into one delayed changed(): each notice first adds
 * watches for folders that have appeared, then restarts a single-shot timer.
 */
#include "link/DeviceWatcher.h"

#include <QFileInfo>
#include <QStringList>

DeviceWatcher::DeviceWatcher(const QString &deviceRoot, QObject *parent) : QObject(parent), m_root(deviceRoot)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &DeviceWatcher::changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // serial/ and its folders come and go with the first and last adapter.
        watchWhatExists();
        // start() on a running timer begins the wait anew: notices at 0, 100 and 200 ms give one
        // changed() near 350 ms.
        m_settle.start();
    });
    watchWhatExists();
}

void DeviceWatcher::watchWhatExists()
{
    const QStringList folders{m_root, m_root + QStringLiteral("/serial"), m_root + QStringLiteral("/serial/by-id"),
                              m_root + QStringLiteral("/serial/by-path")};
    const QStringList watched = m_watcher.directories();
    for (const QString &folder : folders)
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            m_watcher.addPath(folder);
}
