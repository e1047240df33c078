// The renderer services' attributes: renderer facts, the camera, the sample's mapping channels
// and node data, user properties, particle age and life, and the colour of foreign host maps for
// attribute getters. Textures, transforms and trace are in render_services_textures.cpp.
#include "runtime/trelm_render_services.h"

#include "runtime/evaluation.h"
#include "runtime/foreign_map_registry.h"
#include "runtime/map_group_state.h"
#include "runtime/node_property_manager.h"
#include "runtime/render_services_support.h"

#include <OSL/shaderglobals.h>
#include <trelm/scene/active_scene.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/node.h>
#include <trelm/scene/object.h>
#include <trelm/scene/particle_system.h>
#include <trelm/scene/shade_context.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using OSL::TypeDesc;
using OSL::ustring;

using render_services::ContextOf;
using render_services::IsFloatTriple;
using render_services::PutFloats;

namespace {

// Array type of n floats. For example, FloatArray(4) is float[4], the type camera:screen_window
// must be asked as.
TypeDesc FloatArray(int n) {
    return TypeDesc(TypeDesc::FLOAT, TypeDesc::SCALAR, n);
}

// Strips only by length and never checks the prefix. The caller must already have matched it, as
// with "usr_color" becoming "color"; a text shorter than the prefix makes substr throw.
std::string RestAfter(const std::string& text, const char* prefix) {
    return text.substr(std::strlen(prefix));
}

} // namespace

namespace {
// Outlives the shading system, which keeps a pointer to it until module unload.
std::atomic<TrelmRenderServices*> gServices{nullptr};
} // namespace

// The first call creates the services, and later calls return the same object. The release store
// pairs with the acquire load, so a reader that sees the pointer also sees the finished
// construction.
TrelmRenderServices& TrelmRenderServices::Instance() {
    TrelmRenderServices* services = gServices.load(std::memory_order_acquire);
    if (!services) {
        services = new TrelmRenderServices;
        gServices.store(services, std::memory_order_release);
    }
    return *services;
}

// exchange clears the pointer and deletes the old object at most once. A later Instance() then
// builds a fresh object.
void TrelmRenderServices::Release() {
    delete gServices.exchange(nullptr, std::memory_order_acq_rel);
}

// Unregistering here stops colour-management notifications from reaching a deleted object.
TrelmRenderServices::~TrelmRenderServices() {
    UnRegisterNotification(&OnColorManagementChanged, this);
}

TrelmRenderServices::TrelmRenderServices() {
    const std::pair<const char*, Getter> getters[] = {
        {"camera:resolution", &TrelmRenderServices::CameraResolution},
        {"camera:projection", &TrelmRenderServices::CameraProjection},
        {"camera:pixelaspect", &TrelmRenderServices::CameraPixelAspect},
        {"camera:screen_window", &TrelmRenderServices::CameraScreenWindow},
        {"camera:fov", &TrelmRenderServices::CameraFov},
        {"camera:clip", &TrelmRenderServices::CameraClip},
        {"camera:clip_near", &TrelmRenderServices::CameraClipNear},
        {"camera:clip_far", &TrelmRenderServices::CameraClipFar},
        {"camera:shutter", &TrelmRenderServices::CameraShutter},
        {"camera:shutter_open", &TrelmRenderServices::CameraShutterOpen},
        {"camera:shutter_close", &TrelmRenderServices::CameraShutterClose},
    };
    // Keys are stored as ustrings so get_array_attribute can find a camera getter with the name
    // OSL passes, before any object or index check.
    for (const auto& [name, getter] : getters) getters_[ustring(name)] = getter;
    // The flag is read once here, and from then on only by OnColorManagementChanged.
    ReadColorManagement();
    RegisterNotification(&OnColorManagementChanged, this,
                         TrelmSDK::NOTIFY_COLOR_MANAGEMENT_CHANGED);
}

