// Listing the host's message channels.
#include <trelm/ui/message_window.h>

#include <trelm/log/render_message_manager.h>
#include <trelm/log/system_log.h>

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtWidgets/QPlainTextEdit>

namespace TrelmSDK::UI {

namespace {

// Once the 5000-line cap is reached, the oldest lines are dropped as new ones arrive.
QPlainTextEdit* MessageList(const QString& name, QWidget* parent) {
    auto* list = new QPlainTextEdit(parent);
    list->setObjectName(name);
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setMaximumBlockCount(5000);
    return list;
}

QString Line(const LogMessage& m) {
    // Each line holds the local time, the severity name, an optional bracketed title and the
    // trimmed text, separated by two spaces.
    const QString time = QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(m.time))
                             .toString("HH:mm:ss");
    QString text = QString::fromStdString(m.text).trimmed();
    QString line = time + "  " + QString::fromStdString(std::string(SeverityName(m.severity)));
    if (!m.title.empty()) line += "  [" + QString::fromStdString(m.title) + "]";
    return line + "  " + text;
}

// Returns the sequence number of the last appended message, so the next poll starts after it; with
// nothing new, seen comes back unchanged.
std::uint64_t Append(MessageSink& sink, std::uint64_t seen, QPlainTextEdit* list) {
    for (const LogMessage& m : sink.Since(seen)) {
        list->appendPlainText(Line(m));
        seen = m.sequence;
    }
    return seen;
}

} // namespace

MessageWindow::MessageWindow(QWidget* parent) : QTabWidget(parent) {
    setObjectName("messageWindow");
    renderMessages_ = MessageList("renderMessages", this);
    systemLog_ = MessageList("systemLog", this);
    addTab(renderMessages_, tr("Render Messages"));
    addTab(systemLog_, tr("System Log"));
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &MessageWindow::Poll);
    // Polling every 250 ms, plus one poll right away, so messages logged before the window existed
    // are shown.
    timer_->start(250);
    Poll();
}

// Each channel keeps its own position.
void MessageWindow::Poll() {
    renderSeen_ = Append(GetRenderMessageManager().Messages(), renderSeen_, renderMessages_);
    systemSeen_ = Append(GetSystemLog().Messages(), systemSeen_, systemLog_);
}

QString MessageWindow::RenderMessagesText() const {
    return renderMessages_->toPlainText();
}

QString MessageWindow::SystemLogText() const {
    return systemLog_->toPlainText();
}

} // namespace TrelmSDK::UI
