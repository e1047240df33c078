// Reading scene files: JSON with render settings, camera, lights, maps, materials and nodes.
#include <trelm/core/multi_output.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/particle_system.h>
#include <trelm/scene/primitives.h>
#include <trelm/scene/scene_file.h>
#include <trelm/scene/texmap_registry.h>
#include <trelm/scene/tri_mesh.h>

#include "json_read.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace TrelmSDK {

namespace {

using nlohmann::json;
namespace jr = json_read;

// Highest scene format version this loader accepts; it is also the version assumed when the file
// has no "version" member.
constexpr int kFormatVersion = 1;

// Builds labels such as "lights[2]" that start each error message, so a message points at the
// offending entry.
std::string Index(const char* list, size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
}

// ASCII lower-casing; the cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Everything a file sets on the colour pipeline, applied only once the whole file is good.
struct ColourSettings {
    // These defaults hold when the file has no "colour" section, and Load pushes them to the
    // pipeline either way.
    bool management = true;
    std::string renderingSpace = "linear";
};

// Turns one parsed JSON root into a Scene, one section at a time, stopping at the first problem
// with a message in error. It keeps the scene under construction and the colour settings as
// members, and a new Loader is made for each text.
class Loader {
public:
    // baseDir_ resolves relative mesh file paths and is handed to map creators through
    // MapLoadContext.
    Loader(const std::filesystem::path& baseDir) : baseDir_(baseDir) {}

    // Sections are read in a fixed order: maps before materials, because materials name maps, and
    // materials before nodes, because nodes name materials. The global colour pipeline changes
    // only after every section has passed, so a rejected file leaves it untouched. For example,
    // "version": 2 fails, since kFormatVersion is 1.
    std::unique_ptr<Scene> Load(const json& root, std::string& error) {
        if (!root.is_object()) return Fail("the file must hold a JSON object", error);
        if (!jr::OnlyKeys(root,
                          {"format", "version", "render", "camera", "colour", "ambient", "lights",
                           "maps", "materials", "nodes"},
                          "scene", error))
            return nullptr;
        // format starts empty, so only a file whose "format" member reads "trelm-scene" gets past
        // the check below.
        std::string format;
        int version = kFormatVersion;
        if (!jr::String(root, "format", "scene", format, error) ||
            !jr::Int(root, "version", "scene", version, error))
            return nullptr;
        if (format != "trelm-scene") return Fail("scene.format: expected \"trelm-scene\"", error);
        if (version < 1 || version > kFormatVersion)
            return Fail("scene.version: version " + std::to_string(version) +
                            " is not supported (this program reads up to " +
                            std::to_string(kFormatVersion) + ")",
                        error);
        // If any reader fails, scene_ stays with this Loader and is destroyed with it, so a partly
        // filled scene never reaches the caller.
        scene_ = std::make_unique<Scene>();
        if (!ReadRender(root, error) || !ReadCamera(root, error) || !ReadColour(root, error) ||
            !ReadLights(root, error) || !ReadMaps(root, error) || !ReadMaterials(root, error) ||
            !ReadNodes(root, error))
            return nullptr;
        ColorPipelineManager& cm = GetColorPipelineMgr();
        cm.SetColorManagementActive(colour_.management);
        cm.SetRenderingSpace(colour_.renderingSpace);
        // Moving hands the scene to the caller and leaves scene_ null.
        return std::move(scene_);
    }

private:
    // Fail and Bad set the message and return the failure value in one expression, so a reader can
    // write "return Bad(...)".
    std::unique_ptr<Scene> Fail(const std::string& what, std::string& error) {
        error = what;
        return nullptr;
    }
    bool Bad(const std::string& what, std::string& error) {
        error = what;
        return false;
    }
    // The member of root, which must be an object (or absent: null).
    bool Section(const json& root, const char* key, const json*& out, std::string& error,
                 bool array = false) {
        // out is cleared first, so on both the absent and the wrong-type paths the caller sees
        // null and must look at error to tell them apart.
        out = nullptr;
        auto it = root.find(key);
        if (it == root.end()) return true;
        if (array ? !it->is_array() : !it->is_object())
            return Bad(std::string(key) + (array ? ": expected an array" : ": expected an object"),
                       error);
        out = &*it;
        return true;
    }

