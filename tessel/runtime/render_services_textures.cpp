// The renderer services' textures (with host colour management), transforms of the shading
// sample and of the camera spaces, and trace with its messages.
#include "runtime/trelm_render_services.h"

#include "compile/oslc_error_handler.h"
#include "runtime/render_services_support.h"

#include <OSL/shaderglobals.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>
#include <trelm/render/ray_trace.h>
#include <trelm/render/render_global_context.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/shade_context.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

using OSL::Matrix44;
using OSL::TypeDesc;
using OSL::ustring;
using render_services::ContextOf;
using render_services::IsFloatTriple;
using render_services::PutFloats;
using render_services::ToMatrix44;
using TrelmSDK::ShadeContext;

namespace {

// The last trace of this thread, for getmessage("trace", ...).
thread_local TrelmSDK::TraceRecord tTrace;

// Colour-space value meaning "use the space read from the file"; every new record starts with it.
const ustring kAutomatic("automatic");

} // namespace

void TrelmRenderServices::SetCoordinateSystem(ustring name, const Matrix44& toWorld) {
    // A name set twice keeps the last matrix. get_matrix looks these names up before the camera
    // spaces.
    coordinateSystems_[name] = toWorld;
}

bool TrelmRenderServices::get_matrix(OSL::ShaderGlobals* sg, Matrix44& result,
                                     OSL::TransformationPtr xform, float) {
    // The time is ignored; every transform here is the same at all times.
    return get_matrix(sg, result, xform);
}

bool TrelmRenderServices::get_matrix(OSL::ShaderGlobals* sg, Matrix44& result,
                                     OSL::TransformationPtr xform) {
    ShadeContext* sc = ContextOf(sg);
    // With no transformation or no shading context, the result is the identity and the call still
    // succeeds.
    if (!xform || !sc) {
        result.makeIdentity();
        return true;
    }
    // Any non-null xform yields the object-to-world transform of the current sample's context; the
    // contents of xform are not read.
    result = ToMatrix44(sc->MatrixFrom(TrelmSDK::REF_OBJECT) * sc->MatrixTo(TrelmSDK::REF_WORLD));
    return true;
}

bool TrelmRenderServices::get_matrix(OSL::ShaderGlobals* sg, Matrix44& result, ustring from,
                                     float) {
    return get_matrix(sg, result, from);
}

bool TrelmRenderServices::get_matrix(OSL::ShaderGlobals* sg, Matrix44& result, ustring from) {
    // Registered systems come first, so a system registered under a camera-space name is returned
    // as given.
    if (auto it = coordinateSystems_.find(from); it != coordinateSystems_.end()) {
        result = it->second;
        return true;
    }
    // The camera spaces are known in both directions: a transform out of them is the inverse
    // of the one into them.
    Matrix44 worldToSpace;
    // Names that are neither registered nor a camera space fail here.
    if (!CameraSpaceMatrix(sg, from, worldToSpace)) return false;
    result = worldToSpace.inverse();
    return true;
}

bool TrelmRenderServices::get_inverse_matrix(OSL::ShaderGlobals* sg, Matrix44& result, ustring to,
                                             float) {
    return get_inverse_matrix(sg, result, to);
}

bool TrelmRenderServices::get_inverse_matrix(OSL::ShaderGlobals* sg, Matrix44& result, ustring to) {
    // Here the camera spaces are tried before the registered systems, the reverse of the order in
    // get_matrix.
    if (CameraSpaceMatrix(sg, to, result)) return true;
    auto it = coordinateSystems_.find(to);
    if (it == coordinateSystems_.end()) return false;
    // A near-singular matrix is reported through the shared handler, but the inverse is still
    // taken and true is returned.
    if (std::fabs(it->second.determinant()) < 1e-30f)
        SharedOSLCErrorHandler()(OSL::ErrorHandler::EH_ERROR, "Cannot invert singular matrix.");
    result = it->second.inverse();
    return true;
}

