#pragma once
// The one way the window tells the operator something in a message box. The
// box is application-modal but does not block the caller in a nested event
// loop; the same text is not stacked twice while its box is still open.
// Tests install their own sink to see which messages were shown.

#include <QString>

class QWidget;

enum class MessageIcon { None, Warning };

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(QWidget *parent, const QString &title, const QString &text, MessageIcon icon) = 0;
};

// The sink in use; defaults to real message boxes.
MessageSink &messageSink();
// Replaces the sink (nullptr restores the default). The caller keeps ownership.
void setMessageSink(MessageSink *sink);

inline const QString kTitlePrompt = QStringLiteral("系统提示");
inline const QString kTitleInfo = QStringLiteral("系统信息");

// A box with an OK button; title "系统提示" unless given.
void MsgBox(QWidget *parent, const QString &text, const QString &title = kTitlePrompt,
            MessageIcon icon = MessageIcon::None);