    bool ReadRender(const json& root, std::string& error) {
        const json* r;
        // r is null both when the section is absent and when it has the wrong type. Because
        // LoadSceneText clears error, an empty error means absent (success) and a set error means
        // failure.
        if (!Section(root, "render", r, error) || !r) return r || error.empty();
        RenderSettings& s = scene_->settings;
        const std::string w = "render";
        std::string type = "normal";
        std::vector<float> region;
        int frame = 0;
        // Recorded so that a missing "frame" keeps the existing render time instead of resetting
        // it to frame 0.
        bool hasFrame = r->contains("frame");
        if (!jr::OnlyKeys(*r,
                          {"width", "height", "pixel_aspect", "type", "region", "frame", "samples",
                           "max_depth", "maps", "shadows", "background"},
                          w, error) ||
            !jr::Int(*r, "width", w, s.width, error) ||
            !jr::Int(*r, "height", w, s.height, error) ||
            !jr::Float(*r, "pixel_aspect", w, s.pixelAspect, error) ||
            !jr::String(*r, "type", w, type, error) || !jr::Int(*r, "frame", w, frame, error) ||
            !jr::Int(*r, "samples", w, s.samplesPerAxis, error) ||
            !jr::Int(*r, "max_depth", w, s.maxRayDepth, error) ||
            !jr::Bool(*r, "maps", w, s.mapsEnabled, error) ||
            !jr::Bool(*r, "shadows", w, s.shadows, error) ||
            !jr::Colour(*r, "background", w, s.background, error))
            return false;
        if (s.width < 1 || s.height < 1 || s.width > 16384 || s.height > 16384)
            return Bad("render: width and height must be between 1 and 16384", error);
        // Written as a negated comparison so that NaN also fails.
        if (!(s.pixelAspect > 0)) return Bad("render.pixel_aspect: must be above 0", error);
        if (s.samplesPerAxis < 1 || s.samplesPerAxis > 16)
            return Bad("render.samples: must be between 1 and 16", error);
        if (s.maxRayDepth < 0) return Bad("render.max_depth: must not be negative", error);
        // Frames become ticks, e.g. frame 10 gives 10 * GetTicksPerFrame().
        if (hasFrame) s.time = frame * GetTicksPerFrame();
        // The type string is mapped only after the numeric checks, so a file with a bad size and a
        // bad type reports the size.
        if (type == "normal")
            s.type = RENDTYPE_NORMAL;
        else if (type == "region")
            s.type = RENDTYPE_REGION;
        else if (type == "region_crop")
            s.type = RENDTYPE_REGION_CROP;
        else
            return Bad("render.type: expected normal, region or region_crop, not '" + type + "'",
                       error);
        // The region is read by hand because it needs exactly four numbers with an ordering rule.
        // It is stored whatever the render type is.
        if (auto it = r->find("region"); it != r->end()) {
            if (!it->is_array() || it->size() != 4)
                return Bad("render.region: expected four numbers x0, y0, x1, y1", error);
            float v[4];
            for (int i = 0; i < 4; ++i) {
                if (!(*it)[i].is_number())
                    return Bad("render.region: expected four numbers x0, y0, x1, y1", error);
                v[i] = (*it)[i].get<float>();
            }
            // For example, [0.25, 0, 0.75, 0.5] passes, while [0.5, 0, 0.5, 1] fails because x0
            // must be strictly below x1. NaN fails every comparison and is rejected too.
            if (!(v[0] >= 0 && v[1] >= 0 && v[2] <= 1 && v[3] <= 1 && v[0] < v[2] && v[1] < v[3]))
                return Bad("render.region: needs 0 <= x0 < x1 <= 1 and 0 <= y0 < y1 <= 1", error);
            s.region = {v[0], v[1], v[2], v[3]};
        }
        return true;
    }

