// Binary scene files: the scene's settings, lights, materials and nodes, and every object its maps
// reference (parameter blocks, controllers, plug-in maps), each saved by its class and linked
// again through the reference system on load.
#include <trelm/core/class_directory.h>
#include <trelm/core/save_load.h>
#include <trelm/core/sdk_errors.h>
#include <trelm/params/iparam_block2.h>
#include <trelm/scene/bitmap_tex.h>
#include <trelm/scene/checker_tex.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/gradient_tex.h>
#include <trelm/scene/output_selector_tex.h>
#include <trelm/scene/particle_system.h>
#include <trelm/scene/primitives.h>
#include <trelm/scene/scene_file.h>
#include <trelm/scene/tri_mesh.h>

#include "scene_binary_parts.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <unistd.h>
#include <unordered_map>

namespace TrelmSDK {

namespace {

// kClassChunk, kDataChunk and kRefsChunk sit inside each kObjectChunk, and those sit inside
// kObjectsChunk; ReadScene tests these top-level IDs before handing any other ID to ReadScenePart,
// so they must stay distinct from the part IDs.
constexpr uint16_t kObjectsChunk = 0x0200;
constexpr uint16_t kObjectChunk = 0x0210;
constexpr uint16_t kClassChunk = 0x0211;
constexpr uint16_t kDataChunk = 0x0212;
constexpr uint16_t kRefsChunk = 0x0213;
constexpr uint16_t kSceneMapsChunk = 0x0300;
// Written last: a file cut at a chunk boundary would otherwise read as a smaller whole scene.
constexpr uint16_t kEndChunk = 0x7FFF;

// The host's own map classes, which scene files make without a class descriptor.
ReferenceTarget* MakeHostMap(const Class_ID& cid) {
    // A temporary of each class is built only to read its Class_ID; an ID that matches none gives
    // null, and Create reports the failure.
    if (cid == CheckerTex().ClassID()) return new CheckerTex();
    if (cid == GradientTex().ClassID()) return new GradientTex();
    if (cid == Class_ID(0x240, 0)) return new BitmapTex();
    if (cid == MULTIOUTPUT_SELECTOR_CLASS_ID) return new OutputSelectorTex();
    return nullptr;
}

bool IsHostMapClass(SClass_ID sclass, const Class_ID& cid) {
    return sclass == TEXMAP_CLASS_ID &&
           (cid == Class_ID(0x200, 0) || cid == Class_ID(0x240, 0) || cid == Class_ID(0x270, 0) ||
            cid == MULTIOUTPUT_SELECTOR_CLASS_ID);
}

// WriteObjects refuses any object that fails this test, so every saved class is one ReadObject can
// make again: parameter blocks through LoadParameterBlock2, host maps through MakeHostMap, the
// rest through the class directory.
bool CanCreate(SClass_ID sclass, const Class_ID& cid) {
    return sclass == PARAMETER_BLOCK2_CLASS_ID || IsHostMapClass(sclass, cid) ||
           GetClassDirectory().FindClass(sclass, cid) != nullptr;
}

MSTR ClassNameOf(ReferenceTarget* t) {
    MSTR name;
    t->GetClassName(name, false);
    return name;
}

// The objects of one save: every scene map and everything reachable from them through
// references (or through the substitutes their makers name for the save), numbered in the order
// they were first reached.
class ObjectTable {
public:
    explicit ObjectTable(ISave& isave) : isave_(isave) {}
    // A substitute that gained no strong dependent during the save is deleted with the table.
    ~ObjectTable() {
        // Substitutes exist only for this save.
        for (ReferenceTarget* t : substitutes_)
            if (!t->IsDeleted() && t->NumStrongDependents() == 0) t->DeleteMe();
    }

