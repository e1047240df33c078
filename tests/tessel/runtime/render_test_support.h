// What the render-path tests share: a shading context for one hand-made sample, a foreign host
// map of one colour, and maps made from code.
#pragma once

#include "../map/map_test_host.h"
#include "runtime/evaluation.h"
#include "runtime/shader_group.h"

#include <trelm/scene/shade_context.h>

#include <atomic>

// A sample whose internal frame is the world: P, normals and UVW are set directly.
class TestContext : public ShadeContext {
public:
    Point3 p{0, 0, 0}, n{0, 0, 1}, ng{0, 0, 1}, view{0, 0, -1}, uvw{0.25f, 0.75f, 0};
    Point3 duvw{0.01f, 0.01f, 0};
    Point3 dpdx{0.01f, 0, 0}, dpdy{0, 0.01f, 0};

    Point3 P() override { return p; }
    Point3 DPdx() override { return dpdx; }
    Point3 DPdy() override { return dpdy; }
    Point3 V() override { return view; }
    Point3 Normal() override { return n; }
    void SetNormal(const Point3& v) override { n = v; }
    Point3 GNormal() override { return ng; }
    Point3 UVW(int chan = 1) override { return chan == 1 ? uvw : uvw * float(chan); }
    Point3 DUVW(int) override { return duvw; }
    void DPdUVW(Point3 dP[3], int) override {
        dP[0] = Point3(1, 0, 0), dP[1] = Point3(0, 1, 0), dP[2] = Point3(0, 0, 1);
    }
    Point3 PointTo(const Point3& v, TrelmSDK::RefFrame) override { return v; }
    Point3 PointFrom(const Point3& v, TrelmSDK::RefFrame) override { return v; }
    Point3 VectorTo(const Point3& v, TrelmSDK::RefFrame) override { return v; }
    Point3 VectorFrom(const Point3& v, TrelmSDK::RefFrame) override { return v; }
    Matrix3 MatrixTo(TrelmSDK::RefFrame) override { return Matrix3(); }
    Matrix3 MatrixFrom(TrelmSDK::RefFrame) override { return Matrix3(); }
    TimeValue CurTime() override { return 0; }
};

// A host map (not a Tessel Map) of one colour that counts its evaluations.
class ConstantTex : public Texmap {
public:
    explicit ConstantTex(AColor c) : colour(c) {}
    Class_ID ClassID() const override { return Class_ID(0x7E57, 0xC0102); }
    void GetClassName(MSTR& s, bool = true) const override { s = L"Constant"; }
    AColor EvalColor(ShadeContext&) override {
        evaluations.fetch_add(1, std::memory_order_relaxed);
        return colour;
    }
    AColor colour;
    std::atomic<int> evaluations{0};
};

// Builds the map's group at time 0 and returns it.
inline const OSL::ShaderGroupRef& BuildGroup(OSLTex& map) {
    Interval valid = FOREVER;
    map.Update(0, valid);
    return map.Group().group;
}

// The names of the group's layers, in order.
inline std::vector<std::string> LayerNames(OSLTex& map) {
    OSL::ShadingSystem* ss = map.Group().shadingSystem;
    int n = 0;
    ss->getattribute(map.Group().group.get(), "num_layers", OSL::TypeInt, &n);
    std::vector<OSL::ustring> names(static_cast<size_t>(n));
    OSL::TypeDesc type = OSL::TypeString;
    type.arraylen = n;
    ss->getattribute(map.Group().group.get(), "layer_names", type, names.data());
    std::vector<std::string> out;
    for (auto& s : names) out.push_back(s.string());
    return out;
}

inline AColor Colour(OSLTex& map, ShadeContext& sc, int k = 0) {
    const EvalResult r = EvaluateOutput(map, sc, k, EvalMode::Color);
    return AColor(r.v[0], r.v[1], r.v[2], r.v[3]);
}
