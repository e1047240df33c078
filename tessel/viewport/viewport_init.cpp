// Registration of the module's string functions with the host's shader generator.
#include "viewport_init.h"

#include "hlsl_names.h"
#include "precompute_function.h"

namespace oslo {

int32_t HashWideString(const std::wstring& text) {
    return StringHash(NarrowText(text));
}

// A lone float is spread over every slot of floatValue, so a property of 0.5 reads as 0.5 in
// whichever component the shader takes.
TrelmSDK::Graphics::ksg::ShaderConstValue ShaderConstantOf(const ViewportProperty& property) {
    TrelmSDK::Graphics::ksg::ShaderConstValue value;
    switch (property.kind) {
    case 0:
        value.kind = 1;
        value.intValue = property.intValue;
        break;
    case 1:
        value.kind = 2;
        for (float& f : value.floatValue) f = property.vec[0];
        break;
    case 2:
        value.kind = 2;
        // Only the first three slots of floatValue are written from vec, in order.
        for (int i = 0; i < 3; ++i) value.floatValue[i] = property.vec[i];
        break;
    // Kind 3 and any kind not listed land here, so their constant is the hash of text.
    default:
        value.kind = 1;
        value.intValue = StringHash(property.text);
        break;
    }
    return value;
}

void Init(PropertyLookup lookup) {
    TrelmSDK::Graphics::ksg::SetStringFuncs(
        HashWideString,
        [lookup = std::move(lookup)](const std::wstring& name,
                                     TrelmSDK::Graphics::ksg::ShaderConstValue& value) {
            ViewportProperty property;
            // An empty lookup, or one that finds nothing, makes the host see false and leaves
            // value as the host passed it.
            if (!lookup || !lookup(NarrowText(name), property)) return false;
            value = ShaderConstantOf(property);
            return true;
        });
}

void Shutdown() {
    TrelmSDK::Graphics::ksg::ResetStringFuncs();
}

} // namespace oslo
