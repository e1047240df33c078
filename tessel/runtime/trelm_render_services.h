// TrelmRenderServices: the renderer services object the shading system asks for attributes,
// textures, transforms and traces. It answers from the host shading context the map evaluation
// hands over as the globals' renderstate, and from the host scene's camera and colour pipeline.
#pragma once

#include <OSL/rendererservices.h>
#include <trelm/core/math_types.h>
#include <trelm/core/notifications.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace TrelmSDK {
class ColorConverter;
class INode;
} // namespace TrelmSDK

// What a texture handle given to OSL stands for: the texture system's handle, the colour space
// its lookups are in ("automatic": the file's own) and the converters into the rendering space.
struct TextureHandleRecord {
    OSL::RendererServices::TextureHandle* handle = nullptr;
    OSL::ustring colorSpace;
    std::string fileSpace; // the space "automatic" stands for: what the file says, or its format's
    std::shared_ptr<const TrelmSDK::ColorConverter> converter3, converter4;
};

class TrelmRenderServices : public OSL::RendererServices {
public:
    // The single object of the process, constructed on first request.
    static TrelmRenderServices& Instance();
    // Deletes the object at module unload, after the shading system that uses it. Main thread.
    static void Release();
    ~TrelmRenderServices() override;

    // The camera as shaders see it. Written by RefreshSceneData on the main thread between
    // renders; read by render threads.
    struct CameraState {
        OSL::ustring projection{"perspective"};
        float fov = 90.0f; // degrees
        float pixelAspect = 1.0f, imageAspect = 1.0f;
        float clipNear = 0.1f, clipFar = 1000.0f;
        float viewScale = 1.0f; // the active view's scale, for orthographic projections
        float shutter[2] = {0.0f, 1.0f};
        float screenWindow[4] = {-1, -1, 1, 1};
        int resolution[2] = {256, 256};
    };
    const CameraState& Camera() const { return camera_; }

    // Before a render (host notification 57): re-reads the camera from the active scene.
    void RefreshSceneData();
    int SceneRefreshes() const { return sceneRefreshes_.load(std::memory_order_relaxed); }

    // Whether a texture was looked up since the flag was last cleared (by the file watcher).
    bool TexturesUsed() const { return texturesUsed_.load(std::memory_order_relaxed); }
    void ClearTexturesUsed() { texturesUsed_.store(false, std::memory_order_relaxed); }

    // Named coordinate systems (space to world); none are known until one is added.
    void SetCoordinateSystem(OSL::ustring name, const OSL::Matrix44& toWorld);

    bool get_attribute(OSL::ShaderGlobals* sg, bool derivatives, OSL::ustring object,
                       OSL::TypeDesc type, OSL::ustring name, void* value) override;
    bool get_array_attribute(OSL::ShaderGlobals* sg, bool derivatives, OSL::ustring object,
                             OSL::TypeDesc type, OSL::ustring name, int index,
                             void* value) override;
    bool get_userdata(bool derivatives, OSL::ustring name, OSL::TypeDesc type,
                      OSL::ShaderGlobals* sg, void* value) override;

    bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::TransformationPtr xform,
                    float time) override;
    bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result,
                    OSL::TransformationPtr xform) override;
    bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring from,
                    float time) override;
    bool get_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring from) override;
    bool get_inverse_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result, OSL::ustring to,
                            float time) override;
    bool get_inverse_matrix(OSL::ShaderGlobals* sg, OSL::Matrix44& result,
                            OSL::ustring to) override;

    TextureHandle* get_texture_handle(OSL::ustring filename, OSL::ShadingContext* context,
                                      const OSL::TextureOpt* options = nullptr) override;
    bool good(TextureHandle* handle) override;
    bool is_udim(TextureHandle* handle) override;
    bool texture(OSL::ustring filename, TextureHandle* handle, TexturePerthread* thread,
                 OSL::TextureOpt& options, OSL::ShaderGlobals* sg, float s, float t, float dsdx,
                 float dtdx, float dsdy, float dtdy, int nchannels, float* result, float* dresultds,
                 float* dresultdt, OSL::ustring* errormessage) override;
    bool texture3d(OSL::ustring filename, TextureHandle* handle, TexturePerthread* thread,
                   OSL::TextureOpt& options, OSL::ShaderGlobals* sg, const OSL::Vec3& P,
                   const OSL::Vec3& dPdx, const OSL::Vec3& dPdy, const OSL::Vec3& dPdz,
                   int nchannels, float* result, float* dresultds, float* dresultdt,
                   float* dresultdr, OSL::ustring* errormessage) override;
    bool environment(OSL::ustring filename, TextureHandle* handle, TexturePerthread* thread,
                     OSL::TextureOpt& options, OSL::ShaderGlobals* sg, const OSL::Vec3& R,
                     const OSL::Vec3& dRdx, const OSL::Vec3& dRdy, int nchannels, float* result,
                     float* dresultds, float* dresultdt, OSL::ustring* errormessage) override;
    bool get_texture_info(OSL::ustring filename, TextureHandle* handle, TexturePerthread* thread,
                          OSL::ShadingContext* context, int subimage, OSL::ustring dataname,
                          OSL::TypeDesc datatype, void* data, OSL::ustring* errormessage) override;
    bool get_texture_info(OSL::ustring filename, TextureHandle* handle, float s, float t,
                          TexturePerthread* thread, OSL::ShadingContext* context, int subimage,
                          OSL::ustring dataname, OSL::TypeDesc datatype, void* data,
                          OSL::ustring* errormessage) override;

    bool trace(TraceOpt& options, OSL::ShaderGlobals* sg, const OSL::Vec3& P, const OSL::Vec3& dPdx,
               const OSL::Vec3& dPdy, const OSL::Vec3& R, const OSL::Vec3& dRdx,
               const OSL::Vec3& dRdy) override;
    bool getmessage(OSL::ShaderGlobals* sg, OSL::ustring source, OSL::ustring name,
                    OSL::TypeDesc type, void* value, bool derivatives) override;

private:
    TrelmRenderServices();
    using Getter = bool (TrelmRenderServices::*)(OSL::TypeDesc type, bool derivatives,
                                                 void* value) const;
    bool CameraResolution(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraProjection(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraPixelAspect(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraScreenWindow(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraFov(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraClip(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraClipNear(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraClipFar(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraShutter(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraShutterOpen(OSL::TypeDesc type, bool derivs, void* value) const;
    bool CameraShutterClose(OSL::TypeDesc type, bool derivs, void* value) const;

    bool NodeProperty(TrelmSDK::INode& node, OSL::ustring name, OSL::TypeDesc type,
                      bool derivatives, void* value) const;
    // The world-to-space matrix of "camera", "screen", "NDC" or "raster"; false for other names.
    bool CameraSpaceMatrix(OSL::ShaderGlobals* sg, OSL::ustring space,
                           OSL::Matrix44& worldToSpace) const;
    // The record a lookup uses: the handle's own, or the file's (made when missing).
    TextureHandleRecord* RecordFor(OSL::ustring filename, TextureHandle* handle);
    // Converts a lookup's result into the rendering space when colour management asks for it.
    void ConvertLookup(TextureHandleRecord* record, int nchannels, float* result);
    std::shared_ptr<const TrelmSDK::ColorConverter> ConverterFor(const TextureHandleRecord& record,
                                                                 int channels);
    std::shared_ptr<const TrelmSDK::ColorConverter> CachedConverter(const std::string& space,
                                                                    int channels);
    static void OnColorManagementChanged(void* param, NotifyInfo* info);
    void ReadColorManagement();

    std::unordered_map<OSL::ustring, Getter> getters_; // made at construction
    CameraState camera_;
    std::atomic<int> sceneRefreshes_{0};
    std::atomic<bool> texturesUsed_{false};
    std::atomic<bool> colorManagement_{true};

    // Guards records_: lookups by name read it, new files write it. A record's converters are
    // replaced only on notification 272, which the host sends between renders.
    std::shared_mutex recordsMutex_;
    std::unordered_map<OSL::ustring, std::unique_ptr<TextureHandleRecord>> records_;
    std::mutex converters3Mutex_, converters4Mutex_; // one per converter cache
    std::map<std::string, std::shared_ptr<const TrelmSDK::ColorConverter>> converters3_,
        converters4_;
    std::map<OSL::ustring, OSL::Matrix44> coordinateSystems_; // main thread writes, before renders
};
