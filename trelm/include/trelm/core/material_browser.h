// What a class tells the material browser about its entry: the name it is listed under and the
// category path (levels separated by backslashes) that groups it.
#pragma once

#include <trelm/core/core_interface.h>
#include <trelm/core/mstr.h>

namespace TrelmSDK {

inline constexpr Interface_ID IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE{0x5E19378B, 0x55535E13};

class IMaterialBrowserEntryInfo : public FPInterface {
public:
    Interface_ID GetID() const override { return IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE; }
    virtual const MCHAR* GetEntryName() const = 0;
    virtual const MCHAR* GetEntryCategory() const = 0;
};

} // namespace TrelmSDK

using TrelmSDK::IMaterialBrowserEntryInfo;