// Builds the new state in a copy and assigns it whole at the end, so camera_ is never left
// half-updated by this function. The refresh counter rises even when there is no active scene.
void TrelmRenderServices::RefreshSceneData() {
    sceneRefreshes_.fetch_add(1, std::memory_order_relaxed);
    TrelmSDK::Scene* scene = TrelmSDK::GetActiveScene();
    if (!scene) return;
    const TrelmSDK::ViewCamera& view = scene->camera;
    const TrelmSDK::RenderSettings& settings = scene->settings;
    CameraState c = camera_;
    c.projection = ustring(view.IsPerspective() ? "perspective" : "orthographic");
    // Converts the view's FOV from radians to degrees: 0.785398 becomes 45.
    c.fov = view.GetFOV() * 180.0f / float(M_PI);
    c.clipNear = view.clipNear;
    c.clipFar = view.clipFar;
    c.viewScale = view.GetViewScale(view.GetFOV());
    c.pixelAspect = settings.pixelAspect;
    c.shutter[0] = -0.25f, c.shutter[1] = 0.25f;
    c.resolution[0] = settings.width, c.resolution[1] = settings.height;
    // For 1920x1080 with pixel aspect 1, a = 1.7778, so a full frame gives a screen window of
    // (-1.7778, -1, 1.7778, 1).
    c.imageAspect = float(settings.width) / float(settings.height) * settings.pixelAspect;
    const float a = c.imageAspect;
    const bool region = settings.type == TrelmSDK::RENDTYPE_REGION ||
                        settings.type == TrelmSDK::RENDTYPE_REGION_CROP;
    float x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    auto* regionInterface = dynamic_cast<TrelmSDK::IRenderRegion*>(
        TrelmSDK::GetCOREInterface(TrelmSDK::RENDER_REGION_INTERFACE_ID));
    // The region is used only for region or crop renders, and only when the interface exists and
    // GetRegion succeeds; otherwise the full frame applies. With a = 1.7778 and x0 = 0.25, the
    // left edge is (0.5 - 1) * 1.7778 = -0.8889.
    if (region && regionInterface && regionInterface->GetRegion(x0, y0, x1, y1)) {
        c.screenWindow[0] = (2 * x0 - 1) * a, c.screenWindow[1] = 2 * y0 - 1;
        c.screenWindow[2] = (2 * x1 - 1) * a, c.screenWindow[3] = 2 * y1 - 1;
    } else {
        c.screenWindow[0] = -a, c.screenWindow[1] = -1;
        c.screenWindow[2] = a, c.screenWindow[3] = 1;
    }
    camera_ = c;
}

// Camera getters: each answers only its own type; derivatives after the value are zeroed.
bool TrelmRenderServices::CameraResolution(TypeDesc type, bool derivs, void* value) const {
    // Only int[2] is accepted. With derivatives, the four ints after the two values (x and y
    // derivative pairs) are zeroed.
    if (type != TypeDesc(TypeDesc::INT, TypeDesc::SCALAR, 2)) return false;
    int* v = static_cast<int*>(value);
    v[0] = camera_.resolution[0], v[1] = camera_.resolution[1];
    if (derivs) std::memset(v + 2, 0, sizeof(int) * 4);
    return true;
}
bool TrelmRenderServices::CameraProjection(TypeDesc type, bool derivs, void* value) const {
    if (type != OSL::TypeString) return false;
    ustring* v = static_cast<ustring*>(value);
    v[0] = camera_.projection;
    // The two derivative slots receive empty ustrings.
    if (derivs) v[1] = v[2] = ustring();
    return true;
}
namespace {
// A camera value of n floats, answered only when asked as exactly that type.
bool PutCameraFloats(TypeDesc asked, const float* v, int n, bool derivs, void* value) {
    // The type must match exactly. camera:clip asked as float[2] succeeds, but asked as float it
    // returns false.
    if (asked != (n == 1 ? OSL::TypeFloat : FloatArray(n))) return false;
    PutFloats(value, v, n, derivs);
    return true;
}
} // namespace

bool TrelmRenderServices::CameraPixelAspect(TypeDesc type, bool derivs, void* value) const {
    return PutCameraFloats(type, &camera_.pixelAspect, 1, derivs, value);
}
bool TrelmRenderServices::CameraScreenWindow(TypeDesc type, bool derivs, void* value) const {
    return PutCameraFloats(type, camera_.screenWindow, 4, derivs, value);
}
bool TrelmRenderServices::CameraFov(TypeDesc type, bool derivs, void* value) const {
    return PutCameraFloats(type, &camera_.fov, 1, derivs, value);
}
bool TrelmRenderServices::CameraClip(TypeDesc type, bool derivs, void* value) const {
    const float v[2] = {camera_.clipNear, camera_.clipFar};
    return PutCameraFloats(type, v, 2, derivs, value);
}
bool TrelmRenderServices::CameraClipNear(TypeDesc type, bool derivs, void* value) const {
    return PutCameraFloats(type, &camera_.clipNear, 1, derivs, value);
}
bool TrelmRenderServices::CameraClipFar(TypeDesc type, bool derivs, void* value) const {
    return PutCameraFloats(type, &camera_.clipFar, 1, derivs, value);
}
bool TrelmRenderServices::CameraShutter(TypeDesc type, bool derivs, void* value) const {
    return PutCameraFloats(type, camera_.shutter, 2, derivs, value);
}
bool TrelmRenderServices::CameraShutterOpen(TypeDesc type, bool derivs, void* value) const {
    return PutCameraFloats(type, &camera_.shutter[0], 1, derivs, value);
}
bool TrelmRenderServices::CameraShutterClose(TypeDesc type, bool derivs, void* value) const {
    return PutCameraFloats(type, &camera_.shutter[1], 1, derivs, value);
}