    // Numbers objects depth first: an object takes its ID before its references are added, and an
    // object met again returns its first ID, so shared objects are saved once. A map A referring
    // to block B and controller C, with B also referring to C, gives A=0, B=1, C=2, A's refs {1,
    // 2} and B's refs {2}. A null slot gives -1.
    int Add(ReferenceTarget* t) {
        if (!t) return -1;
        if (auto it = ids_.find(t); it != ids_.end()) return it->second;
        const int id = int(objects_.size());
        ids_[t] = id;
        objects_.push_back(t);
        // The entry is reserved now because the recursive Add calls below append their own
        // entries; it is filled at the end by index, since a reference into refs_ would not
        // survive those appends.
        refs_.emplace_back();
        // A negative NumRefs is treated as zero slots.
        std::vector<ReferenceTarget*> slots(size_t(std::max(t->NumRefs(), 0)));
        for (size_t i = 0; i < slots.size(); ++i) slots[i] = t->GetReference(int(i));
        // An object that holds weak references saves every slot as empty.
        if (!t->HoldsWeakReferences()) {
            // The substitute list lives in the shared ISave, so it is cleared before and after
            // each object's SpecifySaveReferences to keep one object's substitutes out of
            // another's slots.
            isave_.ClearSubstitutes();
            t->SpecifySaveReferences(&isave_);
            for (auto [slot, sub] : isave_.Substitutes()) {
                // Substitutes for slot numbers the object does not have are ignored.
                if (slot < 0 || size_t(slot) >= slots.size()) continue;
                slots[size_t(slot)] = sub;
                // Only a substitute nothing else holds strongly is recorded for deletion when the
                // table dies.
                if (sub && sub->NumStrongDependents() == 0) substitutes_.insert(sub);
            }
            isave_.ClearSubstitutes();
        } else {
            std::fill(slots.begin(), slots.end(), nullptr);
        }
        std::vector<int> ids;
        for (ReferenceTarget* s : slots) ids.push_back(Add(s));
        refs_[size_t(id)] = std::move(ids);
        return id;
    }
    int Find(ReferenceTarget* t) const {
        auto it = ids_.find(t);
        return it == ids_.end() ? -1 : it->second;
    }
    const std::vector<ReferenceTarget*>& Objects() const { return objects_; }
    const std::vector<int>& Refs(size_t i) const { return refs_[i]; }

private:
    ISave& isave_;
    std::unordered_map<ReferenceTarget*, int> ids_;
    std::vector<ReferenceTarget*> objects_;
    std::vector<std::vector<int>> refs_;
    std::set<ReferenceTarget*> substitutes_;
};

// The table is built and the ID lookup installed before any object saves, so each Save can write
// the IDs of the objects it refers to; every class is checked before the first chunk is written.
bool WriteObjects(ISave& isave, const Scene& scene, std::string& error) {
    ObjectTable table(isave);
    // Scene maps are added first, so the first scene map is object 0.
    for (const auto& map : scene.Maps()) table.Add(map.get());
    // Materials may use a map the scene does not list (one output of a multi-output map).
    for (const auto& m : scene.Materials())
        for (int i = 0; i < m->NumSubTexmaps(); ++i) table.Add(m->GetSubTexmap(i));
    // Targets outside the table, and null, map to -1.
    isave.SetRefIDLookup([&table](ReferenceTarget* t) { return t ? table.Find(t) : -1; });

    for (ReferenceTarget* t : table.Objects())
        if (!CanCreate(t->SuperClassID(), t->ClassID())) {
            error = "an object of class '" + ToUTF8(ClassNameOf(t)) +
                    "' cannot be saved: the host has no class to make it again";
            return false;
        }

    isave.BeginChunk(kObjectsChunk);
    for (size_t i = 0; i < table.Objects().size(); ++i) {
        ReferenceTarget* t = table.Objects()[i];
        isave.BeginChunk(kObjectChunk);
        isave.BeginChunk(kClassChunk);
        // Super class, then the two Class_ID parts, in the order ReadObject reads them.
        isave.WriteU32(uint32_t(t->SuperClassID()));
        isave.WriteU32(uint32_t(t->ClassID().PartA()));
        isave.WriteU32(uint32_t(t->ClassID().PartB()));
        isave.EndChunk();
        isave.BeginChunk(kDataChunk);
        const IOResult res = t->Save(&isave);
        // The data chunk is closed before the result is checked, so chunk nesting stays balanced.
        isave.EndChunk();
        if (res != IO_OK) {
            error = "the object of class '" + ToUTF8(ClassNameOf(t)) + "' failed to save";
            return false;
        }
        isave.BeginChunk(kRefsChunk);
        const std::vector<int>& refs = table.Refs(i);
        // The slot count, then one ID per slot with -1 for an empty slot; ObjectLoader::Link fills
        // the slots from these.
        isave.WriteU32(uint32_t(refs.size()));
        for (int r : refs) isave.WriteI32(r);
        isave.EndChunk();
        isave.EndChunk();
    }
    isave.EndChunk();

    isave.BeginChunk(kSceneMapsChunk);
    isave.WriteU32(uint32_t(scene.Maps().size()));
    // Every scene map was added at the start, so each one has its table ID here.
    for (const auto& map : scene.Maps()) isave.WriteI32(table.Find(map.get()));
    isave.EndChunk();

    // The parts follow the object section and name maps by the same table IDs.
    WriteSceneParts(isave, scene, [&table](Texmap* m) { return m ? table.Find(m) : -1; });
    isave.BeginChunk(kEndChunk);
    isave.EndChunk();
    // False when a chunk was opened and never closed.
    return isave.AllChunksClosed();
}

// Loading: objects are kept from deleting themselves (hold locks) until the file is linked and
// its post-load work has run; a failed load deletes them all.
class ObjectLoader {
public:
    explicit ObjectLoader(ILoad& iload) : iload_(iload) {
        // The lookup only sees objects adopted so far, and gives null for an ID outside them.
        iload_.SetObjectLookup([this](int id) -> ReferenceTarget* {
            return id >= 0 && size_t(id) < objects_.size() ? objects_[size_t(id)] : nullptr;
        });
    }
    ~ObjectLoader() {
        // Without Keep, a failed load deletes every object it made; each object was locked once in
        // Adopt and is unlocked once here in either case.
        if (!kept_)
            for (ReferenceTarget* t : objects_) t->DeleteMe();
        for (ReferenceTarget* t : objects_) t->HoldUnlock();
    }

