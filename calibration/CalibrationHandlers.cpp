// Calibration: raw readings at the reference resistors, slope and offset,
// and writing them into the module.

#include "app/frmMain.h"

void frmMain::cmdReadR_Click(int) {}
void frmMain::cmdReadAllL_Click(int) {}
void frmMain::DecodeCalibrationReply(const QByteArray &) {}
void frmMain::cmdCatalute_Click(int) {}
void frmMain::cmdCataluteALL_Click() {}
void frmMain::CmdWriteAlarmValue_Click(int) {}
void frmMain::Command5_Click(int) {}
void frmMain::CmdWriteAll_Click() {}
void frmMain::CmdWriteAlld_Click() {}
void frmMain::Timer4_Timer() {}
void frmMain::Timer5_Timer() {}
