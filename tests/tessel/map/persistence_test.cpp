// The map's chunks as older and other writers leave them: a file without the shader format
// loads as 20190 and converts its blocks by name, a newer format warns, and the mapping-channel
// analysis comes from 0x4006 or else from the legacy layout of 0x4005.
#include "map_test_host.h"

#include "compile/compiled_shader_registry.h"

#include <trelm/core/save_load.h>
#include <trelm/scene/scene_file.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace TrelmSDK;

const char* kConvCode = "shader conv(float Amount = 0.5, float Arr[3] = {1, 2, 3},\n"
                        "            color Tint = color(0.1, 0.2, 0.3), output color Out = 0)\n"
                        "{\n    Out = Tint * Amount + Arr[1];\n}\n";

// Writes body between BeginChunk and EndChunk, so calls made inside body become nested chunks; the
// path in a load error, such as 0x0200 > 0x0210 > 0x0212 > 0x4002, follows exactly this nesting.
void Chunk(ISave& s, uint16_t id, const std::function<void()>& body) {
    s.BeginChunk(id);
    body();
    s.EndChunk();
}

// A scene file holding one map: its chunks as given, the fixed block of a map with code, and a
// shader block laid out for format (values set by set).
std::string FileWithMap(const std::string& code, int format,
                        const std::function<void(ISave&)>& mapChunks,
                        const std::function<void(IParamBlock2&)>& set = {}) {
    // The source map only supplies a fixed block that carries the code; the shader block is built
    // separately from the descriptor that the registry keeps for this code's key at the requested
    // format, so a file can hold an older layout than the current one.
    MapHolder source;
    source.SetCode(code);
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    std::shared_ptr<ParamBlockDesc2> desc =
        registry.DescriptorForVersion(registry.SourceKeyOf(code), format);
    IParamBlock2* block = CreateParameterBlock2(desc.get(), nullptr);
    // Values are set before Save below, so they are what the file holds.
    if (set) set(*block);

    ISave s;
    s.Write("TRELMSCN", 8);
    s.WriteU32(1);
    s.WriteU32(0);
    // Each object is a 0x0210 chunk holding its class (0x0211), its data (0x0212) and its
    // reference list (0x0213).
    Chunk(s, 0x0200, [&] {
        auto object = [&](SClass_ID sclass, Class_ID cid, const std::function<void()>& data,
                          std::vector<int> refs) {
            Chunk(s, 0x0210, [&] {
                Chunk(s, 0x0211, [&] {
                    s.WriteU32(sclass), s.WriteU32(cid.PartA()), s.WriteU32(cid.PartB());
                });
                Chunk(s, 0x0212, data);
                Chunk(s, 0x0213, [&] {
                    s.WriteU32(uint32_t(refs.size()));
                    for (int r : refs) s.WriteI32(r);
                });
            });
        };
        // The map is written first and its fixed and shader blocks after it, in that order; refs
        // gives a position in this list for each reference slot, so 1 and 2 name the two blocks
        // and -1 leaves slot 0 empty.
        object(TEXMAP_CLASS_ID, kOSLTexClassID, [&] { mapChunks(s); }, {-1, 1, 2});
        object(PARAMETER_BLOCK2_CLASS_ID, Class_ID(PARAMETER_BLOCK2_CLASS_ID, 0),
               [&] { source->FixedBlock()->Save(&s); }, {});
        object(PARAMETER_BLOCK2_CLASS_ID, Class_ID(PARAMETER_BLOCK2_CLASS_ID, 0),
               [&] { block->Save(&s); }, {});
    });
    // One entry, index 0, which names the map written first; Load then finds it as Maps()[0].
    Chunk(s, 0x0300, [&] { s.WriteU32(1), s.WriteI32(0); });
    Chunk(s, 0x7FFF, [] {});
    // Nothing holds a reference to the block, so it is freed here once its bytes are in s.
    block->DeleteMe();
    return s.Bytes();
}

// The string sits in a 0x0001 chunk inside 0x4000, and the loaded map reports it through GetName.
void NameChunk(ISave& s, const char* name) {
    Chunk(s, 0x4000, [&] { Chunk(s, 0x0001, [&] { s.WriteString(name); }); });
}

