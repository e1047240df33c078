// Binary scene files on the host's side: a scene with every kind of entry saves, loads and saves
// again to the same bytes, keeps what the JSON gave it, and damaged or hostile files are refused
// with a message naming the file and the place.
#include <trelm/core/save_load.h>
#include <trelm/scene/checker_tex.h>
#include <trelm/scene/gradient_tex.h>
#include <trelm/scene/particle_system.h>
#include <trelm/scene/primitives.h>
#include <trelm/scene/scene_file.h>
#include <trelm/scene/tri_mesh.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace TrelmSDK;

namespace {

const std::filesystem::path kScenes = std::filesystem::path(TESSEL_SOURCE_DIR) / "examples/scenes";

std::unique_ptr<Scene> Showcase() {
    std::string error;
    auto scene = LoadSceneFile(kScenes / "showcase.json", error);
    EXPECT_TRUE(scene) << error;
    return scene;
}

void Chunk(ISave& s, uint16_t id, const std::function<void()>& body) {
    s.BeginChunk(id);
    body();
    s.EndChunk();
}

std::string Header() {
    ISave s;
    s.Write("TRELMSCN", 8);
    s.WriteU32(1);
    s.WriteU32(0);
    return s.Bytes();
}

std::string ErrorOf(const std::string& bytes) {
    std::string error;
    auto scene = LoadSceneBytes(bytes, "x.trelm", error);
    EXPECT_FALSE(scene);
    return error;
}

} // namespace

TEST(SceneBinary, EveryKindOfEntrySavesAndLoadsToTheSameState) {
    auto scene = Showcase();
    ASSERT_TRUE(scene);
    std::string error;
    const std::string bytes = SaveSceneBytes(*scene, error);
    ASSERT_FALSE(bytes.empty()) << error;
    auto loaded = LoadSceneBytes(bytes, "showcase.trelm", error);
    ASSERT_TRUE(loaded) << error;

    // Saving what was loaded gives the same bytes: nothing was lost or changed on the way.
    EXPECT_EQ(SaveSceneBytes(*loaded, error), bytes);

    EXPECT_EQ(loaded->settings.width, scene->settings.width);
    EXPECT_EQ(loaded->settings.samplesPerAxis, scene->settings.samplesPerAxis);
    EXPECT_EQ(loaded->camera.cameraToWorld, scene->camera.cameraToWorld);
    ASSERT_EQ(loaded->lights.size(), scene->lights.size());
    EXPECT_EQ(loaded->lights[1].kind, scene->lights[1].kind);
    ASSERT_EQ(loaded->Maps().size(), scene->Maps().size());
    for (size_t i = 0; i < scene->Maps().size(); ++i) {
        EXPECT_EQ(loaded->Maps()[i]->GetName(), scene->Maps()[i]->GetName());
        EXPECT_EQ(loaded->Maps()[i]->ClassID(), scene->Maps()[i]->ClassID());
        for (int s = 0; s < scene->Maps()[i]->NumSubTexmaps(); ++s) {
            Texmap* before = scene->Maps()[i]->GetSubTexmap(s);
            Texmap* after = loaded->Maps()[i]->GetSubTexmap(s);
            ASSERT_EQ(before == nullptr, after == nullptr);
            if (before) {
                EXPECT_EQ(after->GetName(), before->GetName());
            }
        }
    }
    ASSERT_EQ(loaded->Materials().size(), scene->Materials().size());
    for (size_t i = 0; i < scene->Materials().size(); ++i) {
        const Material& a = *scene->Materials()[i];
        const Material& b = *loaded->Materials()[i];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.diffuse, a.diffuse);
        Texmap* map = a.GetSubTexmap(Material::DIFFUSE_SLOT);
        EXPECT_EQ(b.GetSubTexmap(Material::DIFFUSE_SLOT) ? b.GetSubTexmap(0)->GetName() : MSTR(),
                  map ? map->GetName() : MSTR());
    }
    ASSERT_EQ(loaded->Nodes().size(), scene->Nodes().size());
    for (size_t i = 0; i < scene->Nodes().size(); ++i) {
        const INode& a = *scene->Nodes()[i];
        const INode& b = *loaded->Nodes()[i];
        EXPECT_EQ(b.GetName(), a.GetName());
        EXPECT_EQ(b.GetObjectTM(), a.GetObjectTM());
        EXPECT_EQ(b.GetUserPropBuffer(), a.GetUserPropBuffer());
        EXPECT_EQ(b.GetWireColor(), a.GetWireColor());
        ASSERT_TRUE(b.GetObjectRef());
        EXPECT_EQ(b.GetObjectRef()->ClassName(), a.GetObjectRef()->ClassName());
        const Box3 ba = a.GetObjectRef()->Bound(), bb = b.GetObjectRef()->Bound();
        if (a.GetObjectRef()->ClassName() != "Particles") {
            EXPECT_EQ(bb.min, ba.min) << ToUTF8(a.GetName());
            EXPECT_EQ(bb.max, ba.max) << ToUTF8(a.GetName());
        }
        EXPECT_EQ(b.GetObjectRef()->Channels().size(), a.GetObjectRef()->Channels().size());
        EXPECT_EQ(b.GetMtl() ? b.GetMtl()->name : "", a.GetMtl() ? a.GetMtl()->name : "");
    }
}

