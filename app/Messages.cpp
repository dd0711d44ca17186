/*
 * Passes messages to a replaceable sink, by default one BoxSink made at its first use. BoxSink
 * shows a box without waiting for the answer and remembers title and text of the open ones, so a
 * repeat is dropped.
 */
#include "app/Messages.h"

#include <QMessageBox>
#include <QPointer>
#include <QSet>

namespace {

class BoxSink : public MessageSink {
public:
    void show(QWidget *parent, const QString &title, const QString &text, MessageIcon icon) override
    {
        const QString key = title + QLatin1Char('\n') + text;
        if (m_open.contains(key))
            return; // a repeated complaint (a timer tick) while its box is up
        auto *box = new QMessageBox(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                                    title, text, QMessageBox::Ok, parent);
        // Closing must destroy the box: the destroyed signal takes the key out of m_open. A box
        // merely hidden would keep its message suppressed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        m_open.insert(key);
        QObject::connect(box, &QObject::destroyed, [this, key] { m_open.remove(key); });
        box->show();
    }

private:
    QSet<QString> m_open;
};

BoxSink &defaultSink()
{
    static BoxSink sink;
    return sink;
}

MessageSink *currentSink = nullptr;

} // namespace

MessageSink &messageSink() { return currentSink ? *currentSink : defaultSink(); }

void setMessageSink(MessageSink *sink) { currentSink = sink; }

void MsgBox(QWidget *parent, const QString &text, const QString &title, MessageIcon icon)
{
    messageSink().show(parent, title, text, icon);
}
