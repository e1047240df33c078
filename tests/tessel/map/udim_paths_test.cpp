// UDIM patterns on real folders: resolution through tile 1001, the tile listing, the patterns made
// from one or several chosen tile files, the companion parameters they set, and the files a map
// reports to the host's asset enumeration.
#include "../runtime/render_test_support.h"
#include "map/udim_paths.h"

#include <trelm/core/asset_enum.h>
#include <trelm/scene/bitmap_tex.h>

#include <trelm/config/path_config.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named udim_ and a number, seeded with tile candidates. Of these,
// only wood.1001.png and wood.1011.png are tiles of wood.<UDIM>.png.
class UdimPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestRoot();
        // counter_ is shared by every instance and rises once per SetUp. Each test therefore works
        // in a fresh folder, so a tile one test removes (such as wood.1001.png) is still present
        // for the next.
        dir_ = MapTestRoot() / ("udim_" + std::to_string(counter_++));
        fs::create_directories(dir_);
        // Each extra name fails one tile rule: letter case (Wood), extension (.tif), a non-digit
        // tile (10x1), or a trailing suffix (.bak). The contents are only "x", so only the names
        // matter here.
        for (const char* f : {"wood.1011.png", "Wood.1002.png", "wood.1001.png", "wood.1001.tif",
                              "wood.10x1.png", "wood.1003.png.bak"})
            WriteTextFile(dir_ / f, "x");
        fs::create_directories(dir_ / "wood.1004.png"); // a folder is no tile
    }
    // Gives the full path inside the test folder as the wide string that the map, the parameter
    // block and the UDIM functions take.
    MSTR Path(const std::string& name) const { return (dir_ / name).wstring(); }

    fs::path dir_;
    static inline int counter_ = 0;
};

// Records what an enumeration reports; with a replacement set, re-paths what it is offered.
struct AssetRecorder : TrelmSDK::AssetEnumCallback {
    // Every name offered, in call order, through either callback. DeclareAsset records the name
    // before any replacement.
    std::vector<MSTR> files;
    // With from empty, every asset is left as it was. Otherwise the first occurrence of from in a
    // declared name is replaced by to and handed back through SetAsset.
    MSTR from, to;
    void RecordAsset(const TrelmSDK::AssetUser& a) override { files.push_back(a.GetFileName()); }
    void DeclareAsset(TrelmSDK::IAssetAccessor& accessor) override {
        MSTR f = accessor.GetAsset().GetFileName();
        files.push_back(f);
        // Only names containing from are re-set, so the test can check that an asset the callback
        // does not touch keeps its stored value.
        if (!from.empty() && f.find(from) != MSTR::npos) {
            f.replace(f.find(from), from.size(), to);
            accessor.SetAsset(TrelmSDK::AssetUser(f));
        }
    }
};

// One string parameter carries the filename widget, which is what makes the map treat its value as
// a file. Out samples it at u and v, so a UDIM pattern picks its tile by the uv square.
const char* kFileShader = "shader s(string tex = \"\" [[ string widget = \"filename\" ]],"
                          " output color Out = 0) { Out = texture(tex, u, v); }";

