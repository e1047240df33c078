// Small helpers the renderer services' attribute and texture halves share.
#pragma once

#include <OSL/shaderglobals.h>
#include <trelm/core/math_types.h>
#include <trelm/scene/shade_context.h>

#include <cstring>

namespace render_services {

// The host shading context the map evaluation put into the globals.
inline TrelmSDK::ShadeContext* ContextOf(OSL::ShaderGlobals* sg) {
    return sg ? static_cast<TrelmSDK::ShadeContext*>(sg->renderstate) : nullptr;
}

// Writes n floats, then zeroed x and y derivatives when they are asked for.
inline void PutFloats(void* out, const float* v, int n, bool derivatives) {
    float* f = static_cast<float*>(out);
    std::memcpy(f, v, sizeof(float) * size_t(n));
    if (derivatives) std::memset(f + n, 0, sizeof(float) * size_t(2 * n));
}

inline bool IsFloatTriple(OSL::TypeDesc t) {
    return t.basetype == OSL::TypeDesc::FLOAT && t.aggregate == OSL::TypeDesc::VEC3 &&
           t.arraylen == 0;
}

// A host transform (rows: axes, then translation) as an OSL matrix.
inline OSL::Matrix44 ToMatrix44(const Matrix3& m) {
    const Point3 a = m.GetRow(0), b = m.GetRow(1), c = m.GetRow(2), d = m.GetRow(3);
    return OSL::Matrix44(a.x, a.y, a.z, 0, b.x, b.y, b.z, 0, c.x, c.y, c.z, 0, d.x, d.y, d.z, 1);
}

} // namespace render_services
