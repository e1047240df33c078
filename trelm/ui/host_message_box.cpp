// Module questions shown as Qt message boxes, parented to the main window once it exists.
#include <trelm/ui/host_message_box.h>
#include <trelm/ui/host_ui.h>

#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <algorithm>

namespace TrelmSDK::UI {

// Registration lasts as long as this object: it is made here and removed in the destructor.
QtHostMessageBox::QtHostMessageBox() {
    RegisterCOREInterface(this);
}

QtHostMessageBox::~QtHostMessageBox() {
    UnregisterCOREInterface(this);
}

int QtHostMessageBox::Ask(Icon icon, const MSTR& title, const MSTR& text,
                          const std::vector<Button>& buttons, int sideMargin) {
    // The box is parented to the main window, so it opens over it.
    QMessageBox box(GetQMainWindow());
    box.setObjectName("hostMessageBox");
    switch (icon) {
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    box.setWindowTitle(QString::fromStdWString(title));
    box.setText(QString::fromStdWString(text));
    std::vector<QAbstractButton*> made;
    for (const Button& b : buttons) {
        // Roles not listed fall back to ActionRole.
        QMessageBox::ButtonRole role = QMessageBox::ActionRole;
        switch (b.role) {
        case Role::Accept:
            role = QMessageBox::AcceptRole;
            break;
        case Role::Reject:
            role = QMessageBox::RejectRole;
            break;
        case Role::Destructive:
            role = QMessageBox::DestructiveRole;
            break;
        case Role::Action:
            break;
        }
        QPushButton* button = box.addButton(QString::fromStdWString(b.text), role);
        button->setContentsMargins(sideMargin, 0, sideMargin, 0);
        made.push_back(button);
    }
    box.exec();
    // Returns the clicked button's position in the buttons list. With Save, Discard and Cancel,
    // clicking Discard returns 1.
    const auto it = std::find(made.begin(), made.end(), box.clickedButton());
    if (it != made.end()) return int(it - made.begin());
    // If the box closes without a button click, the first Reject button's index is returned. If
    // there is no Reject button, the result is -1.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].role == Role::Reject) return int(i);
    return -1;
}

} // namespace TrelmSDK::UI
