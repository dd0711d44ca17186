// Reading the stored coefficients back, and the list's export and import.

#include "app/frmMain.h"

void frmMain::cmdReadAlarm_Click() {}
void frmMain::cmdReadAll_Click() {}
void frmMain::Timer3_Timer() {}
void frmMain::DecodeParameterReply(const QByteArray &) {}
void frmMain::cmdSaveFile_Click() {}
void frmMain::Command1_Click() {}