    bool ReadCamera(const json& root, std::string& error) {
        const json* c;
        // Absent gives true; a non-object "camera" gives false with the message Section set.
        if (!Section(root, "camera", c, error) || !c) return error.empty();
        ViewCamera& cam = scene_->camera;
        const std::string w = "camera";
        std::string projection = "perspective";
        // The default comes from the camera's current field of view, converted from radians, so a
        // missing "fov" keeps it. The default view looks from (0, -10, 5) at the origin with z up.
        float fovDeg = cam.fov * float(180.0 / M_PI);
        Point3 pos(0, -10, 5), target(0), up(0, 0, 1);
        if (!jr::OnlyKeys(*c,
                          {"projection", "fov", "width", "near", "far", "position", "target", "up"},
                          w, error) ||
            !jr::String(*c, "projection", w, projection, error) ||
            !jr::Float(*c, "fov", w, fovDeg, error) ||
            !jr::Float(*c, "width", w, cam.orthoWidth, error) ||
            !jr::Float(*c, "near", w, cam.clipNear, error) ||
            !jr::Float(*c, "far", w, cam.clipFar, error) ||
            !jr::Vec3(*c, "position", w, pos, error) || !jr::Vec3(*c, "target", w, target, error) ||
            !jr::Vec3(*c, "up", w, up, error))
            return false;
        if (projection != "perspective" && projection != "orthographic")
            return Bad("camera.projection: expected perspective or orthographic, not '" +
                           projection + "'",
                       error);
        if (!(fovDeg > 0 && fovDeg < 180))
            return Bad("camera.fov: must be between 0 and 180 degrees", error);
        // Checked for both projections, even though it matters for orthographic views.
        if (!(cam.orthoWidth > 0)) return Bad("camera.width: must be above 0", error);
        if (!(cam.clipNear >= 0 && cam.clipFar > cam.clipNear))
            return Bad("camera: needs 0 <= near < far", error);
        // Identical points give no viewing direction for LookAt.
        if ((pos - target).length2() == 0)
            return Bad("camera: position and target must differ", error);
        cam.perspective = projection == "perspective";
        // Degrees back to radians; e.g. 60 becomes about 1.047.
        cam.fov = fovDeg * float(M_PI / 180.0);
        cam.LookAt(pos, target, up);
        return true;
    }

    // Only colour_ is written here; the pipeline itself is set in Load once the whole file is
    // good.
    bool ReadColour(const json& root, std::string& error) {
        const json* c;
        if (!Section(root, "colour", c, error) || !c) return error.empty();
        const std::string w = "colour";
        if (!jr::OnlyKeys(*c, {"management", "rendering_space"}, w, error) ||
            !jr::Bool(*c, "management", w, colour_.management, error) ||
            !jr::String(*c, "rendering_space", w, colour_.renderingSpace, error))
            return false;
        // An empty canonical name is taken as an unknown space, and "raw" is refused because it is
        // not a rendering space.
        const std::string canon = ColorPipelineManager::Canonical(colour_.renderingSpace);
        if (canon.empty() || canon == "raw")
            return Bad("colour.rendering_space: '" + colour_.renderingSpace +
                           "' is not a rendering space (use linear, ACEScg or sRGB)",
                       error);
        return true;
    }

    bool ReadLights(const json& root, std::string& error) {
        // Ambient is a top-level member, read here so it is picked up even when there is no
        // "lights" array.
        if (!jr::Colour(root, "ambient", "scene", scene_->ambient, error)) return false;
        const json* list;
        // The true argument makes Section demand an array.
        if (!Section(root, "lights", list, error, true) || !list) return error.empty();
        for (size_t i = 0; i < list->size(); ++i) {
            const json& l = (*list)[i];
            const std::string w = Index("lights", i);
            if (!l.is_object()) return Bad(w + ": expected an object", error);
            Light light;
            std::string type = "directional";
            if (!jr::OnlyKeys(l, {"type", "position", "direction", "color", "intensity", "shadows"},
                              w, error) ||
                !jr::String(l, "type", w, type, error) ||
                !jr::Vec3(l, "position", w, light.position, error) ||
                !jr::Vec3(l, "direction", w, light.direction, error) ||
                !jr::Colour(l, "color", w, light.color, error) ||
                !jr::Float(l, "intensity", w, light.intensity, error) ||
                !jr::Bool(l, "shadows", w, light.castShadows, error))
                return false;
            if (type == "directional")
                light.kind = Light::DIRECTIONAL;
            else if (type == "point")
                light.kind = Light::POINT;
            else
                return Bad(w + ".type: expected directional or point, not '" + type + "'", error);
            // Only directional lights need a direction, and it is normalised, e.g. (0, 0, -2)
            // becomes (0, 0, -1). Point lights keep whatever direction was given.
            if (light.kind == Light::DIRECTIONAL) {
                if (light.direction.length2() == 0)
                    return Bad(w + ".direction: must not be zero", error);
                light.direction.normalize();
            }
            scene_->lights.push_back(light);
        }
        return true;
    }