bool TrelmRenderServices::CameraSpaceMatrix(OSL::ShaderGlobals* sg, ustring space,
                                            Matrix44& m) const {
    static const ustring camera("camera"), screen("screen"), ndc("NDC"), raster("raster");
    // Only these four names are handled. Each builds on the one before it, so raster includes the
    // camera, screen and NDC steps.
    if (space != camera && space != screen && space != ndc && space != raster) return false;
    ShadeContext* sc = ContextOf(sg);
    if (!sc) return false;
    // World to camera: the images of the world axes and origin in the camera frame.
    const Point3 x = sc->VectorFrom(Point3(1, 0, 0), TrelmSDK::REF_WORLD);
    const Point3 y = sc->VectorFrom(Point3(0, 1, 0), TrelmSDK::REF_WORLD);
    const Point3 z = sc->VectorFrom(Point3(0, 0, 1), TrelmSDK::REF_WORLD);
    const Point3 o = sc->PointFrom(Point3(0, 0, 0), TrelmSDK::REF_WORLD);
    // Imath row-vector convention: a point p maps as p times m. The rows therefore hold the images
    // of the axes, the last row holds the image of the origin, and each matrix multiplied on the
    // right below is applied after this one.
    m = Matrix44(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, o.x, o.y, o.z, 1);
    if (space == camera) return true;

    const CameraState& c = camera_;
    const float n = c.clipNear, f = c.clipFar, a = c.imageAspect;
    Matrix44 s(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (c.projection == "perspective") {
        // The fov is in degrees. For example, a fov of 90 gives tan 45° = 1 and an x scale of -1;
        // y is scaled by the image aspect.
        s[0][0] = -1.0f / std::tan(c.fov * 0.5f * float(M_PI) / 180.0f);
        s[1][1] = s[0][0] * a;
        // After division by w = z, depth maps the near plane to 0 and the far plane to 1. With n =
        // 1 and f = 10, z = 10 gives (100 - 10) / (9 · 10) = 1.
        s[2][2] = f / (f - n);
        s[2][3] = 1;
        s[3][2] = -f * n / (f - n);
        s[3][3] = 0;
    } else {
        // Orthographic: w stays 1 and depth is linear, (z - n) / (f - n); with n = 1 and f = 11, z
        // = 6 gives 0.5.
        s[0][0] = 0.005f / c.viewScale;
        s[1][1] = s[0][0] * a;
        s[2][2] = 1.0f / (f - n);
        s[2][3] = 0;
        s[3][2] = -n / (f - n);
        s[3][3] = 1;
    }
    m = m * s;
    if (space == screen) return true;
    // Screen to NDC: x becomes 0.5x + 0.5 and y becomes 0.5 - 0.5y. Screen (-1, 1) lands at NDC
    // (0, 0), and (1, -1) lands at (1, 1).
    m = m * Matrix44(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
    if (space == ndc) return true;
    // NDC to raster scales by the resolution: NDC (0.5, 0.5) on a 1920 by 1080 image is raster
    // (960, 540).
    m = m * Matrix44(float(c.resolution[0]), 0, 0, 0, 0, float(c.resolution[1]), 0, 0, 0, 0, 1, 0,
                     0, 0, 0, 1);
    return true;
}

TrelmRenderServices::TextureHandle*
TrelmRenderServices::get_texture_handle(ustring filename, OSL::ShadingContext* context,
                                        const OSL::TextureOpt* options) {
    {
        // A shared lock is enough for a file that has already been seen.
        std::shared_lock<std::shared_mutex> lock(recordsMutex_);
        if (auto it = records_.find(filename); it != records_.end())
            return reinterpret_cast<TextureHandle*>(it->second.get());
    }
    // The new record is built with no lock held, because building it queries the texture system
    // and the colour pipeline.
    auto record = std::make_unique<TextureHandleRecord>();
    record->handle = RendererServices::get_texture_handle(filename, context, options);
    record->colorSpace = kAutomatic;
    OIIO::TextureSystem* ts = texturesys();
    OIIO::ImageSpec spec;
    // The colour space of the file comes from its header when the texture system can read it.
    // Otherwise fileSpace stays empty, and the automatic setting then converts nothing.
    if (ts && record->handle && ts->get_imagespec(record->handle, nullptr, 0, spec))
        record->fileSpace = TrelmSDK::ColorPipelineManager::FileColorSpace(
            spec.get_string_attribute("oiio:ColorSpace"), spec.format.is_floating_point());
    // Converters are built here only while colour management is on; otherwise ConverterFor looks
    // them up on first use.
    if (colorManagement_.load(std::memory_order_relaxed) && !record->fileSpace.empty()) {
        record->converter3 = CachedConverter(record->fileSpace, 3);
        record->converter4 = CachedConverter(record->fileSpace, 4);
    }
    std::unique_lock<std::shared_mutex> lock(recordsMutex_);
    auto& slot = records_[filename];
    // When two threads race, the record stored first is kept and the other is discarded, so every
    // caller gets the same pointer.
    if (!slot) slot = std::move(record); // another thread may have made it meanwhile
    // The handle given out is the record itself. Each method here casts it back and passes
    // record->handle to the base class.
    return reinterpret_cast<TextureHandle*>(slot.get());
}

TextureHandleRecord* TrelmRenderServices::RecordFor(ustring filename, TextureHandle* handle) {
    // Without a handle, the record is looked up or made by file name.
    if (handle) return reinterpret_cast<TextureHandleRecord*>(handle);
    return reinterpret_cast<TextureHandleRecord*>(get_texture_handle(filename, nullptr));
}

bool TrelmRenderServices::good(TextureHandle* handle) {
    auto* record = reinterpret_cast<TextureHandleRecord*>(handle);
    return record && RendererServices::good(record->handle);
}

bool TrelmRenderServices::is_udim(TextureHandle* handle) {
    auto* record = reinterpret_cast<TextureHandleRecord*>(handle);
    return record && RendererServices::is_udim(record->handle);
}

std::shared_ptr<const TrelmSDK::ColorConverter>
TrelmRenderServices::CachedConverter(const std::string& space, int channels) {
    std::mutex& mutex = channels == 3 ? converters3Mutex_ : converters4Mutex_;
    auto& cache = channels == 3 ? converters3_ : converters4_;
    std::lock_guard<std::mutex> lock(mutex);
    // Each colour space gets one converter per channel count; any count other than 3 uses the
    // 4-channel cache. A null converter is not kept, so the pipeline is asked again on the next
    // call.
    auto& slot = cache[space];
    if (!slot) slot = TrelmSDK::GetColorPipelineMgr().ToRenderingSpace(space);
    return slot;
}

std::shared_ptr<const TrelmSDK::ColorConverter>
TrelmRenderServices::ConverterFor(const TextureHandleRecord& record, int channels) {
    // A converter built together with the record comes first. "automatic" falls back to the file's
    // space, and any other name is used as it is.
    const auto& own = channels == 3 ? record.converter3 : record.converter4;
    if (own) return own;
    const std::string space =
        record.colorSpace == kAutomatic ? record.fileSpace : record.colorSpace.string();
    if (space.empty()) return nullptr;
    return CachedConverter(space, channels);
}

void TrelmRenderServices::ConvertLookup(TextureHandleRecord* record, int nchannels, float* result) {
    if (!record || !colorManagement_.load(std::memory_order_relaxed)) return;
    // An empty colour space turns conversion off for the file. Only 3- and 4-channel lookups are
    // converted.
    if (record->colorSpace.empty() || (nchannels != 3 && nchannels != 4)) return;
    const auto converter = ConverterFor(*record, nchannels);
    if (!converter) return;
    // The converted values replace the lookup result in place; the derivative outputs are left as
    // they were looked up.
    converter->ConvertArray(result, 1, size_t(nchannels) * sizeof(float));
}

bool TrelmRenderServices::texture(ustring filename, TextureHandle* handle, TexturePerthread* thread,
                                  OSL::TextureOpt& options, OSL::ShaderGlobals* sg, float s,
                                  float t, float dsdx, float dtdx, float dsdy, float dtdy,
                                  int nchannels, float* result, float* dresultds, float* dresultdt,
                                  ustring* errormessage) {
    // Set on every call, before the lookup, whether the lookup succeeds or not.
    texturesUsed_.store(true, std::memory_order_relaxed);
    try {
        TextureHandleRecord* record = RecordFor(filename, handle);
        const bool ok = RendererServices::texture(
            filename, record ? record->handle : nullptr, thread, options, sg, s, t, dsdx, dtdx,
            dsdy, dtdy, nchannels, result, dresultds, dresultdt, errormessage);
        // Conversion happens only after a successful lookup. An exception from the lookup or from
        // the conversion turns into a failed lookup.
        if (ok) ConvertLookup(record, nchannels, result);
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool TrelmRenderServices::texture3d(ustring filename, TextureHandle* handle,
                                    TexturePerthread* thread, OSL::TextureOpt& options,
                                    OSL::ShaderGlobals* sg, const OSL::Vec3& P,
                                    const OSL::Vec3& dPdx, const OSL::Vec3& dPdy,
                                    const OSL::Vec3& dPdz, int nchannels, float* result,
                                    float* dresultds, float* dresultdt, float* dresultdr,
                                    ustring* errormessage) {
    texturesUsed_.store(true, std::memory_order_relaxed);
    try {
        TextureHandleRecord* record = RecordFor(filename, handle);
        const bool ok = RendererServices::texture3d(
            filename, record ? record->handle : nullptr, thread, options, sg, P, dPdx, dPdy, dPdz,
            nchannels, result, dresultds, dresultdt, dresultdr, errormessage);
        // Same steps as texture: unwrap the record, look up, then convert on success.
        if (ok) ConvertLookup(record, nchannels, result);
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool TrelmRenderServices::environment(ustring filename, TextureHandle* handle,
                                      TexturePerthread* thread, OSL::TextureOpt& options,
                                      OSL::ShaderGlobals* sg, const OSL::Vec3& R,
                                      const OSL::Vec3& dRdx, const OSL::Vec3& dRdy, int nchannels,
                                      float* result, float* dresultds, float* dresultdt,
                                      ustring* errormessage) {
    texturesUsed_.store(true, std::memory_order_relaxed);
    try {
        TextureHandleRecord* record = RecordFor(filename, handle);
        const bool ok = RendererServices::environment(filename, record ? record->handle : nullptr,
                                                      thread, options, sg, R, dRdx, dRdy, nchannels,
                                                      result, dresultds, dresultdt, errormessage);
        if (ok) ConvertLookup(record, nchannels, result);
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool TrelmRenderServices::get_texture_info(ustring filename, TextureHandle* handle,
                                           TexturePerthread* thread, OSL::ShadingContext* context,
                                           int subimage, ustring dataname, TypeDesc datatype,
                                           void* data, ustring* errormessage) {
    TextureHandleRecord* record = RecordFor(filename, handle);
    // Texture information passes through without conversion; only the handle is unwrapped.
    return RendererServices::get_texture_info(filename, record ? record->handle : nullptr, thread,
                                              context, subimage, dataname, datatype, data,
                                              errormessage);
}

bool TrelmRenderServices::get_texture_info(ustring filename, TextureHandle* handle, float s,
                                           float t, TexturePerthread* thread,
                                           OSL::ShadingContext* context, int subimage,
                                           ustring dataname, TypeDesc datatype, void* data,
                                           ustring* errormessage) {
    TextureHandleRecord* record = RecordFor(filename, handle);
    return RendererServices::get_texture_info(filename, record ? record->handle : nullptr, s, t,
                                              thread, context, subimage, dataname, datatype, data,
                                              errormessage);
}

bool TrelmRenderServices::trace(TraceOpt& options, OSL::ShaderGlobals* sg, const OSL::Vec3& P,
                                const OSL::Vec3&, const OSL::Vec3&, const OSL::Vec3& R,
                                const OSL::Vec3&, const OSL::Vec3&) {
    ShadeContext* sc = ContextOf(sg);
    if (!sc || !sc->globContext) return false;
    // The distance is reset first so that a failed trace reads as no hit; getmessage sees only
    // this thread's last trace.
    tTrace.hitDist = 0;
    const Point3 p(P.x, P.y, P.z), r(R.x, R.y, R.z);
    if (auto* tracer = dynamic_cast<TrelmSDK::IRayTrace*>(
            sc->GetInterface(TrelmSDK::IRAYTRACE_INTERFACE_ID))) {
        // A host ray tracer, when the context offers one, does the whole trace and fills tTrace
        // itself.
        return tracer->TraceRay(*sc, sc->PointFrom(p, TrelmSDK::REF_WORLD),
                                sc->VectorFrom(r, TrelmSDK::REF_WORLD), options.mindist,
                                options.maxdist, options.shade, options.traceset.c_str(), tTrace);
    }
    TrelmSDK::Ray ray;
    // Fallback: the ray starts mindist along R from P, so hits closer than that are not found. P
    // and R are converted with the same From calls that CameraSpaceMatrix uses for world values.
    ray.p = sc->PointFrom(p + r * options.mindist, TrelmSDK::REF_WORLD);
    ray.dir = sc->VectorFrom(r, TrelmSDK::REF_WORLD);
    std::vector<TrelmSDK::IntersectionHit> hits;
    if (sc->globContext->IntersectWorld(ray, 0, hits) == 0 || hits.empty()) return false;
    // The stored distance is measured from P: a hit 2.0 beyond the start with mindist 0.01 gives
    // 2.01, and a value above maxdist counts as a miss. Only hitDist is written on this path; P, N
    // and color keep whatever an earlier trace on this thread left.
    tTrace.hitDist = hits.front().dist + options.mindist;
    if (tTrace.hitDist > options.maxdist) {
        tTrace.hitDist = 0;
        return false;
    }
    return true;
}

bool TrelmRenderServices::getmessage(OSL::ShaderGlobals*, ustring source, ustring name,
                                     TypeDesc type, void* value, bool derivatives) {
    if (source != "trace") return false;
    auto put = [&](const float* v, int n) { return PutFloats(value, v, n, derivatives), true; };
    const bool triple = IsFloatTriple(type);
    if (name == "hit" && type == OSL::TypeInt)
        return *static_cast<int*>(value) = tTrace.hitDist > 0 ? 1 : 0, true;
    // Each name answers only for its exact type. When derivatives are asked for, zeros are written
    // after the value.
    if (name == "hitdist" && type == OSL::TypeFloat) return put(&tTrace.hitDist, 1);
    if (name == "P" && triple) return put(tTrace.P, 3);
    if (name == "N" && triple) return put(tTrace.N, 3);
    if (name == "color" && triple) return put(tTrace.color, 3);
    // Any other name or type leaves value unwritten and fails.
    return false;
}
