// Evaluation on render threads: globals from the host context, a per-thread OSL context per
// evaluation depth, the group's execution and the reading of the requested output.
#include "runtime/evaluation.h"

#include "map/osl_tex.h"
#include "runtime/dummy_context.h"
#include "runtime/shader_group.h"

#include <OSL/oslclosure.h>
#include <trelm/log/system_log.h>

#include <vector>

using OSL::TypeDesc;
using TrelmSDK::REF_WORLD;

namespace {

// One OSL shading context with the per-thread info it was made with.
struct ContextRecord {
    // ss is the shading system that made info and context; null marks an empty record.
    OSL::ShadingSystem* ss = nullptr;
    OSL::PerThreadInfo* info = nullptr;
    OSL::ShadingContext* context = nullptr;

    // Returns both objects to the system that made them and empties the record, so a second call
    // does nothing.
    void Release() {
        if (!ss) return;
        if (context) ss->release_context(context);
        if (info) ss->destroy_thread_info(info);
        ss = nullptr, info = nullptr, context = nullptr;
    }
};

// This thread's records, indexed by evaluation depth, released when the thread ends.
struct ThreadContexts {
    // One record per depth: a map evaluated inside an attribute getter gets its own context
    // instead of overwriting the one the outer execution is still using.
    std::vector<ContextRecord> records;
    // Raised and lowered only by EvaluationDepthScope; 0 at top level selects records[0].
    int depth = 0;
    ~ThreadContexts() {
        for (ContextRecord& r : records) r.Release();
    }

    // Grows the vector to d + 1 records; a record that is empty or was made by another shading
    // system is released and remade from ss, so a new system gets fresh contexts lazily.
    OSL::ShadingContext* At(int d, OSL::ShadingSystem& ss) {
        if (records.size() <= size_t(d)) records.resize(size_t(d) + 1);
        ContextRecord& r = records[size_t(d)];
        if (r.ss != &ss) {
            r.Release();
            r.ss = &ss;
            r.info = ss.create_thread_info();
            r.context = ss.get_context(r.info);
        }
        return r.context;
    }
};

// Each render thread has its own records, released by the destructor when the thread exits.
thread_local ThreadContexts tContexts;

OSL::Vec3 ToOsl(const Point3& p) {
    return OSL::Vec3(p.x, p.y, p.z);
}

// The weight a closure tree shows as a colour: a component's weight, a product's factor, the
// sum of the two sides of a sum.
OSL::Color3 ClosureWeight(const OSL::ClosureColor* c, int depth = 0) {
    // Beyond 64 levels, or for a null tree, the weight is black.
    if (!c || depth > 64) return OSL::Color3(0, 0, 0);
    switch (c->id) {
    // A product's own weight is returned without descending into its child.
    case OSL::ClosureColor::MUL:
        return static_cast<const OSL::ClosureMul*>(c)->weight;
    case OSL::ClosureColor::ADD: {
        auto* add = static_cast<const OSL::ClosureAdd*>(c);
        // Example: a sum of a component weighing (0.5, 0, 0) and a product weighing (0, 0.2, 0)
        // gives (0.5, 0.2, 0).
        return ClosureWeight(add->closureA, depth + 1) + ClosureWeight(add->closureB, depth + 1);
    }
    default:
        return static_cast<const OSL::ClosureComponent*>(c)->w;
    }
}

int CameraRayBit(OSL::ShadingSystem& ss) {
    // Looked up once, from the first shading system passed; later calls return that bit whatever
    // ss is.
    static const int bit = ss.raytype_bit(OSL::ustring("camera"));
    return bit;
}

// Reads a symbol's value as three result values; false for unsupported types.
bool ReadSymbol(TypeDesc type, const void* address, float out[3]) {
    // Arrays are refused, as are matrices and strings below.
    if (!address || type.arraylen != 0) return false;
    if (type.basetype == TypeDesc::FLOAT) {
        const float* f = static_cast<const float*>(address);
        switch (type.aggregate) {
        case TypeDesc::SCALAR:
            // A float is spread over all three values: 0.3 gives (0.3, 0.3, 0.3).
            out[0] = out[1] = out[2] = f[0];
            return true;
        case TypeDesc::VEC2:
            // Two components fill the first two values and the third becomes 0.
            out[0] = f[0], out[1] = f[1], out[2] = 0;
            return true;
        case TypeDesc::VEC3:
            out[0] = f[0], out[1] = f[1], out[2] = f[2];
            return true;
        default:
            return false;
        }
    }
    // An integer is converted and spread: 2 gives (2, 2, 2).
    if (type.basetype == TypeDesc::INT && type.aggregate == TypeDesc::SCALAR) {
        out[0] = out[1] = out[2] = float(*static_cast<const int*>(address));
        return true;
    }
    return false;
}

} // namespace