    // Works in two passes: the first creates every map and remembers its "slots" object, and the
    // second connects the slots by name. This lets a map name a map listed after it. A final check
    // rejects any cycle.
    bool ReadMaps(const json& root, std::string& error) {
        const json* list;
        if (!Section(root, "maps", list, error, true) || !list) return error.empty();
        MapLoadContext ctx;
        ctx.baseDir = baseDir_;
        // Indexed like the file's list, null where an entry has no "slots". The second pass takes
        // scene_->Maps()[i] as the map made from entry i.
        std::vector<const json*> slotLists(list->size(), nullptr);
        for (size_t i = 0; i < list->size(); ++i) {
            const json& m = (*list)[i];
            const std::string w = Index("maps", i);
            if (!m.is_object()) return Bad(w + ": expected an object", error);
            std::string name, cls;
            if (!jr::OnlyKeys(m, {"name", "class", "params", "slots"}, w, error) ||
                !jr::String(m, "name", w, name, error) || !jr::String(m, "class", w, cls, error))
                return false;
            // A name is required because slots and materials find maps only by name.
            if (name.empty()) return Bad(w + ".name: every map needs a name", error);
            if (scene_->FindMap(name))
                return Bad(w + ".name: a map named '" + name + "' exists already", error);
            // An unknown class produces a message listing every registered class name, separated
            // by commas.
            TexmapCreator create = TexmapRegistry::Instance().Find(cls);
            if (!create) {
                std::string known;
                for (auto& n : TexmapRegistry::Instance().ClassNames())
                    known += (known.empty() ? "" : ", ") + n;
                return Bad(w + ".class: unknown map class '" + cls + "' (known: " + known + ")",
                           error);
            }
            // An empty object stands in for a missing "params", so a creator always receives an
            // object. It lives only for this iteration, which is all create needs.
            const json empty = json::object();
            const json* params = &empty;
            if (auto it = m.find("params"); it != m.end()) {
                if (!it->is_object()) return Bad(w + ".params: expected an object", error);
                params = &*it;
            }
            std::string why;
            // The creator learns which map it is building and can put a reason in why. That reason
            // is appended after the entry label, e.g. "maps[2]." followed by why.
            ctx.mapName = name;
            std::shared_ptr<Texmap> map = create(*params, ctx, why);
            if (!map) return Bad(w + "." + (why.empty() ? "params: rejected" : why), error);
            map->SetName(FromUTF8(name));
            scene_->AddMap(map);
            if (auto it = m.find("slots"); it != m.end()) {
                if (!it->is_object()) return Bad(w + ".slots: expected an object", error);
                slotLists[i] = &*it;
            }
        }
        // Slots are connected once every map exists, so that maps may refer forwards.
        for (size_t i = 0; i < list->size(); ++i) {
            if (!slotLists[i]) continue;
            Texmap* map = scene_->Maps()[i].get();
            for (auto it = slotLists[i]->begin(); it != slotLists[i]->end(); ++it) {
                // The label names the slot key, e.g. "maps[0].slots.color".
                const std::string w = Index("maps", i) + ".slots." + it.key();
                const int slot = FindSlot(*map, it.key());
                if (slot < 0) return Bad(w + ": the map has no such slot", error);
                if (!it->is_string()) return Bad(w + ": expected the name of a map", error);
                const std::string name = it->get<std::string>();
                // An exact map name wins. Otherwise the string is read as "Map.Output", naming one
                // output of a multi-output map.
                if (Texmap* sub = scene_->FindMap(name)) {
                    map->SetSubTexmap(slot, sub);
                    continue;
                }
                Texmap* provider = nullptr;
                int output = -1;
                if (!FindOutput(name, w, provider, output, error)) return false;
                // A map that can accept a provider's output directly is wired that way. Any other
                // map gets the output's channel object as an ordinary sub-map, which is null when
                // that object is not a Texmap.
                auto* consumer = dynamic_cast<IMultiOutputConsumer*>(
                    map->GetInterface(IMULTIOUTPUTCONSUMER_INTERFACE_ID));
                if (consumer && consumer->CanAssignOutputToInput(slot))
                    consumer->SetOutputToInput(slot, provider, output);
                else
                    map->SetSubTexmap(slot, OutputChannel(provider, output));
            }
        }
        // Run only after every slot is connected, since forward references can close a loop. Each
        // map is tried as a root, and the first map in list order that sits on a loop is reported.
        for (size_t i = 0; i < scene_->Maps().size(); ++i)
            if (ContainsItself(scene_->Maps()[i].get()))
                return Bad(Index("maps", i) + ".slots: map '" +
                               ToUTF8(scene_->Maps()[i]->GetName()) + "' would contain itself",
                           error);
        return true;
    }