bool TrelmRenderServices::get_attribute(OSL::ShaderGlobals* sg, bool derivatives, ustring object,
                                        TypeDesc type, ustring name, void* value) {
    // An index of -1 marks a whole-value request, not an array element.
    return get_array_attribute(sg, derivatives, object, type, name, -1, value);
}

bool TrelmRenderServices::get_array_attribute(OSL::ShaderGlobals* sg, bool derivatives,
                                              ustring object, TypeDesc type, ustring name,
                                              int index, void* value) {
    // A camera name is always answered by its getter, whatever the object or index. A false from
    // the getter is final and never falls through to user data.
    if (auto it = getters_.find(name); it != getters_.end())
        return (this->*(it->second))(type, derivatives, value);
    if (object.empty()) {
        // Renderer facts are answered only for an empty object and the exact type; any other type
        // falls through to user data.
        if (name == "renderer:name" && type == OSL::TypeString)
            return *static_cast<ustring*>(value) = ustring("trelm"), true;
        if (name == "renderer:version" && type == OSL::TypeInt)
            return *static_cast<int*>(value) = 27000, true;
        if (name == "renderer:versionstring" && type == OSL::TypeString)
            return *static_cast<ustring*>(value) = ustring("TRELM_RELEASE"), true;
    }
    // Named objects and element lookups are not handled past this point.
    if (!object.empty() || index != -1) return false;
    return get_userdata(derivatives, name, type, sg, value);
}

bool TrelmRenderServices::get_userdata(bool derivatives, ustring name, TypeDesc type,
                                       OSL::ShaderGlobals* sg, void* value) {
    ShadeContext* sc = ContextOf(sg);
    // Without a shading context, every user-data name fails.
    if (!sc) return false;
    if (name == "s" && type == OSL::TypeFloat) {
        const float v[3] = {sg->u, sg->dudx, sg->dudy};
        // The derivatives come from the shader globals, so PutFloats is given three real floats
        // instead of being asked to zero them.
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
    if (IsFloatTriple(type)) {
        // A non-negative result means the name names a mapping channel.
        const long channel = MappingChannelOf(text);
        if (channel >= 0) {
            float* out = static_cast<float*>(value);
            // The whole output, including the derivative slots, is zeroed first. A channel at or
            // past kMappingChannelCount therefore reads as a zero vector and still succeeds.
            std::memset(out, 0, sizeof(float) * (derivatives ? 9 : 3));
            if (channel >= kMappingChannelCount) return true;
            const Point3 uvw = sc->UVW(int(channel));
            out[0] = uvw.x, out[1] = uvw.y, out[2] = uvw.z;
            if (derivatives) {
                const Point3 d = sc->DUVW(int(channel));
                Point3 dP[3] = {Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)};
                sc->DPdUVW(dP, 1);
                // The x derivative of component c is dP[c].x times half that component of DUVW,
                // and the y derivative uses dP[c].y. For d.x = 0.02 and dP[0].x = 3, out[3] =
                // 0.03.
                const float half[3] = {d.x * 0.5f, d.y * 0.5f, d.z * 0.5f};
                for (int c = 0; c < 3; ++c) {
                    out[3 + c] = dP[c].x * half[c];
                    out[6 + c] = dP[c].y * half[c];
                }
            }
            return true;
        }
    }
    // Only names of at least three characters beginning "SH", asked as a float triple, are looked
    // up as foreign maps. A record whose map is gone yields black.
    if (text.size() >= 3 && text.compare(0, 2, "SH") == 0 && IsFloatTriple(type)) {
        if (const TexToInstanceMap* record = ForeignMapRegistry::Instance().Find(name)) {
            AColor c(0, 0, 0, 1);
            if (Texmap* map = record->map.Get()) {
                // The map is evaluated inside an EvaluationDepthScope that lasts only as long as
                // EvalColor.
                EvaluationDepthScope deeper;
                c = map->EvalColor(*sc);
            }
            const float v[3] = {c.r, c.g, c.b};
            PutFloats(value, v, 3, derivatives);
            return true;
        }
    }
    // Node properties are tried before "paLife", so a node property with that name takes its
    // place.
    if (TrelmSDK::INode* node = sc->Node())
        if (NodeProperty(*node, name, type, derivatives, value)) return true;
    if (name == "paLife" && type == OSL::TypeFloat) {
        float life = 0.0f;
        TrelmSDK::Object* obj = sc->GetEvalObject();
        if (TrelmSDK::IParticleObject* particles = obj ? obj->GetParticleInterface() : nullptr) {
            const TimeValue t = sc->CurTime();
            const TimeValue age = particles->GetParticleAge(t, sc->mtlNum);
            const TimeValue expectancy = particles->GetParticleLife(t, sc->mtlNum);
            // Life is age over life expectancy: age 30 of 120 gives 0.25. A missing particle
            // interface, a negative age or a non-positive expectancy all give 0.
            if (age >= 0 && expectancy > 0) life = float(age) / float(expectancy);
        }
        PutFloats(value, &life, 1, derivatives);
        return true;
    }
    return false;
}