    // Each kObjectChunk adopts exactly one object or fails, so an object's index in objects_
    // equals the ID ObjectTable gave it; other chunk IDs are skipped. Reading ends well only at
    // IO_END.
    bool ReadObjects() {
        IOResult res;
        while ((res = iload_.OpenChunk()) == IO_OK) {
            if (iload_.CurChunkID() == kObjectChunk && !ReadObject()) return false;
            if (iload_.CloseChunk() != IO_OK) return false;
        }
        return res == IO_END;
    }

    // Links every saved reference; false (the reader's error set) for a link the host refuses.
    bool Link() {
        // IDs are range-checked first so Acyclic and the linking loop can index objects_ directly;
        // -1 is an empty slot.
        for (size_t i = 0; i < objects_.size(); ++i)
            for (int r : refs_[i])
                if (r < -1 || r >= int(objects_.size()))
                    return Fail(i, "refers to object " + std::to_string(r) + ", which the file " +
                                       "does not hold");
        // Loops are refused before any reference is linked.
        if (!Acyclic()) return false;
        for (size_t i = 0; i < objects_.size(); ++i) {
            ReferenceTarget* maker = objects_[i];
            const std::vector<int>& refs = refs_[i];
            // Fewer saved references than slots is accepted; the remaining slots are left as they
            // are.
            if (int(refs.size()) > maker->NumRefs())
                return Fail(i, "has " + std::to_string(refs.size()) + " references saved but " +
                                   std::to_string(maker->NumRefs()) + " slots");
            auto* block = dynamic_cast<IParamBlock2*>(maker);
            for (size_t s = 0; s < refs.size(); ++s) {
                if (refs[s] < 0) continue;
                ReferenceTarget* target = objects_[size_t(refs[s])];
                if (block && !block->CanHoldReference(int(s), target))
                    return Fail(i,
                                "holds an object of the wrong kind in slot " + std::to_string(s));
                // Both the result and a read-back are checked, since a maker could report success
                // yet hold another target in the slot.
                if (maker->ReplaceReference(int(s), target) != REF_SUCCEED ||
                    maker->GetReference(int(s)) != target)
                    return Fail(i, "does not accept its object in slot " + std::to_string(s));
                // A parameter block with no owner is owned by the first maker, in ID order, that
                // links it.
                if (auto* b = dynamic_cast<IParamBlock2*>(target); b && !b->GetOwner())
                    b->SetOwner(maker);
            }
        }
        // Backpatches run only once every reference is in place.
        iload_.RunBackpatches();
        return true;
    }