    // "Map.OutputName": output OutputName of the multi-output map Map.
    bool FindOutput(const std::string& ref, const std::string& w, Texmap*& provider, int& output,
                    std::string& error) {
        // The last dot splits the map from the output, so "a.b.Out" means output "Out" of map
        // "a.b". With no dot, provider stays null and the reference is reported as an unknown map.
        const size_t dot = ref.rfind('.');
        provider = dot == std::string::npos ? nullptr : scene_->FindMap(ref.substr(0, dot));
        if (!provider) return Bad(w + ": no map named '" + ref + "'", error);
        auto* channels = dynamic_cast<IMultipleOutputChannels*>(
            provider->GetInterface(IMULTIPLEOUTPUTCHANNELS_INTERFACE_ID));
        const std::string outputName = ref.substr(dot + 1);
        std::string known;
        // The loop returns at the first channel with a matching name and otherwise gathers all the
        // names for the message. If the provider has no channel interface, the list stays empty
        // and is left out of the message.
        for (int k = 0; channels && k < channels->GetNumOutputChannels(); ++k) {
            const std::string name = ToUTF8(channels->GetOutputChannelName(k));
            if (name == outputName) {
                output = k;
                return true;
            }
            known += (known.empty() ? "" : ", ") + name;
        }
        // dot is a real position here, because a null provider already returned above.
        return Bad(w + ": map '" + ref.substr(0, dot) + "' has no output '" + outputName + "'" +
                       (known.empty() ? std::string() : " (its outputs: " + known + ")"),
                   error);
    }

    static Texmap* OutputChannel(Texmap* provider, int output) {
        auto* channels = dynamic_cast<IMultipleOutputChannels*>(
            provider->GetInterface(IMULTIPLEOUTPUTCHANNELS_INTERFACE_ID));
        return channels ? dynamic_cast<Texmap*>(channels->GetOutputChannel(output)) : nullptr;
    }

    // A key matches a slot by its name, ignoring case, or by its index written in decimal. So
    // "Diffuse" finds a slot named "diffuse", and "1" finds slot 1; the first slot that matches
    // either way wins.
    static int FindSlot(Texmap& map, const std::string& key) {
        for (int s = 0; s < map.NumSubTexmaps(); ++s)
            if (Lower(ToUTF8(map.GetSubTexmapSlotName(s))) == Lower(key) ||
                std::to_string(s) == key)
                return s;
        return -1;
    }

    // Depth-first walk that keeps only the maps on the current path. Reaching a map already on
    // that path means a loop. Erasing on the way back lets a sub-map shared by two branches (A→B→C
    // and A→C) be visited twice without being taken for a loop.
    static bool ContainsItself(Texmap* root) {
        std::set<Texmap*> onPath;
        std::function<bool(Texmap*)> visit = [&](Texmap* m) {
            if (!onPath.insert(m).second) return true;
            for (int s = 0; s < m->NumSubTexmaps(); ++s)
                if (Texmap* sub = m->GetSubTexmap(s); sub && visit(sub)) return true;
            onPath.erase(m);
            return false;
        };
        return visit(root);
    }

    // name starts empty, so an empty or absent entry leaves out as the caller set it (no map). A
    // name that is not a plain map is resolved as "Map.Output" to that output's channel.
    bool MapRef(const json& obj, const char* key, const std::string& w, Texmap*& out,
                std::string& error) {
        std::string name;
        if (!jr::String(obj, key, w, name, error)) return false;
        if (name.empty()) return true;
        out = scene_->FindMap(name);
        if (out) return true;
        Texmap* provider = nullptr;
        int output = -1;
        if (!FindOutput(name, w + "." + key, provider, output, error)) return false;
        out = OutputChannel(provider, output);
        return true;
    }

    // The name is checked before the allowed keys, so a nameless material is reported for its name
    // first.
    bool ReadMaterials(const json& root, std::string& error) {
        const json* list;
        if (!Section(root, "materials", list, error, true) || !list) return error.empty();
        for (size_t i = 0; i < list->size(); ++i) {
            const json& m = (*list)[i];
            const std::string w = Index("materials", i);
            if (!m.is_object()) return Bad(w + ": expected an object", error);
            std::string name;
            if (!jr::String(m, "name", w, name, error)) return false;
            if (name.empty()) return Bad(w + ".name: every material needs a name", error);
            if (scene_->FindMaterial(name))
                return Bad(w + ".name: a material named '" + name + "' exists already", error);
            Material mtl;
            // Both map references are resolved before the material exists, so a bad reference adds
            // no material.
            Texmap *diffuseMap = nullptr, *bumpMap = nullptr;
            if (!jr::OnlyKeys(m,
                              {"name", "diffuse", "diffuse_map", "diffuse_amount", "bump_map",
                               "bump_amount", "specular", "glossiness"},
                              w, error) ||
                !jr::Colour(m, "diffuse", w, mtl.diffuse, error) ||
                !MapRef(m, "diffuse_map", w, diffuseMap, error) ||
                !jr::Float(m, "diffuse_amount", w, mtl.diffuseMapAmount, error) ||
                !MapRef(m, "bump_map", w, bumpMap, error) ||
                !jr::Float(m, "bump_amount", w, mtl.bumpAmount, error) ||
                !jr::Colour(m, "specular", w, mtl.specular, error) ||
                !jr::Float(m, "glossiness", w, mtl.glossiness, error))
                return false;
            // The assignment replaces the whole Material, including its name, which is why the
            // name is set again on the next line.
            Material* out = scene_->CreateMaterial(name);
            *out = mtl;
            out->name = name;
            // Passing null leaves the slot empty when the file names no map.
            out->SetSubTexmap(Material::DIFFUSE_SLOT, diffuseMap);
            out->SetSubTexmap(Material::BUMP_SLOT, bumpMap);
        }
        return true;
    }