// The increment has no bound; each scope's destructor undoes exactly its own step.
EvaluationDepthScope::EvaluationDepthScope() {
    ++tContexts.depth;
}

EvaluationDepthScope::~EvaluationDepthScope() {
    --tContexts.depth;
}

int CurrentEvaluationDepth() {
    return tContexts.depth;
}

// Reads mapping channel 1 throughout; fields the host does not describe keep the zeros of the
// caller's value-initialised globals.
void FillShaderGlobals(ShadeContext& sc, OSL::ShaderGlobals& sg, int cameraRayBit) {
    constexpr int chan = 1;
    // On back faces both normals are negated so they face the viewer.
    const bool flip = sc.BackFace();
    const Point3 p = sc.PointTo(sc.P(), REF_WORLD);
    const Point3 n = sc.VectorTo(sc.Normal(), REF_WORLD);
    const Point3 ng = sc.VectorTo(sc.GNormal(), REF_WORLD);
    sg.P = ToOsl(p);
    sg.I = ToOsl(sc.VectorTo(sc.V(), REF_WORLD));
    sg.N = ToOsl(flip ? -n : n);
    sg.Ng = ToOsl(flip ? -ng : ng);

    const Point3 uvw = sc.UVW(chan);
    const Point3 duvw = sc.DUVW(chan);
    sg.u = uvw.x, sg.v = uvw.y;
    // Half the coordinate footprint scales the basis: DUVW.x = 0.02 gives du = 0.01, and a basis u
    // of (1, 0.5, 0) then gives dudx = 0.01 and dudy = 0.005.
    const float du = duvw.x * 0.5f, dv = duvw.y * 0.5f;
    Point3 basis[2] = {Point3(0, 0, 0), Point3(0, 0, 0)};
    // Without bump basis vectors the first two surface derivatives stand in for them.
    if (!sc.BumpBasisVectors(basis, 0, chan)) {
        Point3 dP[3] = {Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)};
        sc.DPdUVW(dP, chan);
        basis[0] = dP[0], basis[1] = dP[1];
    }
    const Point3 bu = basis[0], bv = basis[1];
    sg.dudx = bu.x * du, sg.dudy = bu.y * du;
    sg.dvdx = bv.x * dv, sg.dvdy = bv.y * dv;
    sg.dPdu = ToOsl(sc.VectorTo(bu, REF_WORLD) * du);
    sg.dPdv = ToOsl(sc.VectorTo(bv, REF_WORLD) * dv);

    // Removes the component along the unflipped shading normal, keeping the screen derivatives in
    // the surface plane.
    auto tangential = [&](const Point3& d) { return d - n * d.dot(n); };
    sg.dPdx = ToOsl(tangential(sc.VectorTo(sc.DPdx(), REF_WORLD)));
    // The y derivative is stored negated.
    sg.dPdy = ToOsl(-tangential(sc.VectorTo(sc.DPdy(), REF_WORLD)));

    // The host context reaches the renderer services through renderstate.
    sg.renderstate = &sc;
    sg.object2common = static_cast<OSL::TransformationPtr>(sc.Node());
    // Only the first ray level carries the camera ray type; deeper levels carry no ray type bits.
    sg.raytype = sc.rayLevel == 0 ? cameraRayBit : 0;
    // Odd ray levels flip handedness.
    sg.flipHandedness = sc.rayLevel & 1;
    const Point3 g = flip ? -ng : ng;
    // Backfacing when the incoming direction points along the facing geometric normal.
    sg.backfacing = sg.I.dot(ToOsl(g)) > 0 ? 1 : 0;
}

