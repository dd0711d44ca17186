#pragma once
// The one place that decides where the program keeps its files: comm.set,
// ModSet.set, dataGet.txt, txt/ and ports/ (and everything else it writes).

#include <QString>

namespace datafolder {

struct DataFolder {
    QString path;    // absolute; every file path of the program starts here
    QString problem; // in the operator's words; empty when all went well
};

// The program's own folder when it holds a ModSet.set (the build folder or a
// copied, portable folder). Otherwise the per-user data folder `userDir`,
// created when missing, with `shippedModSet` copied in when it has no
// ModSet.set yet; the copy is the user's to edit from then on. Nothing is
// ever written into `programDir`.
DataFolder Decide(const QString &programDir, const QString &userDir, const QString &shippedModSet);

// Decide() for the running program (tq7140k or the simulator): its own
// folder, tq7140k's AppDataLocation ($XDG_DATA_HOME/tq7140k, normally
// ~/.local/share/tq7140k) and ../share/tq7140k/ModSet.set beside the executable.
DataFolder ForThisProgram();

// The user's own folders written as ~/… for texts shown to people.
QString Shown(const QString &path);

} // namespace datafolder