// Files written without this chunk load as format 20190.
void FormatChunk(ISave& s, int format) {
    Chunk(s, 0x4002, [&] { s.WriteI32(format); });
}

// The host bit-array layout with count bits, of which those listed are set.
void Bits(ISave& s, uint32_t count, std::initializer_list<int> set) {
    // Bits are stored low first within each byte: bit i goes to byte i / 8 at position i % 8, so
    // 42 lands in byte 5 as 0x04 and 99 in byte 12 as 0x08. Thirteen bytes give 104 bits, which
    // covers 100. For any other count only the count is written, so the 50-bit case below carries
    // no bit data.
    Chunk(s, 0x2700, [&] {
        s.WriteU32(count);
        uint8_t bytes[13] = {};
        for (int i : set) bytes[i / 8] |= uint8_t(1u << (i % 8));
        if (count == 100) s.Write(bytes, sizeof bytes);
    });
}

// The scene owns the map, so it is kept here for as long as the map pointer is used.
struct Loaded {
    std::unique_ptr<Scene> scene;
    OSLTex* map = nullptr;
};

// EXPECT rather than ASSERT lets a failed load return an empty result that callers check. The map
// stays null when the scene has no maps or when its first map is not an OSLTex.
Loaded Load(const std::string& bytes) {
    Loaded out;
    std::string error;
    out.scene = LoadSceneBytes(bytes, "test.trelm", error);
    EXPECT_TRUE(out.scene) << error;
    if (out.scene && !out.scene->Maps().empty())
        out.map = dynamic_cast<OSLTex*>(out.scene->Maps()[0].get());
    return out;
}

ParamID ID(IParamBlock2& block, const char* name) {
    return block.IndextoID(block.GetDesc()->NameToIndex(FromUTF8(name)));
}

class MapPersistenceTest : public ::testing::Test {
protected:
    void SetUp() override { MapTestRoot(); }
    void TearDown() override { theHold.ClearStacks(); }
};

// No format chunk is written, so the file is read as 20190 and its values are carried by name into
// the current descriptor. Arr has nothing in the old block, so it keeps its defaults {1, 2, 3}.
TEST_F(MapPersistenceTest, FileWithoutFormatLoadsAs20190AndConvertsByName) {
    const std::string bytes = FileWithMap(
        kConvCode, 20190, [](ISave& s) { NameChunk(s, "Old"); },
        [](IParamBlock2& b) {
            // This ASSERT leaves only the lambda, so a failure stops the setting of values but not
            // the writing of the file.
            ASSERT_EQ(b.GetDesc()->NameToIndex(L"Arr"), -1); // arrays came later
            b.SetValue(ID(b, "Amount"), 0, 0.9f);
            b.SetValue(ID(b, "Tint"), 0, AColor(0.7f, 0.6f, 0.5f, 1));
        });
    Loaded l = Load(bytes);
    ASSERT_TRUE(l.map);
    EXPECT_EQ(l.map->GetName(), L"Old");
    EXPECT_EQ(l.map->SavedFormat(), 20190);
    IParamBlock2& block = *l.map->ShaderBlock();
    EXPECT_EQ(block.GetDesc(), l.map->CurrentDesc().get());
    EXPECT_FLOAT_EQ(block.GetFloat(ID(block, "Amount")), 0.9f);
    EXPECT_EQ(block.GetAColor(ID(block, "Tint")), AColor(0.7f, 0.6f, 0.5f, 1));
    const ParamID arr = ID(block, "Arr");
    ASSERT_EQ(block.Count(arr), 3);
    // The defaults {1, 2, 3} give k + 1 at each index.
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(block.GetFloat(arr, 0, k), float(k + 1));
}