bool TrelmRenderServices::NodeProperty(TrelmSDK::INode& node, ustring name, TypeDesc type,
                                       bool derivatives, void* value) const {
    NodePropertyManager& manager = NodePropertyManager::Instance();
    // With the cache in use, a name it does not hold fails outright; the computed path below is
    // not tried.
    if (manager.UseCache()) {
        const std::shared_ptr<const NodeProperties> props = manager.GetNodeProperties(&node);
        const NodePropertyValue* v = props ? props->GetValue(name.string()) : nullptr;
        if (!v) return false;
        switch (v->Kind()) {
        case NodePropertyValue::kInt:
            if (type != OSL::TypeInt) return false;
            *static_cast<int*>(value) = v->GetInt();
            // For an int, the two derivative slots after the value are zeroed.
            if (derivatives) std::memset(static_cast<int*>(value) + 1, 0, 2 * sizeof(int));
            return true;
        case NodePropertyValue::kFloat: {
            if (type != OSL::TypeFloat) return false;
            const float f = v->GetFloat();
            PutFloats(value, &f, 1, derivatives);
            return true;
        }
        case NodePropertyValue::kVector:
            if (!IsFloatTriple(type)) return false;
            PutFloats(value, v->GetVector(), 3, derivatives);
            return true;
        // Every kind other than int, float and vector is answered only as a string.
        default:
            if (type != OSL::TypeString) return false;
            *static_cast<ustring*>(value) = v->GetString();
            return true;
        }
    }

    // Without the cache, computed from the node for the type asked.
    const std::string& text = name.string();
    // Needs at least one character after "usr_". The user property text is converted to the asked
    // type: as an int, atoi turns "3.7" into 3. A vector needs text that NodePropertyValue parses
    // as a vector.
    if (text.size() > 4 && text.compare(0, 4, "usr_") == 0) {
        MSTR raw;
        if (!node.GetUserPropString(TrelmSDK::FromUTF8(RestAfter(text, "usr_")), raw)) return false;
        const std::string userText = TrelmSDK::ToUTF8(raw);
        if (type == OSL::TypeInt)
            return *static_cast<int*>(value) = std::atoi(userText.c_str()), true;
        if (type == OSL::TypeFloat) {
            const float f = std::strtof(userText.c_str(), nullptr);
            PutFloats(value, &f, 1, derivatives);
            return true;
        }
        if (IsFloatTriple(type)) {
            const NodePropertyValue parsed = NodePropertyValue::FromText(userText);
            if (parsed.Kind() != NodePropertyValue::kVector) return false;
            PutFloats(value, parsed.GetVector(), 3, derivatives);
            return true;
        }
        if (type == OSL::TypeString) return *static_cast<ustring*>(value) = ustring(userText), true;
        return false;
    }
    if (text == "nodeName" && type == OSL::TypeString)
        return *static_cast<ustring*>(value) = ustring(TrelmSDK::ToUTF8(node.GetName())), true;
    if (text == "wireColor" && IsFloatTriple(type)) {
        float c[3];
        WireColorOf(node, c);
        return PutFloats(value, c, 3, derivatives), true;
    }
    // The remaining names are answered only as ints.
    if (type != OSL::TypeInt) return false;
    int* out = static_cast<int*>(value);
    if (text == "nodeHandle") return *out = int(node.GetHandle()), true;
    if (text == "nodeRenderID") return *out = node.GetRenderID(), true;
    if (text == "gBufID") return *out = node.GetGBufID(), true;
    return false;
}

void TrelmRenderServices::ReadColorManagement() {
    colorManagement_.store(TrelmSDK::GetColorPipelineMgr().IsColorManagementActive(),
                           std::memory_order_relaxed);
}

// Rereads the flag, then clears each converter cache under its own mutex, one lock at a time.
// Finally, under the exclusive records lock, it nulls every record's converters, so none built
// under the previous setting stays attached.
void TrelmRenderServices::OnColorManagementChanged(void* param, NotifyInfo*) {
    auto* self = static_cast<TrelmRenderServices*>(param);
    self->ReadColorManagement();
    {
        std::lock_guard<std::mutex> lock(self->converters3Mutex_);
        self->converters3_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(self->converters4Mutex_);
        self->converters4_.clear();
    }
    std::unique_lock<std::shared_mutex> lock(self->recordsMutex_);
    for (auto& [file, record] : self->records_) record->converter3 = record->converter4 = nullptr;
}