    // Each geometry type has its own list of allowed keys, so for example "radius" on a box is
    // rejected. The defaults are a 10 by 10 plane, a sphere of radius 1 and a unit box.
    bool ReadGeometry(const json& g, const std::string& w, std::shared_ptr<Object>& out,
                      std::string& error) {
        if (!g.is_object()) return Bad(w + ": expected an object", error);
        std::string type;
        // type starts empty, so a missing type ends in the unknown-geometry message with ''.
        if (!jr::String(g, "type", w, type, error)) return false;
        if (type == "plane") {
            float width = 10, length = 10;
            if (!jr::OnlyKeys(g, {"type", "width", "length"}, w, error) ||
                !jr::Float(g, "width", w, width, error) ||
                !jr::Float(g, "length", w, length, error))
                return false;
            if (!(width > 0 && length > 0))
                return Bad(w + ": width and length must be above 0", error);
            out = std::make_shared<PlaneObject>(width, length);
        } else if (type == "sphere") {
            float radius = 1;
            if (!jr::OnlyKeys(g, {"type", "radius"}, w, error) ||
                !jr::Float(g, "radius", w, radius, error))
                return false;
            if (!(radius > 0)) return Bad(w + ".radius: must be above 0", error);
            out = std::make_shared<SphereObject>(radius);
        } else if (type == "box") {
            Point3 size(1);
            if (!jr::OnlyKeys(g, {"type", "size"}, w, error) ||
                !jr::Vec3(g, "size", w, size, error))
                return false;
            if (!(size.x > 0 && size.y > 0 && size.z > 0))
                return Bad(w + ".size: every side must be above 0", error);
            out = std::make_shared<BoxObject>(size);
        } else if (type == "mesh") {
            std::string file;
            if (!jr::OnlyKeys(g, {"type", "file"}, w, error) ||
                !jr::String(g, "file", w, file, error))
                return false;
            if (file.empty()) return Bad(w + ".file: a mesh needs an OBJ file", error);
            std::filesystem::path path(file);
            // Relative paths count from the scene file's directory. lexically_normal then drops
            // "." and ".." segments without touching the disk, e.g. base "s" with "m/../a.obj"
            // gives "s/a.obj".
            if (path.is_relative()) path = baseDir_ / path;
            std::string why;
            auto mesh = TriMesh::LoadOBJ(path.lexically_normal().string(), why);
            if (!mesh) return Bad(w + ".file: " + why, error);
            out = std::move(mesh);
        } else if (type == "particles") {
            ParticleSystem::Params p;
            float emitStart = 0, emitStop = 1, life = 1;
            int seed = 1;
            if (!jr::OnlyKeys(g,
                              {"type", "count", "emit_start", "emit_stop", "life", "life_variation",
                               "speed", "spread", "gravity", "size", "seed"},
                              w, error) ||
                !jr::Int(g, "count", w, p.count, error) ||
                !jr::Float(g, "emit_start", w, emitStart, error) ||
                !jr::Float(g, "emit_stop", w, emitStop, error) ||
                !jr::Float(g, "life", w, life, error) ||
                !jr::Float(g, "life_variation", w, p.lifeVariation, error) ||
                !jr::Float(g, "speed", w, p.speed, error) ||
                !jr::Float(g, "spread", w, p.spread, error) ||
                !jr::Float(g, "gravity", w, p.gravity, error) ||
                !jr::Float(g, "size", w, p.size, error) || !jr::Int(g, "seed", w, seed, error))
                return false;
            // Zero is allowed and gives an empty system.
            if (p.count < 0 || p.count > 1000000)
                return Bad(w + ".count: must be between 0 and 1000000", error);
            // The negated comparisons also reject NaN. emit_stop may equal emit_start.
            if (!(life > 0) || !(emitStop >= emitStart) || !(p.size > 0) ||
                !(p.lifeVariation >= 0 && p.lifeVariation < 1))
                return Bad(w + ": needs life > 0, emit_stop >= emit_start, size > 0 and "
                               "0 <= life_variation < 1",
                           error);
            // Times in the file are in seconds.
            p.emitStart = TimeValue(std::lround(emitStart * TICKS_PER_SECOND));
            // Seconds become the nearest whole tick, e.g. 1.5 becomes lround(1.5 *
            // TICKS_PER_SECOND).
            p.emitStop = TimeValue(std::lround(emitStop * TICKS_PER_SECOND));
            p.life = TimeValue(std::lround(life * TICKS_PER_SECOND));
            // A negative seed wraps modulo 2^32, e.g. -1 becomes 4294967295.
            p.seed = unsigned(seed);
            out = std::make_shared<ParticleSystem>(p);
        } else {
            return Bad(w + ".type: unknown geometry '" + type +
                           "' (expected plane, sphere, box, mesh or particles)",
                       error);
        }
        return true;
    }

