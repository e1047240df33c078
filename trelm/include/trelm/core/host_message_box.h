// The host's modal questions to the user. Only a host with a user interface registers it, so a
// module finding none knows it runs quietly and takes its default.
#pragma once

#include <trelm/core/core_interface.h>
#include <trelm/core/mstr.h>

#include <vector>

namespace TrelmSDK {

inline constexpr Interface_ID HOST_MESSAGE_BOX_INTERFACE{0x4C1E7A53, 0x2B9D0F61};

class IHostMessageBox : public FPInterface {
public:
    enum class Icon { Information, Warning, Critical, Question };
    // How the host places a button and what closing the box without a choice means (reject).
    enum class Role { Accept, Reject, Destructive, Action };
    struct Button {
        MSTR text;
        Role role = Role::Action;
    };

    Interface_ID GetID() const override { return HOST_MESSAGE_BOX_INTERFACE; }
    // Shows a modal message box and returns the index of the chosen button; a box closed without
    // a choice answers its first reject button, or -1 when it has none. sideMargin widens every
    // button by that many pixels on the left and right. Main thread.
    virtual int Ask(Icon icon, const MSTR& title, const MSTR& text,
                    const std::vector<Button>& buttons, int sideMargin = 0) = 0;
};

// The registered message box, or none (quiet modes, tests without a user interface).
inline IHostMessageBox* GetHostMessageBox() {
    return dynamic_cast<IHostMessageBox*>(GetCOREInterface(HOST_MESSAGE_BOX_INTERFACE));
}

} // namespace TrelmSDK

using TrelmSDK::IHostMessageBox;
