// The desktop host's message box service (QMessageBox), registered while the application runs.
#pragma once

#include <trelm/core/host_message_box.h>

namespace TrelmSDK::UI {

class QtHostMessageBox : public IHostMessageBox {
public:
    // Registers itself as the host's message box; needs a QApplication. Unregisters on deletion.
    QtHostMessageBox();
    ~QtHostMessageBox() override;
    QtHostMessageBox(const QtHostMessageBox&) = delete;
    QtHostMessageBox& operator=(const QtHostMessageBox&) = delete;

    int Ask(Icon icon, const MSTR& title, const MSTR& text, const std::vector<Button>& buttons,
            int sideMargin = 0) override;
};

} // namespace TrelmSDK::UI