    // Both forms give red in the low byte, green in the middle and blue above. "#FF8000" yields
    // 0x0080FF, and [255, 128, 0] gives 255 | 128<<8 | 0<<16, which is the same 0x0080FF. A
    // missing member leaves out unchanged.
    static bool ReadWireColour(const json& n, const std::string& w, uint32_t& out,
                               std::string& error) {
        auto it = n.find("wire_color");
        if (it == n.end()) return true;
        if (it->is_string()) {
            const std::string s = it->get<std::string>();
            // Length and hex digits are checked first, so stoul always gets six hex digits and
            // cannot throw.
            if (s.size() == 7 && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                })) {
                const unsigned long rgb = std::stoul(s.substr(1), nullptr, 16);
                out = uint32_t(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
                return true;
            }
        } else if (it->is_array() && it->size() == 3) {
            uint32_t c = 0;
            for (int i = 0; i < 3; ++i) {
                // Each component must be a whole number from 0 to 255 before it is shifted into
                // place.
                if (!(*it)[i].is_number_integer() || (*it)[i].get<int>() < 0 ||
                    (*it)[i].get<int>() > 255)
                    goto bad;
                c |= uint32_t((*it)[i].get<int>()) << (8 * i);
            }
            out = c;
            return true;
        }
    // Reached by a malformed string, an array of the wrong length or content, or any other JSON
    // kind.
    bad:
        error = w + ".wire_color: expected \"#RRGGBB\" or three whole numbers from 0 to 255";
        return false;
    }

    // renderID -1 means the node keeps the ID CreateNode gave it, and the wire colour defaults to
    // mid grey, 0x808080.
    bool ReadNodes(const json& root, std::string& error) {
        const json* list;
        if (!Section(root, "nodes", list, error, true) || !list) return error.empty();
        for (size_t i = 0; i < list->size(); ++i) {
            const json& n = (*list)[i];
            const std::string w = Index("nodes", i);
            if (!n.is_object()) return Bad(w + ": expected an object", error);
            std::string name, mtlName, props;
            int renderID = -1, gbufID = 0;
            bool renderable = true;
            uint32_t wire = 0x00808080;
            Point3 pos(0), rot(0), scale(1);
            if (!jr::OnlyKeys(n,
                              {"name", "geometry", "material", "position", "rotation", "scale",
                               "render_id", "gbuffer_id", "wire_color", "user_properties",
                               "renderable", "channels"},
                              w, error) ||
                !jr::String(n, "name", w, name, error) ||
                !jr::String(n, "material", w, mtlName, error) ||
                !jr::Vec3(n, "position", w, pos, error) ||
                !jr::Vec3(n, "rotation", w, rot, error) || !jr::Vec3(n, "scale", w, scale, error) ||
                !jr::Int(n, "render_id", w, renderID, error) ||
                !jr::Int(n, "gbuffer_id", w, gbufID, error) ||
                !jr::String(n, "user_properties", w, props, error) ||
                !jr::Bool(n, "renderable", w, renderable, error) ||
                !ReadWireColour(n, w, wire, error))
                return false;
            if (name.empty()) return Bad(w + ".name: every node needs a name", error);
            // A zero component would flatten the object and leave its transform without an
            // inverse.
            if (scale.x == 0 || scale.y == 0 || scale.z == 0)
                return Bad(w + ".scale: no component may be 0", error);
            // Geometry has no default, so every node must describe one.
            auto git = n.find("geometry");
            if (git == n.end()) return Bad(w + ": a node needs a geometry", error);
            std::shared_ptr<Object> obj;
            if (!ReadGeometry(*git, w + ".geometry", obj, error)) return false;
            // Channel mappings are set on the object that was just built, so they need the
            // geometry to exist first.
            if (!ReadChannels(n, w, *obj, error)) return false;
            Material* mtl = nullptr;
            // An empty name means no material. Only materials read earlier from this file can be
            // found, since the scene starts empty.
            if (!mtlName.empty() && !(mtl = scene_->FindMaterial(mtlName)))
                return Bad(w + ".material: no material named '" + mtlName + "'", error);
            // The node is created only after every check has passed, so a rejected entry adds no
            // node.
            INode* node = scene_->CreateNode(FromUTF8(name));
            if (renderID >= 0) node->SetRenderID(renderID);
            node->SetGBufID(gbufID);
            node->SetWireColor(wire);
            node->SetUserPropBuffer(FromUTF8(props));
            node->SetRenderable(renderable);
            // The three factors are multiplied in the order scale, rotation, translation.
            node->SetObjectTM(ScaleMatrix(scale) * RotateXYZMatrix(rot) * TransMatrix(pos));
            node->SetObjectRef(obj);
            node->SetMtl(mtl);
        }
        return true;
    }