TEST_F(UdimPathsTest, APatternInputReportsItsTilesOrItselfWhenTile1001IsMissing) {
    using namespace TrelmSDK;
    MapHolder map;
    map.SetCode(kFileShader);
    IParamBlock2& block = *map->ShaderBlock();
    block.SetValue(block.IndextoID(0), 0, Path("wood.<UDIM>.png"));

    AssetRecorder all;
    // With no flags the pattern expands to the tiles that exist, in order: 1001, then 1011.
    map->EnumAuxFiles(all, 0);
    EXPECT_EQ(all.files, (std::vector<MSTR>{Path("wood.1001.png"), Path("wood.1011.png")}))
        << "tiles only: not another case, extension, a folder or a non-digit tile";
    AssetRecorder whole;
    // With tiles not expanded, a pattern input reports nothing here.
    map->EnumAuxFiles(whole, FILE_ENUM_DONT_EXPAND_TILES);
    EXPECT_TRUE(whole.files.empty());

    AssetRecorder missing;
    map->EnumAuxFiles(missing, FILE_ENUM_MISSING_ONLY);
    EXPECT_TRUE(missing.files.empty()) << "tile 1001 exists";
    fs::remove(dir_ / "wood.1001.png");
    // The same recorder is reused; it was still empty, so its contents after this call come from
    // this call alone. Tile 1011 still exists, but without 1001 the pattern itself is reported as
    // missing.
    map->EnumAuxFiles(missing, FILE_ENUM_MISSING_ONLY);
    EXPECT_EQ(missing.files, std::vector<MSTR>{Path("wood.<UDIM>.png")});
}

TEST_F(UdimPathsTest, ReportsEachMapOnceAndStoresOnlyARepathedFile) {
    using namespace TrelmSDK;
    MapHolder map;
    map.SetCode("shader s(string tex = \"\" [[ string widget = \"filename\" ]], color c = 0,"
                " output color Out = 0) { Out = c; }");
    IParamBlock2& block = *map->ShaderBlock();
    const ParamID tex = block.IndextoID(0);
    // Appending "x" makes the extension ".pngx", so this file does not exist.
    block.SetValue(tex, 0, Path("wood.1002.png") + L"x"); // a file nobody can find
    auto* bitmap = new BitmapTex();
    bitmap->SetFileName(ToUTF8(Path("wood.1001.tif")));
    map->SetSubTexmap(0, bitmap);

    AssetRecorder once;
    // The flag is cleared over the whole hierarchy first. The first CHECK_AWORK1 pass then reports
    // the map and its bitmap, and the second pass reports neither, so each name appears once.
    ClearAFlagInHierarchy(map.get(), A_WORK1);
    map->EnumAuxFiles(once, FILE_ENUM_CHECK_AWORK1);
    map->EnumAuxFiles(once, FILE_ENUM_CHECK_AWORK1);
    EXPECT_EQ(once.files, (std::vector<MSTR>{Path("wood.1002.png") + L"x", Path("wood.1001.tif")}));
    AssetRecorder missing;
    map->EnumAuxFiles(missing, FILE_ENUM_MISSING_ONLY);
    // The bitmap's .tif exists, so only the shader's missing file is reported.
    EXPECT_EQ(missing.files, std::vector<MSTR>{Path("wood.1002.png") + L"x"});

    // Re-pathing: the changed file is stored; one the callback leaves stays as it was.
    AssetRecorder repath;
    // ".pngx" matches only the shader's file. The bitmap's name is offered, but the callback does
    // not call SetAsset for it.
    repath.from = L".pngx", repath.to = L".png";
    map->EnumAuxFiles(repath, FILE_ENUM_ACCESSOR_INTERFACE);
    EXPECT_EQ(block.GetStr(tex, 0), Path("wood.1002.png"));
    EXPECT_EQ(bitmap->GetFileName(), ToUTF8(Path("wood.1001.tif")));

    // A re-pathed tile puts its folder into the pattern, which stays a pattern.
    block.SetValue(tex, 0, Path("wood.<UDIM>.png"));
    const fs::path moved = dir_ / "moved";
    AssetRecorder move;
    // from matches the folder plus the start of each expanded tile's name. The map writes the new
    // folder back into the stored pattern rather than storing one tile, even though the moved
    // folder is never created.
    move.from = dir_.wstring() + L"/wood", move.to = moved.wstring() + L"/wood";
    map->EnumAuxFiles(move, FILE_ENUM_ACCESSOR_INTERFACE);
    EXPECT_EQ(block.GetStr(tex, 0), (moved / "wood.<UDIM>.png").wstring());
}