TEST_F(MapPersistenceTest, RecordedFormatsAreKeptAndANewerOneWarns) {
    for (int format : {20191, 20200}) {
        Loaded l = Load(FileWithMap(
            kConvCode, format, [&](ISave& s) { FormatChunk(s, format); },
            [](IParamBlock2& b) { b.SetValue(ID(b, "Amount"), 0, 0.25f); }));
        ASSERT_TRUE(l.map);
        EXPECT_EQ(l.map->SavedFormat(), format);
        EXPECT_FLOAT_EQ(l.map->ShaderBlock()->GetFloat(ID(*l.map->ShaderBlock(), "Amount")), 0.25f);
    }
    MessageProbe probe;
    // The block is laid out as 20200 but the file records 20300. The map still loads, and its
    // values are read, alongside the warning.
    Loaded l = Load(FileWithMap(
        kConvCode, 20200, [](ISave& s) { FormatChunk(s, 20300); },
        [](IParamBlock2& b) { b.SetValue(ID(b, "Amount"), 0, 0.75f); }));
    ASSERT_TRUE(l.map);
    EXPECT_TRUE(probe.Saw(
        "Save format for shader conv is newer than this trelm version!! Potential loss of data!!"));
    EXPECT_FLOAT_EQ(l.map->ShaderBlock()->GetFloat(ID(*l.map->ShaderBlock(), "Amount")), 0.75f);
}

TEST_F(MapPersistenceTest, ChannelAnalysisComesFromTheCurrentChunkOrTheLegacyLayout) {
    // Written in chunk 0x4004, and expected back as the group's analysedGroupKey whenever a
    // channel chunk is accepted.
    const uint64_t key = 0x1234567890ABCDEFull;
    auto withChunks = [&](const std::function<void(ISave&)>& channels) {
        return FileWithMap(kConvCode, 20200, [&](ISave& s) {
            FormatChunk(s, 20200);
            Chunk(s, 0x4004, [&] { s.WriteU64(key); });
            channels(s);
        });
    };
    MappingChannels expected;
    // The same bits that the accepted chunks write: 1, 3, 42 and 99.
    expected.set(1), expected.set(3), expected.set(42), expected.set(99);

    // Only the legacy chunk: its 100 bits are the analysis.
    Loaded legacy = Load(withChunks([](ISave& s) {
        Chunk(s, 0x4005, [&] { Bits(s, 100, {1, 3, 42, 99}); });
    }));
    ASSERT_TRUE(legacy.map);
    EXPECT_EQ(legacy.map->Group().analysedGroupKey, key);
    EXPECT_EQ(legacy.map->Group().neededChannels, expected);

    // A legacy count other than 100 is ignored and the analysis is redone.
    Loaded odd = Load(withChunks([](ISave& s) { Chunk(s, 0x4005, [&] { Bits(s, 50, {}); }); }));
    ASSERT_TRUE(odd.map);
    EXPECT_EQ(odd.map->Group().analysedGroupKey, 0u);

    // 0x4006 read first wins over the legacy copy after it.
    Loaded both = Load(withChunks([](ISave& s) {
        // The current chunk comes first, and the legacy chunk after it, which sets only bit 7,
        // must not replace it.
        Chunk(s, 0x4006, [&] { Bits(s, 100, {1, 3, 42, 99}); });
        Chunk(s, 0x4005, [&] { Bits(s, 100, {7}); });
    }));
    ASSERT_TRUE(both.map);
    EXPECT_EQ(both.map->Group().neededChannels, expected);
    EXPECT_EQ(both.map->Group().analysedGroupKey, key);
}

// Two bytes are written where the format needs a 32-bit number, so the read runs past the chunk's
// end. The error names the file, the byte offset and the chunk path.
TEST_F(MapPersistenceTest, DamagedMapChunksAreRefusedWithTheirPlace) {
    // A format chunk too short for its number, inside the map's data.
    const std::string bytes =
        FileWithMap(kConvCode, 20200, [](ISave& s) { Chunk(s, 0x4002, [&] { s.WriteU16(7); }); });
    std::string error;
    EXPECT_FALSE(LoadSceneBytes(bytes, "short.trelm", error));
    EXPECT_NE(error.find("short.trelm: at byte"), std::string::npos) << error;
    EXPECT_NE(error.find("0x0200 > 0x0210 > 0x0212 > 0x4002"), std::string::npos) << error;
}

} // namespace
