// DummyContext's answers that are not one-liners.
#include "runtime/dummy_context.h"

// doMaps true lets EvaluateOutput run; rayLevel 0 makes FillShaderGlobals mark the sample a camera
// ray.
DummyContext::DummyContext() {
    doMaps = true;
    backFace = false;
    rayLevel = 0;
}

void DummyContext::DPdUVW(Point3 dP[3], int) {
    dP[0] = dP[1] = dP[2] = Point3(0, 0, 0);
}

// False sends FillShaderGlobals on to DPdUVW, which also gives zeros.
bool DummyContext::BumpBasisVectors(Point3 dP[2], int, int) {
    dP[0] = dP[1] = Point3(0, 0, 0);
    return false;
}