    ReferenceTarget* Object(int id) const {
        return id >= 0 && size_t(id) < objects_.size() ? objects_[size_t(id)] : nullptr;
    }
    // Once the scene holds what it needs: objects nothing refers to are deleted.
    void Keep() {
        // With kept_ set the destructor only unlocks; objects left without strong dependents, such
        // as ones nothing linked, are deleted here.
        kept_ = true;
        for (ReferenceTarget* t : objects_)
            if (!t->IsDeleted() && t->NumStrongDependents() == 0) t->DeleteMe();
    }

private:
    bool Fail(size_t i, const std::string& what) {
        // i is an index into objects_, used as the object's number in the message.
        iload_.Fail("object " + std::to_string(i) + " (" + ToUTF8(ClassNameOf(objects_[i])) + ") " +
                    what);
        return false;
    }

    // Sub-chunks may come in any order except that data must follow class; the refs chunk may come
    // before or after the data, and unknown sub-chunks are skipped.
    bool ReadObject() {
        uint32_t sclass = 0, a = 0, b = 0;
        bool haveClass = false;
        ReferenceTarget* object = nullptr;
        std::vector<int> refs;
        IOResult res;
        while ((res = iload_.OpenChunk()) == IO_OK) {
            switch (iload_.CurChunkID()) {
            case kClassChunk:
                if (iload_.ReadU32(sclass) || iload_.ReadU32(a) || iload_.ReadU32(b)) return false;
                haveClass = true;
                break;
            case kDataChunk:
                if (!haveClass || object) {
                    iload_.Fail("an object's data comes without its class, or twice");
                    return false;
                }
                if (sclass == PARAMETER_BLOCK2_CLASS_ID) {
                    // A parameter block is made and loaded in one call instead of through Create.
                    object = LoadParameterBlock2(&iload_);
                    if (!object) return false;
                    // Adopted at once, so a later failure still deletes it in the destructor.
                    Adopt(object);
                } else {
                    object = Create(sclass, Class_ID(a, b));
                    if (!object) return false;
                    Adopt(object);
                    if (object->Load(&iload_) != IO_OK) {
                        // A more specific message set by the object's own Load is kept.
                        if (!iload_.Failed()) iload_.Fail("the object did not load");
                        return false;
                    }
                }
                break;
            case kRefsChunk: {
                uint32_t n = 0;
                // ReadCount is told each entry takes 4 bytes, one i32.
                if (iload_.ReadCount(n, 4) != IO_OK) return false;
                refs.resize(n);
                for (int& r : refs) {
                    int32_t v = -1;
                    if (iload_.ReadI32(v) != IO_OK) return false;
                    r = v;
                }
                break;
            }
            default:
                break;
            }
            if (iload_.CloseChunk() != IO_OK) return false;
        }
        if (res == IO_ERROR) return false;
        if (!object) {
            iload_.Fail("an object has no data");
            return false;
        }
        // Pushed only on success, which keeps refs_ aligned with objects_ in a completed read.
        refs_.push_back(std::move(refs));
        return true;
    }

    ReferenceTarget* Create(SClass_ID sclass, const Class_ID& cid) {
        ReferenceTarget* t = nullptr;
        if (IsHostMapClass(sclass, cid)) {
            t = MakeHostMap(cid);
        } else if (ClassDesc* cd = GetClassDirectory().FindClass(sclass, cid)) {
            // A created Animatable that is no ReferenceTarget cannot hold references, so it is
            // deleted and the class counts as unknown.
            Animatable* a = cd->Create(true);
            t = dynamic_cast<ReferenceTarget*>(a);
            if (a && !t) a->DeleteThis();
        }
        if (!t) {
            char text[96];
            // snprintf truncates the message to fit the 96-byte buffer.
            std::snprintf(text, sizeof text, "no class (0x%X, 0x%X) of super class 0x%X is known",
                          unsigned(cid.PartA()), unsigned(cid.PartB()), unsigned(sclass));
            iload_.Fail(text);
        }
        return t;
    }

    void Adopt(ReferenceTarget* t) {
        t->HoldLock();
        objects_.push_back(t);
    }

