// Interface descriptors and the renderer compatibility interface.
#include <trelm/core/fp_interface_desc.h>
#include <trelm/core/render_compatibility.h>

namespace TrelmSDK {

FPInterfaceDesc::FPInterfaceDesc(Interface_ID id, const MSTR& internalName, ClassDesc* owner,
                                 ULONG flags, std::vector<MSTR> functions)
    : id_(id), internalName_(internalName), owner_(owner), flags_(flags),
      functions_(std::move(functions)) {}

// Resets only the identity fields; the function list set by the constructor is left as it was.
void FPInterfaceDesc::LoadDescriptor(Interface_ID id, const MSTR& internalName, ClassDesc* owner,
                                     ULONG flags) {
    id_ = id;
    internalName_ = internalName;
    owner_ = owner;
    flags_ = flags;
}

// Installs this object on owner with AddInterface. After that, GetInterface on the owner with this
// ID finds it, which is what IsCompatibleWithRenderer looks up.
void IMtlRender_Compatibility_MtlBase::Init(ClassDesc& owner) {
    // The script name is the host's historical spelling, kept as scripts know it.
    LoadDescriptor(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID, L"IMtlRender_Compability_MtlBase",
                   &owner, FP_STATIC);
    owner.AddInterface(this);
}

// If the material class has no interface under this ID, or the interface has a different type, the
// material counts as compatible with every renderer. Only an installed compatibility interface can
// refuse a renderer.
bool IsCompatibleWithRenderer(ClassDesc& materialClass, ClassDesc& rendererClass) {
    auto* compat = dynamic_cast<IMtlRender_Compatibility_MtlBase*>(
        materialClass.GetInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID));
    return compat ? compat->IsCompatibleWithRenderer(rendererClass) : true;
}

} // namespace TrelmSDK
