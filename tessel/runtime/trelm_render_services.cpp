// The process's renderer services object: renderer facts, the sample's mapping channels, the
// colour of foreign host maps for attribute getters, and the host's transformations.
#include "runtime/trelm_render_services.h"

#include "runtime/evaluation.h"
#include "runtime/foreign_map_registry.h"

#include <OSL/shaderglobals.h>
#include <trelm/render/render_global_context.h>
#include <trelm/scene/node.h>
#include <trelm/scene/shade_context.h>

#include <cstdlib>
#include <cstring>

using OSL::TypeDesc;
using OSL::ustring;

namespace {

ShadeContext* ContextOf(OSL::ShaderGlobals* sg) {
    return sg ? static_cast<ShadeContext*>(sg->renderstate) : nullptr;
}

// Writes a value of n floats, with zeroed derivatives after it when they are asked for.
void PutFloats(void* out, const float* v, int n, bool derivatives) {
    float* f = static_cast<float*>(out);
    std::memcpy(f, v, sizeof(float) * size_t(n));
    if (derivatives) std::memset(f + n, 0, sizeof(float) * size_t(2 * n));
}

bool IsFloatTriple(TypeDesc t) {
    return t.basetype == TypeDesc::FLOAT && t.aggregate == TypeDesc::VEC3 && t.arraylen == 0;
}

OSL::Matrix44 ToMatrix44(const Matrix3& m) {
    const Point3 a = m.GetRow(0), b = m.GetRow(1), c = m.GetRow(2), d = m.GetRow(3);
    return OSL::Matrix44(a.x, a.y, a.z, 0, b.x, b.y, b.z, 0, c.x, c.y, c.z, 0, d.x, d.y, d.z, 1);
}

// "UV" + channel number: the channel, or -1 when the rest of the name is not a number.
int MappingChannelOf(const std::string& name) {
    if (name.size() < 3 || name.compare(0, 2, "UV") != 0) return -1;
    const std::string digits = name.substr(2);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    if (digits.size() > 9) return 1000; // far beyond the channels: answered as zeros
    return std::atoi(digits.c_str());
}

} // namespace

TrelmRenderServices& TrelmRenderServices::Instance() {
    // Outlives the shading system, which keeps a pointer to it until module unload.
    static TrelmRenderServices* services = new TrelmRenderServices;
    return *services;
}

bool TrelmRenderServices::get_attribute(OSL::ShaderGlobals* sg, bool derivatives, ustring object,
                                        TypeDesc type, ustring name, void* value) {
    return get_array_attribute(sg, derivatives, object, type, name, -1, value);
}

bool TrelmRenderServices::get_array_attribute(OSL::ShaderGlobals* sg, bool derivatives,
                                              ustring object, TypeDesc type, ustring name,
                                              int index, void* value) {
    if (object.empty()) {
        if (name == "renderer:name" && type == OSL::TypeString)
            return *static_cast<ustring*>(value) = ustring("trelm"), true;
        if (name == "renderer:version" && type == OSL::TypeInt)
            return *static_cast<int*>(value) = 27000, true;
        if (name == "renderer:versionstring" && type == OSL::TypeString)
            return *static_cast<ustring*>(value) = ustring("TRELM_RELEASE"), true;
    }
    if (!object.empty() || index != -1) return false;
    return get_userdata(derivatives, name, type, sg, value);
}

bool TrelmRenderServices::get_userdata(bool derivatives, ustring name, TypeDesc type,
                                       OSL::ShaderGlobals* sg, void* value) {
    ShadeContext* sc = ContextOf(sg);
    if (!sc) return false;
    if (name == "s" && type == OSL::TypeFloat) {
        const float v[3] = {sg->u, sg->dudx, sg->dudy};
        PutFloats(value, v, derivatives ? 3 : 1, false);
        return true;
    }
    if (name == "t" && type == OSL::TypeFloat) {
        const float v[3] = {sg->v, sg->dvdx, sg->dvdy};
        PutFloats(value, v, derivatives ? 3 : 1, false);
        return true;
    }
    if (name == "nodeID" && type == OSL::TypeInt)
        return *static_cast<int*>(value) = sc->NodeID(), true;
    if (name == "mtlID" && type == OSL::TypeInt)
        return *static_cast<int*>(value) = sc->mtlNum, true;

    const std::string& text = name.string();
    if (const int channel = MappingChannelOf(text); channel >= 0 && IsFloatTriple(type)) {
        float* out = static_cast<float*>(value);
        std::memset(out, 0, sizeof(float) * (derivatives ? 9 : 3));
        if (channel >= 100) return true;
        const Point3 uvw = sc->UVW(channel);
        out[0] = uvw.x, out[1] = uvw.y, out[2] = uvw.z;
        if (derivatives) {
            const Point3 d = sc->DUVW(channel);
            Point3 dP[3] = {Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)};
            sc->DPdUVW(dP, 1);
            const float half[3] = {d.x * 0.5f, d.y * 0.5f, d.z * 0.5f};
            for (int c = 0; c < 3; ++c) {
                out[3 + c] = dP[c].x * half[c];
                out[6 + c] = dP[c].y * half[c];
            }
        }
        return true;
    }
    if (text.size() >= 3 && text.compare(0, 2, "SH") == 0 && IsFloatTriple(type)) {
        if (const TexToInstanceMap* record = ForeignMapRegistry::Instance().Find(name)) {
            AColor c(0, 0, 0, 1);
            if (Texmap* map = record->map.Get()) {
                EvaluationDepthScope deeper;
                c = map->EvalColor(*sc);
            }
            const float v[3] = {c.r, c.g, c.b};
            PutFloats(value, v, 3, derivatives);
            return true;
        }
    }
    return false;
}

bool TrelmRenderServices::get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result,
                                     OSL::TransformationPtr xform, float) {
    return get_matrix(sg, result, xform);
}

bool TrelmRenderServices::get_matrix(OSL::ShaderGlobals*, OSL::Matrix44& result,
                                     OSL::TransformationPtr xform) {
    const auto* node = static_cast<const TrelmSDK::INode*>(xform);
    if (!node) return false;
    result = ToMatrix44(node->GetObjectTM());
    return true;
}

bool TrelmRenderServices::get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, ustring from,
                                     float) {
    return get_matrix(sg, result, from);
}

bool TrelmRenderServices::get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, ustring from) {
    if (from == "world" || from == "common") {
        result.makeIdentity();
        return true;
    }
    ShadeContext* sc = ContextOf(sg);
    if (from == "camera" && sc) {
        // Camera to world: the render's camera, or the context's own frame outside a render.
        result = ToMatrix44(sc->globContext ? sc->globContext->camToWorld
                                            : sc->MatrixTo(TrelmSDK::REF_WORLD));
        return true;
    }
    return false;
}
