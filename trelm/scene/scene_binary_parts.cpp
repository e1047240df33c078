// Settings, lights, materials and nodes in binary scene files, checked as strictly as the JSON
// description checks them.
#include "scene_binary_parts.h"

#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/particle_system.h>
#include <trelm/scene/primitives.h>
#include <trelm/scene/tri_mesh.h>

#include <cmath>

namespace TrelmSDK {

namespace {

// kNodeChunk sits inside kNodesChunk, and kGeometryChunk inside kNodeChunk.
constexpr uint16_t kSettingsChunk = 0x0100;
constexpr uint16_t kLightsChunk = 0x0110;
constexpr uint16_t kMaterialsChunk = 0x0400;
constexpr uint16_t kNodesChunk = 0x0500;
constexpr uint16_t kNodeChunk = 0x0510;
constexpr uint16_t kGeometryChunk = 0x0520;

void WriteV3(ISave& s, const Point3& p) {
    // Three floats in x, y, z order.
    const float f[3] = {p.x, p.y, p.z};
    s.WriteFloats(f, 3);
}
bool ReadV3(ILoad& l, Point3& p) {
    float f[3];
    if (l.ReadFloats(f, 3) != IO_OK) return false;
    p = Point3(f[0], f[1], f[2]);
    return true;
}
void WriteColour(ISave& s, const Color& c) {
    WriteV3(s, Point3(c.x, c.y, c.z));
}
bool ReadColour(ILoad& l, Color& c) {
    Point3 p;
    if (!ReadV3(l, p)) return false;
    c = Color(p.x, p.y, p.z);
    return true;
}
void WriteMatrix(ISave& s, const Matrix3& m) {
    // Four rows of three floats, 48 bytes in all.
    for (int r = 0; r < 4; ++r) WriteV3(s, m.GetRow(r));
}
bool ReadMatrix(ILoad& l, Matrix3& m) {
    Point3 r[4];
    for (Point3& p : r)
        if (!ReadV3(l, p)) return false;
    // NaN and infinite entries are refused after all four rows are read.
    for (int i = 0; i < 4; ++i)
        for (float v : {r[i].x, r[i].y, r[i].z})
            if (!std::isfinite(v))
                return l.Fail("a matrix holds a value that is not finite"), false;
    m = Matrix3(r[0], r[1], r[2], r[3]);
    return true;
}
bool ReadInt(ILoad& l, int& v) {
    int32_t x;
    if (l.ReadI32(x) != IO_OK) return false;
    v = x;
    return true;
}
bool Bad(ILoad& l, const std::string& what) {
    l.Fail(what);
    return false;
}

// Fields must stay in ReadSettings' order. The flag word packs maps into bit 1 and shadows into
// bit 2, so maps on with shadows off writes 1.
void WriteSettings(ISave& s, const Scene& scene) {
    const RenderSettings& r = scene.settings;
    s.WriteI32(r.width), s.WriteI32(r.height), s.WriteFloat(r.pixelAspect), s.WriteI32(r.type);
    const float region[4] = {r.region.x0, r.region.y0, r.region.x1, r.region.y1};
    s.WriteFloats(region, 4);
    s.WriteI32(r.time), s.WriteI32(r.samplesPerAxis), s.WriteI32(r.maxRayDepth);
    s.WriteI32((r.mapsEnabled ? 1 : 0) | (r.shadows ? 2 : 0));
    WriteColour(s, r.background);
    const ViewCamera& c = scene.camera;
    s.WriteI32(c.perspective ? 1 : 0);
    const float cam[4] = {c.fov, c.orthoWidth, c.clipNear, c.clipFar};
    s.WriteFloats(cam, 4);
    WriteMatrix(s, c.cameraToWorld);
    WriteColour(s, scene.ambient);
    const ColorPipelineManager& cm = GetColorPipelineMgr();
    s.WriteI32(cm.IsColorManagementActive() ? 1 : 0);
    // The rendering space name is written as it stands; ReadSettings refuses one that is not a
    // rendering space.
    s.WriteString(cm.RenderingSpace());
}

// Values go into SceneParts only; the scene and colour manager are not touched until the whole
// load succeeds. Checks run after every field is read.
bool ReadSettings(ILoad& l, SceneParts& p) {
    RenderSettings& r = p.settings;
    int type = 0, flags = 0, persp = 0, cm = 0;
    float region[4], cam[4];
    if (!ReadInt(l, r.width) || !ReadInt(l, r.height) || l.ReadFloat(r.pixelAspect) ||
        !ReadInt(l, type) || l.ReadFloats(region, 4) || l.ReadI32(r.time) ||
        !ReadInt(l, r.samplesPerAxis) || !ReadInt(l, r.maxRayDepth) || !ReadInt(l, flags) ||
        !ReadColour(l, r.background) || !ReadInt(l, persp) || l.ReadFloats(cam, 4) ||
        !ReadMatrix(l, p.camera.cameraToWorld) || !ReadColour(l, p.ambient) || !ReadInt(l, cm) ||
        l.ReadString(p.renderingSpace))
        return false;
    // A 16384 by 1 image is accepted; width 0 or 16385 is refused.
    if (r.width < 1 || r.height < 1 || r.width > 16384 || r.height > 16384)
        return Bad(l, "render width and height must be between 1 and 16384");
    // Written as !(x > 0) so a NaN, for which every comparison is false, is refused too.
    if (!(r.pixelAspect > 0) || !std::isfinite(r.pixelAspect))
        return Bad(l, "pixel aspect must be above 0");
    if (r.samplesPerAxis < 1 || r.samplesPerAxis > 16)
        return Bad(l, "samples must be between 1 and 16");
    if (r.maxRayDepth < 0 || r.maxRayDepth > 64) return Bad(l, "ray depth out of range");
    if (type != RENDTYPE_NORMAL && type != RENDTYPE_REGION && type != RENDTYPE_REGION_CROP)
        return Bad(l, "unknown render type " + std::to_string(type));
    r.type = RenderType(type);
    // Bounds lie in 0 to 1 with the start strictly below the end: (0.25, 0.25, 0.75, 1) passes,
    // while (0.5, 0, 0.5, 1) has no width and is refused.
    if (!(region[0] >= 0 && region[1] >= 0 && region[2] <= 1 && region[3] <= 1 &&
          region[0] < region[2] && region[1] < region[3]))
        return Bad(l, "render region out of range");
    r.region = {region[0], region[1], region[2], region[3]};
    r.mapsEnabled = flags & 1, r.shadows = flags & 2;
    ViewCamera& c = p.camera;
    c.perspective = persp != 0;
    c.fov = cam[0], c.orthoWidth = cam[1], c.clipNear = cam[2], c.clipFar = cam[3];
    // The field of view must lie strictly between 0 and pi, and both fov and orthoWidth are
    // checked whichever projection is chosen.
    if (!(c.fov > 0 && c.fov < float(M_PI)) || !(c.orthoWidth > 0) ||
        !std::isfinite(c.orthoWidth) || !(c.clipNear >= 0 && c.clipFar > c.clipNear))
        return Bad(l, "camera field of view, width or clipping out of range");
    p.colourManagement = cm != 0;
    // A name that canonicalises to empty, or to raw, is refused.
    const std::string canon = ColorPipelineManager::Canonical(p.renderingSpace);
    if (canon.empty() || canon == "raw")
        return Bad(l, "'" + p.renderingSpace + "' is not a rendering space");
    return true;
}

void WriteLights(ISave& s, const Scene& scene) {
    s.WriteU32(uint32_t(scene.lights.size()));
    for (const Light& light : scene.lights) {
        s.WriteI32(light.kind);
        WriteV3(s, light.position), WriteV3(s, light.direction), WriteColour(s, light.color);
        s.WriteFloat(light.intensity);
        s.WriteI32(light.castShadows ? 1 : 0);
    }
}

bool ReadLights(ILoad& l, SceneParts& p) {
    uint32_t n = 0;
    // 48 is the bytes one light takes as WriteLights writes it: 4 for the kind, 36 for three
    // vectors, 4 for intensity and 4 for the shadow flag.
    if (l.ReadCount(n, 48) != IO_OK) return false;
    for (uint32_t i = 0; i < n; ++i) {
        Light light;
        int kind = 0, shadows = 0;
        if (!ReadInt(l, kind) || !ReadV3(l, light.position) || !ReadV3(l, light.direction) ||
            !ReadColour(l, light.color) || l.ReadFloat(light.intensity) || !ReadInt(l, shadows))
            return false;
        if (kind != Light::DIRECTIONAL && kind != Light::POINT)
            return Bad(l, "unknown light type " + std::to_string(kind));
        light.kind = Light::Kind(kind);
        light.castShadows = shadows != 0;
        // A directional light must have a finite non-zero direction and is normalised; a point
        // light's direction is kept as read.
        if (light.kind == Light::DIRECTIONAL) {
            if (!(light.direction.length2() > 0) || !std::isfinite(light.direction.length2()))
                return Bad(l, "a directional light has no direction");
            light.direction.normalize();
        }
        p.lights.push_back(light);
    }
    return true;
}

void WriteMaterials(ISave& s, const Scene& scene, const std::function<int(Texmap*)>& mapId) {
    s.WriteU32(uint32_t(scene.Materials().size()));
    for (const auto& m : scene.Materials()) {
        s.WriteString(m->name);
        WriteColour(s, m->diffuse);
        s.WriteFloat(m->diffuseMapAmount), s.WriteFloat(m->bumpAmount);
        WriteColour(s, m->specular);
        s.WriteFloat(m->glossiness);
        // Map slots are written as object-table IDs, -1 for an empty slot.
        s.WriteI32(mapId(m->GetSubTexmap(Material::DIFFUSE_SLOT)));
        s.WriteI32(mapId(m->GetSubTexmap(Material::BUMP_SLOT)));
    }
}

// Map IDs are kept as numbers and resolved in BuildSceneParts once the objects are linked.
bool ReadMaterials(ILoad& l, SceneParts& p) {
    uint32_t n = 0;
    if (l.ReadCount(n, 48) != IO_OK) return false;
    for (uint32_t i = 0; i < n; ++i) {
        SceneParts::MaterialPart part;
        Material& m = part.material;
        if (l.ReadString(m.name) || !ReadColour(l, m.diffuse) || l.ReadFloat(m.diffuseMapAmount) ||
            l.ReadFloat(m.bumpAmount) || !ReadColour(l, m.specular) || l.ReadFloat(m.glossiness) ||
            !ReadInt(l, part.diffuseMap) || !ReadInt(l, part.bumpMap))
            return false;
        p.materials.push_back(std::move(part));
    }
    return true;
}

void WriteGeometry(ISave& s, Object* obj) {
    // The type name, that type's fields, then the mapping channels, all inside one geometry chunk.
    s.BeginChunk(kGeometryChunk);
    if (auto* plane = dynamic_cast<PlaneObject*>(obj)) {
        s.WriteString("plane"), s.WriteFloat(plane->Width()), s.WriteFloat(plane->Length());
    } else if (auto* sphere = dynamic_cast<SphereObject*>(obj)) {
        s.WriteString("sphere"), s.WriteFloat(sphere->Radius());
    } else if (auto* box = dynamic_cast<BoxObject*>(obj)) {
        s.WriteString("box"), WriteV3(s, box->Size());
    } else if (auto* mesh = dynamic_cast<TriMesh*>(obj)) {
        s.WriteString("mesh");
        // Each list is its count, then three floats per entry; UVs and normals are stored as
        // Point3 as well.
        for (auto* list : {&mesh->positions, &mesh->uvs, &mesh->normals}) {
            s.WriteU32(uint32_t(list->size()));
            for (const Point3& v : *list) WriteV3(s, v);
        }
        s.WriteU32(uint32_t(mesh->triangles.size()));
        for (const TriMesh::Triangle& t : mesh->triangles) {
            // Per corner the vertex, UV and normal index, then the material number: 40 bytes per
            // triangle, the size ReadGeometry gives ReadCount.
            for (int k = 0; k < 3; ++k) s.WriteI32(t.v[k]), s.WriteI32(t.t[k]), s.WriteI32(t.n[k]);
            s.WriteI32(t.mtlNum);
        }
    } else if (auto* ps = dynamic_cast<ParticleSystem*>(obj)) {
        const ParticleSystem::Params& q = ps->GetParams();
        s.WriteString("particles");
        s.WriteI32(q.count), s.WriteI32(q.emitStart), s.WriteI32(q.emitStop), s.WriteI32(q.life);
        const float f[5] = {q.lifeVariation, q.speed, q.spread, q.gravity, q.size};
        s.WriteFloats(f, 5);
        s.WriteU32(q.seed);
    } else {
        s.WriteString("none");
    }
    // A null object writes no channels.
    const auto& channels = obj ? obj->Channels() : std::map<int, ChannelMapping>();
    s.WriteU32(uint32_t(channels.size()));
    for (const auto& [chan, m] : channels)
        s.WriteI32(chan), WriteV3(s, m.scale), WriteV3(s, m.offset);
    s.EndChunk();
}

bool ReadGeometry(ILoad& l, std::shared_ptr<Object>& out) {
    std::string type;
    if (l.ReadString(type) != IO_OK) return false;
    if (type == "plane") {
        float w, len;
        if (l.ReadFloat(w) || l.ReadFloat(len)) return false;
        // A finite product refuses infinite sizes and sizes whose product overflows a float.
        if (!(w > 0 && len > 0) || !std::isfinite(w * len))
            return Bad(l, "plane size out of range");
        out = std::make_shared<PlaneObject>(w, len);
    } else if (type == "sphere") {
        float r;
        if (l.ReadFloat(r) != IO_OK) return false;
        if (!(r > 0) || !std::isfinite(r)) return Bad(l, "sphere radius out of range");
        out = std::make_shared<SphereObject>(r);
    } else if (type == "box") {
        Point3 size;
        if (!ReadV3(l, size)) return false;
        if (!(size.x > 0 && size.y > 0 && size.z > 0) || !std::isfinite(size.x * size.y * size.z))
            return Bad(l, "box size out of range");
        out = std::make_shared<BoxObject>(size);
    } else if (type == "mesh") {
        auto mesh = std::make_shared<TriMesh>();
        for (auto* list : {&mesh->positions, &mesh->uvs, &mesh->normals}) {
            uint32_t n = 0;
            if (l.ReadCount(n, 12) != IO_OK) return false;
            list->resize(n);
            for (Point3& v : *list)
                if (!ReadV3(l, v)) return false;
        }
        uint32_t n = 0;
        // 40 bytes per triangle, as WriteGeometry writes it.
        if (l.ReadCount(n, 40) != IO_OK) return false;
        mesh->triangles.resize(n);
        for (TriMesh::Triangle& t : mesh->triangles) {
            for (int k = 0; k < 3; ++k)
                if (!ReadInt(l, t.v[k]) || !ReadInt(l, t.t[k]) || !ReadInt(l, t.n[k])) return false;
            if (!ReadInt(l, t.mtlNum)) return false;
            // Vertex indices must name a position; UV and normal indices may also be -1 for none.
            // With 4 positions, v = 4 is refused and t = -1 passes.
            for (int k = 0; k < 3; ++k)
                if (t.v[k] < 0 || size_t(t.v[k]) >= mesh->positions.size() || t.t[k] < -1 ||
                    t.t[k] >= int(mesh->uvs.size()) || t.n[k] < -1 ||
                    t.n[k] >= int(mesh->normals.size()))
                    return Bad(l, "a triangle refers to a vertex the mesh does not have");
        }
        std::string why;
        // Build makes its own further checks and explains a refusal in why.
        if (!mesh->Build(why)) return Bad(l, "mesh: " + why);
        out = std::move(mesh);
    } else if (type == "particles") {
        ParticleSystem::Params q;
        float f[5];
        if (!ReadInt(l, q.count) || l.ReadI32(q.emitStart) || l.ReadI32(q.emitStop) ||
            l.ReadI32(q.life) || l.ReadFloats(f, 5) || l.ReadU32(q.seed))
            return false;
        q.lifeVariation = f[0], q.speed = f[1], q.spread = f[2], q.gravity = f[3], q.size = f[4];
        // count must lie in 0 to 1000000, life above 0, emitStop at least emitStart, size above 0
        // and lifeVariation in [0, 1); a NaN or infinity in speed, spread, gravity or size makes
        // the sum non-finite.
        if (q.count < 0 || q.count > 1000000 || !(q.life > 0) || !(q.emitStop >= q.emitStart) ||
            !(q.size > 0) || !(q.lifeVariation >= 0 && q.lifeVariation < 1) ||
            !std::isfinite(q.speed + q.spread + q.gravity + q.size))
            return Bad(l, "particle settings out of range");
        out = std::make_shared<ParticleSystem>(q);
    } else {
        return Bad(l, "unknown geometry '" + type + "'");
    }
    uint32_t n = 0;
    // 28 bytes per channel: 4 for its number and 12 for each of two vectors.
    if (l.ReadCount(n, 28) != IO_OK) return false;
    for (uint32_t i = 0; i < n; ++i) {
        int chan = 0;
        ChannelMapping m;
        if (!ReadInt(l, chan) || !ReadV3(l, m.scale) || !ReadV3(l, m.offset)) return false;
        // Channels outside 0 to 99 are refused.
        if (chan < 0 || chan > 99) return Bad(l, "mapping channel out of range");
        if (out) out->SetChannel(chan, m);
    }
    return true;
}

void WriteNodes(ISave& s, const Scene& scene) {
    // The count precedes the node chunks; ReadNodes compares it with the node chunks it finds.
    s.WriteU32(uint32_t(scene.Nodes().size()));
    for (const auto& n : scene.Nodes()) {
        s.BeginChunk(kNodeChunk);
        s.WriteWString(n->GetName());
        s.WriteI32(n->GetRenderID()), s.WriteI32(n->GetGBufID()), s.WriteU32(n->GetWireColor());
        s.WriteWString(n->GetUserPropBuffer());
        s.WriteI32(n->Renderable() ? 1 : 0);
        WriteMatrix(s, n->GetObjectTM());
        int mtl = -1;
        // The node's material is written as its index in the scene's material list, or -1 when it
        // has none or one the list lacks.
        for (size_t i = 0; i < scene.Materials().size(); ++i)
            if (scene.Materials()[i].get() == n->GetMtl()) mtl = int(i);
        s.WriteI32(mtl);
        WriteGeometry(s, n->GetObjectRef());
        s.EndChunk();
    }
}

bool ReadNodes(ILoad& l, SceneParts& p) {
    uint32_t n = 0;
    if (l.ReadCount(n, 6) != IO_OK) return false;
    IOResult res;
    while ((res = l.OpenChunk()) == IO_OK) {
        if (l.CurChunkID() == kNodeChunk) {
            SceneParts::NodePart node;
            int renderable = 1;
            if (l.ReadWString(node.name) || !ReadInt(l, node.renderID) ||
                !ReadInt(l, node.gbufID) || l.ReadU32(node.wire) || l.ReadWString(node.userProps) ||
                !ReadInt(l, renderable) || !ReadMatrix(l, node.tm) || !ReadInt(l, node.material))
                return false;
            node.renderable = renderable != 0;
            bool geometry = false;
            // Only geometry sub-chunks are read; others are skipped, and exactly one geometry is
            // required.
            while ((res = l.OpenChunk()) == IO_OK) {
                if (l.CurChunkID() == kGeometryChunk) {
                    if (geometry || !ReadGeometry(l, node.object))
                        return geometry ? Bad(l, "two geometries") : false;
                    geometry = true;
                }
                if (l.CloseChunk() != IO_OK) return false;
            }
            if (res == IO_ERROR) return false;
            if (!geometry) return Bad(l, "a node has no geometry");
            p.nodes.push_back(std::move(node));
        }
        if (l.CloseChunk() != IO_OK) return false;
    }
    if (res == IO_ERROR) return false;
    // A count that does not match the node chunks read is refused.
    if (p.nodes.size() != n) return Bad(l, "the node count does not match the nodes");
    return true;
}

} // namespace

// Node material indices and material map IDs are only resolved in BuildSceneParts, so the reader
// does not depend on this chunk order.
void WriteSceneParts(ISave& isave, const Scene& scene, const std::function<int(Texmap*)>& mapId) {
    isave.BeginChunk(kSettingsChunk);
    WriteSettings(isave, scene);
    isave.EndChunk();
    isave.BeginChunk(kLightsChunk);
    WriteLights(isave, scene);
    isave.EndChunk();
    isave.BeginChunk(kMaterialsChunk);
    WriteMaterials(isave, scene, mapId);
    isave.EndChunk();
    isave.BeginChunk(kNodesChunk);
    WriteNodes(isave, scene);
    isave.EndChunk();
}

bool ReadScenePart(ILoad& iload, uint16_t id, SceneParts& parts) {
    switch (id) {
    case kSettingsChunk:
        return ReadSettings(iload, parts);
    case kLightsChunk:
        return ReadLights(iload, parts);
    case kMaterialsChunk:
        return ReadMaterials(iload, parts);
    case kNodesChunk:
        return ReadNodes(iload, parts);
    default:
        // Unknown IDs succeed, so ReadScene skips chunks it does not know.
        return true;
    }
}

// Materials are created in file order so the nodes' saved material indices match positions in
// Materials(); ReadScene hands this function a new Scene. Every map ID the file names must resolve
// through map.
bool BuildSceneParts(ILoad& iload, SceneParts& parts, Scene& scene,
                     const std::function<Texmap*(int)>& map) {
    scene.settings = parts.settings;
    scene.camera = parts.camera;
    scene.ambient = parts.ambient;
    scene.lights = parts.lights;
    for (const auto& part : parts.materials) {
        if (scene.FindMaterial(part.material.name))
            return Bad(iload, "two materials are named '" + part.material.name + "'");
        Texmap* diffuse = part.diffuseMap >= 0 ? map(part.diffuseMap) : nullptr;
        Texmap* bump = part.bumpMap >= 0 ? map(part.bumpMap) : nullptr;
        if ((part.diffuseMap >= 0 && !diffuse) || (part.bumpMap >= 0 && !bump))
            return Bad(iload, "material '" + part.material.name + "' uses a map the scene lacks");
        Material* m = scene.CreateMaterial(part.material.name);
        *m = part.material;
        // Set after the copy, so the slots hold the resolved maps.
        m->SetSubTexmap(Material::DIFFUSE_SLOT, diffuse);
        m->SetSubTexmap(Material::BUMP_SLOT, bump);
    }
    for (auto& part : parts.nodes) {
        // -1 means no material.
        if (part.material < -1 || part.material >= int(scene.Materials().size()))
            return Bad(iload, "node '" + ToUTF8(part.name) + "' uses a material the file lacks");
        INode* node = scene.CreateNode(part.name);
        // Replaces the render ID CreateNode gave from the node's position; the handle stays the
        // scene's own.
        node->SetRenderID(part.renderID);
        node->SetGBufID(part.gbufID);
        node->SetWireColor(part.wire);
        node->SetUserPropBuffer(part.userProps);
        node->SetRenderable(part.renderable);
        node->SetObjectTM(part.tm);
        node->SetObjectRef(part.object);
        node->SetMtl(part.material >= 0 ? scene.Materials()[size_t(part.material)].get() : nullptr);
    }
    return true;
}

void ApplySceneColour(const SceneParts& parts) {
    // Global colour state; ReadScene calls this only once a load has succeeded.
    ColorPipelineManager& cm = GetColorPipelineMgr();
    cm.SetColorManagementActive(parts.colourManagement);
    cm.SetRenderingSpace(parts.renderingSpace);
}

} // namespace TrelmSDK
