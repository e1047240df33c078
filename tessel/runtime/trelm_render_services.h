// TrelmRenderServices: the renderer services object the shading system asks for attributes,
// textures, transforms and traces. It answers from the host shading context the map evaluation
// hands over as the globals' renderstate.
#pragma once

#include <OSL/rendererservices.h>

#include <atomic>

class TrelmRenderServices : public OSL::RendererServices {
public:
    // The single object of the process, constructed on first request.
    static TrelmRenderServices& Instance();

    // Called before a render (host notification 57) to re-read per-render scene data.
    void RefreshSceneData() { sceneRefreshes_.fetch_add(1, std::memory_order_relaxed); }
    int SceneRefreshes() const { return sceneRefreshes_.load(std::memory_order_relaxed); }

    bool get_attribute(OSL::ShaderGlobals* sg, bool derivatives, OSL::ustring object,
                       OSL::TypeDesc type, OSL::ustring name, void* value) override;
    bool get_array_attribute(OSL::ShaderGlobals* sg, bool derivatives, OSL::ustring object,
                             OSL::TypeDesc type, OSL::ustring name, int index,
                             void* value) override;
    bool get_userdata(bool derivatives, OSL::ustring name, OSL::TypeDesc type,
                      OSL::ShaderGlobals* sg, void* value) override;

    // The object's transformation (the host node the globals name) and the named spaces the
    // host knows ("camera"; "world" and "common" are the same space).
    bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::TransformationPtr xform,
                    float time) override;
    bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result,
                    OSL::TransformationPtr xform) override;
    bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring from,
                    float time) override;
    bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring from) override;

private:
    TrelmRenderServices() = default;
    std::atomic<int> sceneRefreshes_{0}; // main thread writes, anyone reads
};