    // References may not form a loop (an object that contains itself would never finish
    // evaluating). The walk keeps its own stack: a file may chain as many objects as it holds.
    bool Acyclic() {
        // Iterative depth-first colouring. For refs 0→1, 1→2 and 2→0, object 2 finds 0 still on
        // the path and the loop is reported on object 2; a target reached twice without a loop, as
        // in 0→2 and 1→2, is already done and accepted.
        std::vector<int> state(objects_.size(), 0);  // 0 new, 1 on the path, 2 done
        std::vector<std::pair<size_t, size_t>> path; // object, next reference to follow
        for (size_t root = 0; root < objects_.size(); ++root) {
            if (state[root] != 0) continue;
            state[root] = 1;
            path.emplace_back(root, 0);
            while (!path.empty()) {
                // i and next bind into path.back() and are last used before the emplace_back
                // below, which may reallocate path.
                auto& [i, next] = path.back();
                if (next == refs_[i].size()) {
                    state[i] = 2;
                    path.pop_back();
                    continue;
                }
                const int r = refs_[i][next++];
                if (r < 0 || state[size_t(r)] == 2) continue;
                if (state[size_t(r)] == 1) return Fail(i, "is part of a reference loop");
                state[size_t(r)] = 1;
                path.emplace_back(size_t(r), 0);
            }
        }
        return true;
    }

    ILoad& iload_;
    std::vector<ReferenceTarget*> objects_;
    std::vector<std::vector<int>> refs_;
    bool kept_ = false;
};

bool ContainsItself(Texmap* root) {
    std::set<Texmap*> onPath;
    // Walks sub-texmaps rather than references; a map is on the path only while its children are
    // visited, so a sub-map shared by two parents is no loop, and depth beyond 10000 counts as
    // containing itself to bound the recursion.
    std::function<bool(Texmap*, int)> visit = [&](Texmap* m, int depth) {
        if (!onPath.insert(m).second || depth > 10000) return true;
        for (int s = 0; s < m->NumSubTexmaps(); ++s)
            if (Texmap* sub = m->GetSubTexmap(s); sub && visit(sub, depth + 1)) return true;
        onPath.erase(m);
        return false;
    };
    return visit(root, 0);
}

std::unique_ptr<Scene> ReadScene(ILoad& iload, std::string& error) {
    // The magic is compared without the literal's terminating NUL, matching what SaveSceneBytes
    // writes.
    char magic[sizeof kSceneFileMagic - 1];
    uint32_t format = 0, release = 0;
    if (iload.ReadHeader(magic, sizeof magic) != IO_OK ||
        std::string(magic, sizeof magic) != kSceneFileMagic) {
        iload.Fail("not a binary Trelm scene file");
        error = iload.ErrorText();
        return nullptr;
    }
    if (iload.ReadU32(format) || iload.ReadU32(release)) {
        error = iload.ErrorText();
        return nullptr;
    }
    if (format != kSceneFileFormat) {
        iload.Fail("scene file format " + std::to_string(format) + " is not supported");
        error = iload.ErrorText();
        return nullptr;
    }
    // The release number written by the saver becomes the file version the objects load against.
    iload.SetFileVersion(int(release));

    // The scene is declared after the objects so that, on failure, it lets go of its maps before
    // the loader deletes them.
    ObjectLoader objects(iload);
    auto scene = std::make_unique<Scene>();
    SceneParts parts;
    std::vector<int> sceneMaps;
    bool haveObjects = false, haveMaps = false, haveEnd = false;
    IOResult res;
    // Reading stops after the end chunk is closed, so bytes after it are ignored.
    while (!haveEnd && (res = iload.OpenChunk()) == IO_OK) {
        const uint16_t id = iload.CurChunkID();
        if (id == kEndChunk) {
            haveEnd = true;
        } else if (id == kObjectsChunk) {
            if (haveObjects || !objects.ReadObjects()) break;
            haveObjects = true;
        } else if (id == kSceneMapsChunk) {
            uint32_t n = 0;
            if (iload.ReadCount(n, 4) != IO_OK) break;
            sceneMaps.resize(n);
            for (int& m : sceneMaps) {
                int32_t v = -1;
                // The read's result is not checked here; iload.Failed() is tested after the loop.
                iload.ReadI32(v); // a failure stops the loop below through Failed()
                m = v;
            }
            if (iload.Failed()) break;
            haveMaps = true;
        } else if (!ReadScenePart(iload, id, parts)) {
            break;
        }
        if (iload.CloseChunk() != IO_OK) break;
    }
    // Each check sets a message only if none is set, so the first failure's text is the one
    // returned.
    if (!iload.Failed() && !haveEnd) iload.Fail("the file ends before its end mark (cut short)");
    if (!iload.Failed() && (!haveObjects || !haveMaps))
        iload.Fail("the file lacks its objects or its list of maps");
    if (iload.Failed()) {
        error = iload.ErrorText();
        return nullptr;
    }

    // Linking waits for the whole file, since a reference may name an object saved later.
    if (!objects.Link()) {
        error = iload.ErrorText();
        return nullptr;
    }
    std::set<int> seen;
    for (int id : sceneMaps) {
        auto* map = dynamic_cast<Texmap*>(objects.Object(id));
        // Each entry must be a map and appear once; the shared_ptr hands the map back through
        // DeleteMe when the scene lets it go.
        if (!map || !seen.insert(id).second) {
            iload.Fail("the list of maps names object " + std::to_string(id) +
                       ", which is no map or is listed twice");
            error = iload.ErrorText();
            return nullptr;
        }
        scene->AddMap(std::shared_ptr<Texmap>(map, [](Texmap* m) { m->DeleteMe(); }));
    }
    // Checked after linking, since sub-texmaps are only reachable once references are in place.
    for (const auto& map : scene->Maps())
        if (ContainsItself(map.get())) {
            iload.Fail("map '" + ToUTF8(map->GetName()) + "' would contain itself");
            error = iload.ErrorText();
            return nullptr;
        }
    if (!BuildSceneParts(iload, parts, *scene, [&](int id) -> Texmap* {
            // A scene map, or a map something else keeps alive.
            auto* m = dynamic_cast<Texmap*>(objects.Object(id));
            // A map outside the scene list is accepted only if a strong dependent keeps it alive.
            return m && (seen.count(id) || m->NumStrongDependents() > 0) ? m : nullptr;
        })) {
        error = iload.ErrorText();
        return nullptr;
    }
    // Post-load callbacks run after the scene is built and linked, and each is deleted after its
    // run.
    for (PostLoadCallback* cb : iload.TakePostLoadCallbacks()) {
        cb->proc(&iload);
        delete cb;
    }
    objects.Keep();
    // The global colour settings change only once nothing else can fail, so a failed load leaves
    // them as they were.
    ApplySceneColour(parts);
    return scene;
}

} // namespace

bool IsBinarySceneFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[sizeof kSceneFileMagic - 1] = {};
    // A missing or shorter file fails the read and gives false.
    return in.read(magic, sizeof magic) && std::string(magic, sizeof magic) == kSceneFileMagic;
}