    // Each key is a channel number from 0 to 99 written in decimal, e.g. "1" or "01". Its object
    // sets a scale and an offset for that channel on the object.
    bool ReadChannels(const json& n, const std::string& w, Object& obj, std::string& error) {
        auto it = n.find("channels");
        if (it == n.end()) return true;
        if (!it->is_object()) return Bad(w + ".channels: expected an object", error);
        for (auto c = it->begin(); c != it->end(); ++c) {
            const std::string cw = w + ".channels." + c.key();
            char* end = nullptr;
            const long chan = std::strtol(c.key().c_str(), &end, 10);
            // The empty-key test is needed because strtol turns "" into 0 with end at the
            // terminator, which would pass the other checks. "1a" stops at 'a' and is rejected,
            // and "100" is out of range.
            if (c.key().empty() || *end != 0 || chan < 0 || chan > 99)
                return Bad(cw + ": channels are numbered 0 to 99", error);
            if (!c->is_object()) return Bad(cw + ": expected an object", error);
            ChannelMapping m;
            if (!jr::OnlyKeys(*c, {"scale", "offset"}, cw, error) ||
                !jr::Vec3(*c, "scale", cw, m.scale, error) ||
                !jr::Vec3(*c, "offset", cw, m.offset, error))
                return false;
            obj.SetChannel(int(chan), m);
        }
        return true;
    }

    // Directory used to resolve relative file paths; empty for text loaded without a file.
    std::filesystem::path baseDir_;
    // The scene being built; null before Load and after it hands the scene over.
    std::unique_ptr<Scene> scene_;
    // Filled by ReadColour and applied at the end of Load.
    ColourSettings colour_;
};

} // namespace

std::unique_ptr<Scene> LoadSceneText(const std::string& text, const std::filesystem::path& baseDir,
                                     std::string& error) {
    // The section readers tell "absent" from "bad" by whether they set an error.
    error.clear();
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // The library's text names the byte and what it expected, or the number too large to
        // hold (an out-of-range error, not a parse error).
        error = std::string("not valid JSON: ") + e.what();
        return nullptr;
    }
    // A fresh Loader per text, so no scene or colour state carries over from an earlier load.
    Loader loader(baseDir);
    return loader.Load(root, error);
}

// Binary scene files go to their own reader. Anything else is read whole as JSON text with the
// file's directory as the base for relative paths.
std::unique_ptr<Scene> LoadSceneFile(const std::filesystem::path& path, std::string& error) {
    if (IsBinarySceneFile(path)) return LoadBinarySceneFile(path, error);
    // Binary mode hands the bytes to the JSON parser exactly as stored, with no newline
    // translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": cannot open the file";
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    // For a bare file name, parent_path is empty, so relative mesh paths resolve against the
    // current directory.
    auto scene = LoadSceneText(text.str(), path.parent_path(), error);
    // Every failure after opening gets the path as a prefix, e.g. "a.json: camera.fov: must be
    // between 0 and 180 degrees".
    if (!scene) error = path.string() + ": " + error;
    return scene;
}

} // namespace TrelmSDK