TEST_F(UdimPathsTest, APatternResolvesThroughTile1001AndKeepsItsToken) {
    MSTR path = Path("wood.<UDIM>.png");
    bool isUdim = false;
    // Succeeds because tile 1001 exists. The path is rewritten to its absolute, normalised form,
    // with <UDIM> kept.
    ASSERT_TRUE(ResolveUdimPath(path, isUdim));
    EXPECT_TRUE(isUdim);
    EXPECT_EQ(path, fs::absolute(dir_ / "wood.<UDIM>.png").lexically_normal().wstring());

    // Found again in the image folder after the folder it was saved from is gone.
    const fs::path images = TrelmSDK::IPathConfigMgr::GetPathConfigMgr()->GetDir(7);
    fs::create_directories(images);
    WriteTextFile(images / "stone.1001.exr", "x");
    // This folder does not exist, so resolution finds stone.1001.exr by name in the configured
    // folder and returns the pattern there.
    path = L"/no/such/folder/stone.<UDIM>.exr";
    isUdim = false;
    ASSERT_TRUE(ResolveUdimPath(path, isUdim));
    EXPECT_EQ(path, (images / "stone.<UDIM>.exr").lexically_normal().wstring());

    // Only tile 1002 of bark exists. Resolution fails and leaves the path untouched; isUdim is not
    // checked after the failure.
    MSTR missing = Path("bark.<UDIM>.png");
    WriteTextFile(dir_ / "bark.1002.png", "x");
    EXPECT_FALSE(ResolveUdimPath(missing, isUdim)) << "tile 1001 is missing";
    EXPECT_EQ(missing, Path("bark.<UDIM>.png"));
}

TEST_F(UdimPathsTest, OneChosenFileGivesItsLastTileNumberAsTheToken) {
    UdimPattern p;
    // A single file: its last four-digit run, 1011, becomes the token. The tiles are then listed
    // from the folder, sorted.
    ASSERT_TRUE(GuessUdimPattern(Path("wood.1011.png"), p));
    EXPECT_EQ(p.pattern, Path("wood.<UDIM>.png"));
    // The pattern's own files, sorted: "Wood.1002.png" differs in case and is not one of them.
    EXPECT_EQ(p.tiles, (std::vector<MSTR>{L"1001", L"1011"}));
    EXPECT_EQ(ListUdimTiles(p.pattern), p.tiles);
    EXPECT_TRUE(ListUdimTiles(Path("wood.png")).empty()) << "no token, no tiles";
    // This file is never created. The name alone gives the pattern, and of the two numbers, 2001
    // and 1002, only the last is replaced.
    ASSERT_TRUE(GuessUdimPattern(Path("v2001_wood.1002.png"), p));
    EXPECT_EQ(p.pattern, Path("v2001_wood.<UDIM>.png"));
    // Tile numbers are taken only if they are above 1000 and do not end in 0.
    EXPECT_FALSE(GuessUdimPattern(Path("wood.1000.png"), p)) << "1000 is no tile number";
    EXPECT_FALSE(GuessUdimPattern(Path("wood.1010.png"), p)) << "numbers ending in 0 are not taken";
}

TEST_F(UdimPathsTest, SeveralChosenFilesGiveTheirDifferenceWidenedToFourDigits) {
    UdimPattern p;
    // The names differ in one character ('0' against '1'). The difference is widened to the
    // surrounding four digits, 1001 and 1011, which become the token.
    ASSERT_TRUE(DeduceUdimPattern({Path("wood.1001.png"), Path("wood.1011.png")}, p));
    EXPECT_EQ(p.pattern, Path("wood.<UDIM>.png"));
    EXPECT_EQ(p.tiles, (std::vector<MSTR>{L"1001", L"1011"}));
    // These files do not exist, so the names are compared as text. The tiles keep the selection
    // order instead of being sorted.
    ASSERT_TRUE(DeduceUdimPattern({Path("a.1002.png"), Path("a.1001.png"), Path("a.1003.png")}, p));
    EXPECT_EQ(p.tiles, (std::vector<MSTR>{L"1002", L"1001", L"1003"})) << "in selection order";
    // The names differ both at "a1"/"a2" and at "1001"/"1002", and those spots lie more than four
    // characters apart.
    EXPECT_FALSE(DeduceUdimPattern({Path("a1.1001.png"), Path("a2.1002.png")}, p))
        << "differences more than four characters apart";
    // The single differing digit has no four-digit run around it to widen into.
    EXPECT_FALSE(DeduceUdimPattern({Path("ab.1.png"), Path("ab.2.png")}, p))
        << "not enough digits around the difference";
}