std::string SaveSceneBytes(const Scene& scene, std::string& error, int savingVersion) {
    error.clear();
    ISave isave(savingVersion);
    // Magic without its NUL, the format, then the saving release, as ReadScene reads them.
    isave.Write(kSceneFileMagic, sizeof kSceneFileMagic - 1);
    isave.WriteU32(kSceneFileFormat);
    isave.WriteU32(uint32_t(savingVersion));
    // An empty result means failure, since any written scene holds at least its header.
    if (!WriteObjects(isave, scene, error)) return {};
    return isave.Bytes();
}

bool SaveScene(const Scene& scene, const std::filesystem::path& path, std::string& error,
               int savingVersion) {
    std::string bytes = SaveSceneBytes(scene, error, savingVersion);
    if (bytes.empty()) {
        error = path.string() + ": " + error;
        return false;
    }
    // Written beside the target and renamed over it, so a failed save leaves the old file.
    std::filesystem::path temp = path;
    // The process ID keeps two processes saving the same path from sharing a temporary file.
    temp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Flushed before the state is tested, so an error writing the buffered bytes is caught
        // here.
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            error = path.string() + ": cannot write the file";
            return false;
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing target file.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        error = path.string() + ": cannot replace the file (" + ec.message() + ")";
        return false;
    }
    return true;
}

std::unique_ptr<Scene> LoadSceneBytes(std::string bytes, const std::string& fileName,
                                      std::string& error) {
    error.clear();
    ILoad iload(std::move(bytes), fileName);
    return ReadScene(iload, error);
}

std::unique_ptr<Scene> LoadBinarySceneFile(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": cannot open the file";
        return nullptr;
    }
    std::stringstream data;
    // The whole file is read into memory before parsing.
    data << in.rdbuf();
    return LoadSceneBytes(data.str(), path.string(), error);
}

} // namespace TrelmSDK