EvalResult EvaluateOutput(OSLTex& map, ShadeContext& sc, int k, EvalMode mode) {
    EvalResult result;
    MapGroupState& state = map.Group();
    // These early returns give all four values 0, alpha included, because alpha is set to 1 only
    // after execution.
    if (!sc.doMaps || !state.group || !state.shadingSystem) return result;
    OSL::ShadingSystem& ss = *state.shadingSystem;

    OSL::ShaderGlobals sg{};
    FillShaderGlobals(sc, sg, CameraRayBit(ss));
    // The context for this thread's current depth, made on first use.
    OSL::ShadingContext* context = tContexts.At(tContexts.depth, ss);
    const int outputs = int(map.OutputNames().size());
    // An out-of-range k falls back to output 0.
    if (k < 0 || k >= outputs) k = 0;
    ss.execute(*context, *state.group, 0, sg, nullptr, nullptr, true);

    // Every result from here on is opaque.
    result.v[3] = 1;
    // A closure result takes precedence over the output symbols: its weight is the colour.
    if (sg.Ci) {
        const OSL::Color3 w = ClosureWeight(sg.Ci);
        result.v[0] = w.x, result.v[1] = w.y, result.v[2] = w.z;
        return result;
    }
    const OutputSymbolSlots& slots =
        mode == EvalMode::Color ? state.colorSlots : state.perturbSlots;
    const OSL::ShaderSymbol* sym = nullptr;
    // A k beyond the slots leaves sym null and reaches the missing-symbol report.
    if (k < slots.Size()) {
        sym = slots.Get(k);
        // Only an empty slot of a connected output is looked up; an unconnected output with an
        // empty slot goes straight to the report.
        if (!sym && size_t(k) < state.connectedOutputs.size() && state.connectedOutputs[k]) {
            // An integer output cannot feed its output layer's colour input: its colour is read
            // from the map's own layer, where it is a renderer output.
            if (mode == EvalMode::Color && state.intOutputs[size_t(k)])
                sym = ss.find_symbol(*state.group, OSL::ustring(RootLayerName(map)),
                                     OSL::ustring(TrelmSDK::ToUTF8(map.OutputNames()[size_t(k)])));
            else
                sym = ss.find_symbol(
                    *state.group, OSL::ustring(OutputLayerName(k)),
                    OSL::ustring(mode == EvalMode::Color ? "EvalColor" : "NormalPerturb"));
            // The found symbol is kept for later samples; a null answer is stored as well, so the
            // lookup runs again next time.
            slots.Set(k, sym);
        }
    }
    if (!sym) {
        // Reported once per group: a render would otherwise repeat it for every sample.
        if (!state.missingSymbolReported.test_and_set(std::memory_order_relaxed))
            TrelmSDK::DebugPrint(L"OSLTex::EvalColor - sym was a nullptr - should enever happen!");
        return result;
    }
    float values[3];
    // A symbol of an unsupported type leaves the colour black with alpha 1.
    if (ReadSymbol(ss.symbol_typedesc(sym), ss.symbol_address(*context, sym), values))
        result.v[0] = values[0], result.v[1] = values[1], result.v[2] = values[2];
    return result;
}

AColor EvalMapColor(OSLTex& map, ShadeContext& sc, int k, const Texmap* cacheKey) {
    AColor c(0, 0, 0, 1);
    // A hit under cacheKey returns without running the group.
    if (sc.GetCache(cacheKey, c)) return c;
    const EvalResult r = EvaluateOutput(map, sc, k, EvalMode::Color);
    c = AColor(r.v[0], r.v[1], r.v[2], r.v[3]);
    sc.PutCache(cacheKey, c);
    return c;
}

float EvalMapMono(OSLTex& map, ShadeContext& sc, int k, const Texmap* cacheKey) {
    float f = 0;
    if (sc.GetCache(cacheKey, f)) return f;
    const EvalResult r = EvaluateOutput(map, sc, k, EvalMode::Color);
    // The mean of red, green and blue, alpha ignored: (0.2, 0.4, 0.6) gives 0.4.
    f = (r.v[1] + r.v[0] + r.v[2]) / 3.0f;
    sc.PutCache(cacheKey, f);
    return f;
}

Point3 EvalMapNormalPerturb(OSLTex& map, ShadeContext& sc, int k, const Texmap* cacheKey) {
    Point3 p(0, 0, 0);
    if (sc.GetCache(cacheKey, p)) return p;
    const EvalResult r = EvaluateOutput(map, sc, k, EvalMode::NormalPerturb);
    p = Point3(r.v[0], r.v[1], r.v[2]);
    sc.PutCache(cacheKey, p);
    return p;
}

// Unlike EvaluateOutput, an out-of-range k gives an empty string instead of output 0.
std::string EvaluateStringOutput(OSLTex& map, int k) {
    const OSL::ShaderGroupRef group = map.Group().group;
    OSL::ShadingSystem* ss = map.Group().shadingSystem;
    if (!group || !ss || k < 0 || size_t(k) >= map.OutputNames().size()) return {};
    DummyContext dummy;
    OSL::ShaderGlobals sg{};
    sg.renderstate = &dummy;
    // A fresh thread info and context for each call, not this thread's records; both are released
    // before returning.
    OSL::PerThreadInfo* info = ss->create_thread_info();
    OSL::ShadingContext* context = ss->get_context(info);
    ss->execute(*context, *group, 0, sg, nullptr, nullptr, true);
    std::string text;
    const OSL::ShaderSymbol* sym =
        ss->find_symbol(*group, OSL::ustring(RootLayerName(map)),
                        OSL::ustring(TrelmSDK::ToUTF8(map.OutputNames()[size_t(k)])));
    // Only an exact string symbol yields text; every other type gives an empty result.
    if (sym && ss->symbol_typedesc(sym) == OSL::TypeString)
        if (const void* address = ss->symbol_address(*context, sym))
            text = static_cast<const OSL::ustring*>(address)->string();
    ss->release_context(context);
    ss->destroy_thread_info(info);
    return text;
}