TEST_F(UdimPathsTest, APatternSetsTheFileAndTheCompanionsTheShaderDeclares) {
    MapHolder map;
    // The companions are found by name: an int UDIM and a string formed from the file parameter's
    // name plus _UDIMList.
    map.SetCode("shader s(string tex = \"\" [[ string widget = \"filename\" ]], int UDIM = 0,"
                " string tex_UDIMList = \"\", output color Out = 0) { Out = u; }");
    IParamBlock2& block = *map->ShaderBlock();
    UdimPattern p{Path("wood.<UDIM>.png"), {L"1001", L"1011"}};
    // Sets the file to the pattern and UDIM to 1. The list gets each tile followed by a space, so
    // it ends in a trailing space.
    ASSERT_TRUE(ApplyUdimPattern(block, L"tex", p));
    EXPECT_EQ(block.GetStr(block.IndextoID(0), 0), p.pattern);
    EXPECT_EQ(block.GetInt(block.IndextoID(1), 0), 1);
    EXPECT_EQ(block.GetStr(block.IndextoID(2), 0), L"1001 1011 ");
    // Fails for a parameter name that the shader does not declare.
    EXPECT_FALSE(ApplyUdimPattern(block, L"nothing", p));

    MapHolder plain;
    plain.SetCode(kFileShader);
    // With neither companion declared, only the file is set, and the call still returns true.
    EXPECT_TRUE(ApplyUdimPattern(*plain->ShaderBlock(), L"tex", p)) << "companions are optional";
    EXPECT_EQ(plain->ShaderBlock()->GetStr(plain->ShaderBlock()->IndextoID(0), 0), p.pattern);
}

TEST_F(UdimPathsTest, AMapSamplesEachTileOnItsUvSquare) {
    const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const char* tiles[3] = {"paint.1001.png", "paint.1002.png", "paint.1011.png"};
    for (int i = 0; i < 3; ++i) {
        // Unlike the "x" files above, these are real 8 x 8 images, because the map must sample
        // them.
        OIIO::ImageBuf buf(OIIO::ImageSpec(8, 8, 3, OIIO::TypeDesc::UINT8));
        OIIO::ImageBufAlgo::fill(buf, colours[i]);
        ASSERT_TRUE(buf.write((dir_ / tiles[i]).string()));
    }
    MapHolder map;
    map.SetCode(kFileShader);
    IParamBlock2* block = map->ShaderBlock();
    block->SetValue(block->IndextoID(0), 0, Path("paint.<UDIM>.png"));
    BuildGroup(*map);
    TestContext sc;
    // Small uv derivatives for each lookup.
    sc.duvw = Point3(0.001f, 0.001f, 0);
    // Tile 1001 covers [0,1) x [0,1), 1002 the square to its right, 1011 the one above it.
    const struct {
        float u, v;
        int tile;
    } probes[] = {{0.5f, 0.75f, 0}, {1.5f, 0.75f, 1}, {0.5f, 1.25f, 2}};
    for (const auto& probe : probes) {
        sc.uvw = Point3(probe.u, probe.v, 0);
        const AColor c = Colour(*map, sc);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c[k], colours[probe.tile][k], 0.1f)
                << "at u " << probe.u << " v " << probe.v << " channel " << k;
    }
}

} // namespace
