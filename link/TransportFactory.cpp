/*
 * Keeps one process-wide pointer to the factory that makes network transports, set directly by a
 * program that links them or filled by loading a shared library at run time. Once it is set,
 * loading does nothing more.
 */
#include "link/TransportFactory.h"

#include <QDir>
#include <QLibrary>

namespace transports {

namespace {
TransportFactory *g_network = nullptr;
} // namespace

TransportFactory *Network() { return g_network; }

void SetNetwork(TransportFactory *factory) { g_network = factory; }

bool LoadNetworkModule(const QStringList &folders, QString *problem)
{
    if (g_network)
        return true;
    QStringList why;
    for (const QString &folder : folders) {
        // Kept loaded for the program's life: its transports may live as long.
        auto *module = new QLibrary(QDir(folder).filePath(QLatin1String(kNetworkModule)));
        if (!module->load()) {
            why << module->errorString();
            delete module;
            continue;
        }
        const auto entry = reinterpret_cast<NetworkModuleEntry>(module->resolve(kNetworkModuleEntry));
        if (!entry) {
            // Taken before unload(), which can replace the error text.
            why << module->errorString();
            module->unload();
            delete module;
            continue;
        }
        g_network = entry();
        return true;
    }
    // Reached only when no folder gave a usable module; `why` then holds one reason per folder, in
    // the order tried.
    if (problem)
        *problem = QStringLiteral("网络端口的模块 %1.so 没有找到或无法载入（应在 %2 中；%3）")
                       .arg(QLatin1String(kNetworkModule), folders.join(QStringLiteral("、")), why.join(QStringLiteral("；")));
    return false;
}

} // namespace transports
