// Descriptors of function-published interfaces: the host's record of an interface a class
// offers (its identifier, script name and functions), and the static and mixin kinds.
#pragma once

#include <trelm/core/class_desc.h>

#include <string>
#include <vector>

namespace TrelmSDK {

// Flags of an interface descriptor.
inline constexpr ULONG FP_MIXIN = 0x0001;  // implemented by the class's objects
inline constexpr ULONG FP_STATIC = 0x0002; // implemented by the descriptor itself

class FPInterfaceDesc : public FPInterface {
public:
    FPInterfaceDesc() = default;
    FPInterfaceDesc(Interface_ID id, const MSTR& internalName, ClassDesc* owner, ULONG flags,
                    std::vector<MSTR> functions = {});

    // (Re)states the descriptor: identifier, script name, owning class descriptor and flags.
    void LoadDescriptor(Interface_ID id, const MSTR& internalName, ClassDesc* owner, ULONG flags);

    Interface_ID GetID() const override { return id_; }
    const MSTR& InternalName() const { return internalName_; }
    ClassDesc* Owner() const { return owner_; }
    ULONG Flags() const { return flags_; }
    bool IsMixin() const { return (flags_ & FP_MIXIN) != 0; }
    // Names of the functions and properties the interface publishes to scripts.
    const std::vector<MSTR>& Functions() const { return functions_; }

private:
    Interface_ID id_;
    MSTR internalName_;
    ClassDesc* owner_ = nullptr;
    ULONG flags_ = 0;
    std::vector<MSTR> functions_;
};

// An interface whose functions the descriptor answers itself (no object needed).
class FPStaticInterface : public FPInterfaceDesc {};

} // namespace TrelmSDK

using TrelmSDK::FPInterfaceDesc;
using TrelmSDK::FPStaticInterface;
