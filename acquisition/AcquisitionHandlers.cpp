// Temperature reading, the timed log and the history page.

#include "app/frmMain.h"

void frmMain::comDoOnce_Click() {}
void frmMain::cmdOneM_Click() {}
void frmMain::cmdStopOnce_Click() {}
void frmMain::Timer1_Timer() {}
void frmMain::DecodeTemperatureReply(const QByteArray &) {}
void frmMain::cmdGetAndSave_Click() {}
void frmMain::Timer2_Timer() {}
void frmMain::Dosave() {}
void frmMain::CommandChangeFile_Click() {}
void frmMain::cmdClearTxt_Click() {}
void frmMain::cmdOpenFile_Click() {}
void frmMain::CmdToExcel_Click() {}
