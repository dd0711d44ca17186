// The window's side of the bus master: what every request shows, whichever
// page sent it. Each page's controller submits its own transactions and
// hands its outcomes to its page; nothing here decodes a reply.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/frmMain.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "bus/BusMaster.h"
#include "calibration/CalibrationController.h"
#include "parameters/ParameterController.h"

bool frmMain::LineBusy() const { return Bus->lineHeld() || !Bus->idle(); }

// What every request shows, whichever page sent it: the request text and the
// yellow lamp when it goes out, the bytes that came, green for a valid reply.
void frmMain::WireBus()
{
    connect(Bus, &bus::Bus::sent, this, [this](const QByteArray &frame) {
        CommandText = modbus::RequestText(frame);
        txtCommand->setText(CommandText);
        BringToFront(ImgYellow);
    });
    connect(Bus, &bus::Bus::received, this,
            [this](const QByteArray &bytes) { txtState->setPlainText(modbus::ReplyText(bytes)); });
    connect(Bus, &bus::Bus::finished, this, [this](const bus::Result &result) {
        if (result.valid())
            BringToFront(imgConnected);
        else if (result.outcome == bus::Outcome::NotSent) {
            BringToFront(imgNotConnected);
            // A write or read-back shows what it would have sent.
            if (result.frame.size() > 1 && std::uint8_t(result.frame[1]) == modbus::kCoefficientFunction) {
                CommandText = modbus::RequestText(result.frame);
                txtCommand->setText(CommandText);
            }
        }
    });
}

// ---- One batch at a time ------------------------------------------------------

QString frmMain::RunningBatchName() const { return Gate.running(); }

void frmMain::EndBatchForPortChange()
{
    const QString why = QStringLiteral("串口已更换");
    Calibration->cancel(why);
    Parameters->cancel(why);
}
