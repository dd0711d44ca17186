#pragma once
// The four Modbus boxes of the page "采集与存储" as they read at a click;
// other pages take the station (and a count read all four) from them.

#include <QString>

namespace acquisition {

struct ModbusBoxes {
    QString station;
    QString function;
    QString start;
    QString count;
};

} // namespace acquisition
