// DummyContext: a host shading context that describes no sample at all, for evaluations outside
// a render (the user interface, scripts, the viewport).
#pragma once

#include <trelm/core/texmap.h>
#include <trelm/scene/shade_context.h>

// Each answer is a constant or an identity: a point at the origin, view and normals along +Z, zero
// coordinates and derivatives, transforms that return their input, no node, time 0 and no cache.
class DummyContext : public ShadeContext {
public:
    DummyContext();

    Point3 P() override { return Point3(0, 0, 0); }
    Point3 V() override { return Point3(0, 0, 1); }
    Point3 CamPos() override { return Point3(0, 0, 0); }
    Point3 Normal() override { return Point3(0, 0, 1); }
    void SetNormal(const Point3&) override {}
    Point3 OrigNormal() override { return Point3(0, 0, 1); }
    Point3 GNormal() override { return Point3(0, 0, 1); }
    Point3 ReflectVector() override { return Point3(0, 0, 1); }
    Point3 RefractVector(float) override { return Point3(0, 0, 1); }
    float Curve() override { return 0.0f; }

    Point3 UVW(int = 1) override { return Point3(0, 0, 0); }
    Point3 DUVW(int = 1) override { return Point3(0, 0, 0); }
    void DPdUVW(Point3 dP[3], int = 1) override;
    bool BumpBasisVectors(Point3 dP[2], int, int = 1) override;
    Point3 BarycentricCoords() override { return Point3(0, 0, 0); }
    int FaceNumber() override { return 0; }

    // Every frame acts as the world frame, so FillShaderGlobals' conversions to world space leave
    // points and vectors as given.
    Point3 PointTo(const Point3& p, TrelmSDK::RefFrame) override { return p; }
    Point3 PointFrom(const Point3& p, TrelmSDK::RefFrame) override { return p; }
    Point3 VectorTo(const Point3& v, TrelmSDK::RefFrame) override { return v; }
    Point3 VectorFrom(const Point3& v, TrelmSDK::RefFrame) override { return v; }
    Matrix3 MatrixTo(TrelmSDK::RefFrame) override { return Matrix3(); }
    Matrix3 MatrixFrom(TrelmSDK::RefFrame) override { return Matrix3(); }
    TrelmSDK::Box3 ObjectBox() override { return TrelmSDK::Box3(); }

    // A null node becomes a null object2common in OSL's globals.
    TrelmSDK::INode* Node() override { return nullptr; }
    TrelmSDK::Object* GetEvalObject() override { return nullptr; }
    TimeValue CurTime() override { return 0; }
    Point2 ScreenUV() override { return Point2(0, 0); }
    // An environment lookup always gives opaque black.
    AColor EvalEnvironMap(Texmap*, const Point3&) override { return AColor(0, 0, 0, 1); }

    // GetCache always misses and PutCache drops its value, so EvalMapColor, EvalMapMono and
    // EvalMapNormalPerturb evaluate the group on every call made with this context.
    bool GetCache(const Texmap*, AColor&) override { return false; }
    bool GetCache(const Texmap*, float&) override { return false; }
    bool GetCache(const Texmap*, Point3&) override { return false; }
    void PutCache(const Texmap*, const AColor&) override {}
    void PutCache(const Texmap*, float) override {}
    void PutCache(const Texmap*, const Point3&) override {}
};
