// The render message window and the system log, as two tabs that follow their channels.
#pragma once

// moc need not read the SDK (nor the standard headers below it).
#ifndef Q_MOC_RUN
#include <trelm/log/message_sink.h>
#endif

#include <QtWidgets/QTabWidget>

#include <cstdint>

class QPlainTextEdit;
class QTimer;

namespace TrelmSDK::UI {

class MessageWindow : public QTabWidget {
    Q_OBJECT
public:
    explicit MessageWindow(QWidget* parent = nullptr);

    // Reads what the channels got since the last call (a timer calls it several times a second).
    void Poll();
    // The texts shown in the two tabs.
    QString RenderMessagesText() const;
    QString SystemLogText() const;

private:
    QPlainTextEdit* renderMessages_;
    QPlainTextEdit* systemLog_;
    std::uint64_t renderSeen_ = 0, systemSeen_ = 0;
    QTimer* timer_;
};

} // namespace TrelmSDK::UI
