// A module with one fault, chosen when it is built: a missing export, another host release, or
// an initialisation that fails. The loader must refuse it and go on.
#include <trelm/core/class_desc.h>
#include <trelm/plugin/plugin_api.h>

#define BAD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class BadClass : public ClassDesc {
public:
    bool IsPublic() override { return true; }
    Animatable* Create(bool) override { return nullptr; }
    const MCHAR* ClassName() override { return L"Bad Class"; }
    SClass_ID SuperClassID() override { return TrelmSDK::TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x0BAD0BAD, 0x00C0FFEE); }
    const MCHAR* Category() override { return L"Bad"; }
};

BadClass gClass;

} // namespace

BAD_EXPORT const MCHAR* LibDescription() {
    return L"A module the host must refuse";
}
BAD_EXPORT int LibNumberClasses() {
    return 1;
}
BAD_EXPORT ClassDesc* LibClassDesc(int i) {
    return i == 0 ? &gClass : nullptr;
}
BAD_EXPORT unsigned long LibVersion() {
#ifdef BAD_OTHER_RELEASE
    return (26000ul << 16) | (TrelmSDK::kTrelmApiNumber << 8);
#else
    return TrelmSDK::VERSION_TRELM;
#endif
}
BAD_EXPORT int LibInitialize() {
#ifdef BAD_FAILING_INIT
    return 0;
#else
    return 1;
#endif
}
#ifndef BAD_MISSING_EXPORT
BAD_EXPORT int LibShutdown() {
    return 1;
}
#endif