TEST(SceneBinary, DamagedAndHostileFilesAreRefusedWithFileAndPlace) {
    EXPECT_EQ(ErrorOf("TRELM"),
              "x.trelm: at byte 0: reading 8 bytes, but only 5 remain in the chunk");
    EXPECT_NE(ErrorOf("{\"format\": 1}...").find("not a binary Trelm scene file"),
              std::string::npos);

    // A chunk that claims more than its container holds.
    ISave claims;
    Chunk(claims, 0x0200, [&] { Chunk(claims, 0x0210, [&] { claims.WriteU32(7); }); });
    std::string bytes = Header() + claims.Bytes();
    bytes[16 + 6 + 2] = char(0x40); // the inner chunk's length, low byte
    const std::string claimError = ErrorOf(bytes);
    EXPECT_NE(claimError.find("x.trelm: at byte 24 in chunk 0x0200: chunk 0x0210 claims 64 bytes"),
              std::string::npos)
        << claimError;

    // An object of a class nobody knows.
    ISave unknown;
    Chunk(unknown, 0x0200, [&] {
        Chunk(unknown, 0x0210, [&] {
            Chunk(unknown, 0x0211,
                  [&] { unknown.WriteU32(0xC10), unknown.WriteU32(0xDEAD), unknown.WriteU32(1); });
            Chunk(unknown, 0x0212, [] {});
        });
    });
    EXPECT_NE(
        ErrorOf(Header() + unknown.Bytes()).find("no class (0xDEAD, 0x1) of super class 0xC10"),
        std::string::npos);

    // Two maps that would contain each other through their references, and a count that the
    // chunk cannot hold.
    ISave loop;
    Chunk(loop, 0x0200, [&] {
        for (int other : {1, 0})
            Chunk(loop, 0x0210, [&] {
                Chunk(loop, 0x0211,
                      [&] { loop.WriteU32(0xC10), loop.WriteU32(0x200), loop.WriteU32(0); });
                Chunk(loop, 0x0212, [] {});
                Chunk(loop, 0x0213, [&] { loop.WriteU32(1), loop.WriteI32(other); });
            });
    });
    Chunk(loop, 0x0300, [&] { loop.WriteU32(0); });
    Chunk(loop, 0x7FFF, [] {});
    EXPECT_NE(ErrorOf(Header() + loop.Bytes()).find("is part of a reference loop"),
              std::string::npos);

    ISave huge;
    Chunk(huge, 0x0300, [&] { huge.WriteU32(0x40000000); });
    EXPECT_NE(ErrorOf(Header() + huge.Bytes()).find("a count of 1073741824 items does not fit"),
              std::string::npos);
}

TEST(SceneBinary, EveryTruncationOfASavedSceneIsRefused) {
    auto scene = Showcase();
    ASSERT_TRUE(scene);
    std::string error;
    const std::string bytes = SaveSceneBytes(*scene, error);
    ASSERT_FALSE(bytes.empty());
    for (size_t n = 0; n < bytes.size(); n += 7) {
        EXPECT_FALSE(LoadSceneBytes(bytes.substr(0, n), "t.trelm", error)) << n;
        ASSERT_EQ(error.rfind("t.trelm: at byte ", 0), 0u) << error;
    }
    // Cut where a chunk ends: every chunk reads whole, but the scene is not all there.
    EXPECT_FALSE(LoadSceneBytes(bytes.substr(0, bytes.size() - 6), "t.trelm", error));
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
}

TEST(SceneBinary, LongReferenceChainsAreCheckedWithoutExhaustingTheStack) {
    // Maps that each hold the next: a file may chain as many as it has room for, far deeper
    // than a thread's stack would follow one object at a time. The loop check walks the whole
    // chain before the slots are looked at (a checker has none, so the open chain is refused
    // there).
    const int count = 200000;
    auto chain = [&](bool closeLoop) {
        ISave s;
        Chunk(s, 0x0200, [&] {
            for (int i = 0; i < count; ++i)
                Chunk(s, 0x0210, [&] {
                    Chunk(s, 0x0211, [&] { s.WriteU32(0xC10), s.WriteU32(0x200), s.WriteU32(0); });
                    Chunk(s, 0x0212, [] {});
                    const int next = i + 1 < count ? i + 1 : (closeLoop ? 0 : -1);
                    Chunk(s, 0x0213, [&] { s.WriteU32(1), s.WriteI32(next); });
                });
        });
        Chunk(s, 0x0300, [&] { s.WriteU32(0); });
        Chunk(s, 0x7FFF, [] {});
        return Header() + s.Bytes();
    };
    EXPECT_NE(ErrorOf(chain(false)).find("object 0 (Checker) has 1 references saved but 0 slots"),
              std::string::npos);
    EXPECT_NE(ErrorOf(chain(true)).find("is part of a reference loop"), std::string::npos);
}
