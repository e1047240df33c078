// The shading globals of one point of a benchmark's grid over the unit square: u and v with the
// grid step as their derivatives, P on the plane z = pz following them, the normal along +z and
// camera rays.
#pragma once

#include <OSL/oslexec.h>

#include <cstring>

namespace bench {

inline OSL::ShaderGlobals gridGlobals(float u, float v, float step, float pz = 1.0f) {
    OSL::ShaderGlobals sg;
    std::memset(static_cast<void*>(&sg), 0, sizeof sg);
    sg.u = u;
    sg.v = v;
    sg.dudx = sg.dvdy = step;
    sg.P = OSL::Vec3(u, v, pz);
    sg.dPdx = OSL::Vec3(step, 0.0f, 0.0f);
    sg.dPdy = OSL::Vec3(0.0f, step, 0.0f);
    sg.N = sg.Ng = OSL::Vec3(0.0f, 0.0f, 1.0f);
    sg.raytype = 1;
    return sg;
}

// Point (x, y) of a res x res grid sampled at pixel centres.
inline OSL::ShaderGlobals pixelGlobals(int x, int y, int res, float pz = 1.0f) {
    const float step = 1.0f / float(res);
    return gridGlobals((float(x) + 0.5f) * step, (float(y) + 0.5f) * step, step, pz);
}

} // namespace bench
