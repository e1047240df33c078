/*
 * Tests the bitmap, checker and gradient texture maps by evaluating them at chosen UV coordinates
 * through a fixed shading context, and compares the results with values traced from the inputs.
 * The bitmap tests write a small image with OpenImageIO, load it with Update, and check filtering,
 * tiling, colour conversion, the handling of a missing file and lookups from several threads. The
 * tests also cover the per-sample cache: a map asked twice for the same context looks up once, and
 * ClearCache starts a new sample. Tests that change the global colour pipeline put its state back
 * at the end.
 */
#include "test_context.h"

#include <trelm/scene/bitmap_tex.h>
#include <trelm/scene/checker_tex.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/gradient_tex.h>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace TrelmSDK;
using trelm_test::FixedContext;

namespace {

// A 4 x 4 float image whose pixel (x, y) holds (x / 4, y / 4, 0.5, 1 - x / 8).
std::string WriteGridImage() {
    const auto path = std::filesystem::temp_directory_path() / "trelm_grid.exr";
    float data[4 * 4 * 4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            float* p = &data[(y * 4 + x) * 4];
            // Alpha falls with x, so alpha also tells the columns apart.
            p[0] = x / 4.0f, p[1] = y / 4.0f, p[2] = 0.5f, p[3] = 1 - x / 8.0f;
        }
    auto out = OIIO::ImageOutput::create(path.string());
    OIIO::ImageSpec spec(4, 4, 4, OIIO::TypeDesc::FLOAT);
    EXPECT_TRUE(out && out->open(path.string(), spec) &&
                out->write_image(OIIO::TypeDesc::FLOAT, data) && out->close());
    return path.string();
}

// Loads the grid image, read raw, into map with the given filter.
void LoadGrid(BitmapTex& map, BitmapTex::Filter filter) {
    map.SetFileName(WriteGridImage());
    // "raw" skips colour conversion, so the values read back are the ones written.
    map.colorSpace = "raw";
    map.filter = filter;
    Interval valid = FOREVER;
    map.Update(0, valid);
    // A fatal failure inside this helper does not stop its caller, which is why the tests wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(map.IsLoaded()) << map.LastError();
}

AColor At(Texmap& map, float u, float v) {
    FixedContext sc;
    sc.uvw = Point3(u, v, 0);
    return map.EvalColor(sc);
}

class CountingChecker : public CheckerTex {
public:
    // Atomic, so the count stays exact if lookups run on several threads.
    std::atomic<int> lookups{0};
    AColor Lookup(ShadeContext& sc, const Point2& uv, const Point2& dx, const Point2& dy) override {
        ++lookups;
        return CheckerTex::Lookup(sc, uv, dx, dy);
    }
};

} // namespace

TEST(BitmapTex, PixelCentresGiveThePixelValues) {
    // At pixel centres the bilinear weights fall on a single pixel, so both filters must give the
    // stored values.
    for (auto filter : {BitmapTex::Filter::Closest, BitmapTex::Filter::Bilinear}) {
        BitmapTex map;
        ASSERT_NO_FATAL_FAILURE(LoadGrid(map, filter));
        EXPECT_EQ(map.Channels(), 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // V runs up while image rows run down.
                const AColor c = At(map, (x + 0.5f) / 4, 1 - (y + 0.5f) / 4);
                EXPECT_NEAR(c.r, x / 4.0f, 1e-5f) << x << "," << y;
                EXPECT_NEAR(c.g, y / 4.0f, 1e-5f) << x << "," << y;
                EXPECT_NEAR(c.b, 0.5f, 1e-5f);
                EXPECT_NEAR(c.a, 1 - x / 8.0f, 1e-5f);
            }
    }
}

TEST(BitmapTex, BilinearBlendsNeighboursAndTilingWraps) {
    BitmapTex map;
    ASSERT_NO_FATAL_FAILURE(LoadGrid(map, BitmapTex::Filter::Bilinear));
    // Halfway between columns 1 and 2.
    EXPECT_NEAR(At(map, 0.5f, 1 - 0.625f).r, 0.375f, 1e-5f);
    // Tiled: one tile to the right is the same place.
    EXPECT_NEAR(At(map, 1.125f, 0.875f).r, 0.0f, 1e-5f);
    EXPECT_NEAR(At(map, -0.875f, 0.875f).r, 0.0f, 1e-5f);
    // Clamped: beyond the right edge stays on the last column.
    map.tileU = false;
    // Without tiling, u = 1.125 clamps to column 3, whose red is 0.75.
    EXPECT_NEAR(At(map, 1.125f, 0.875f).r, 0.75f, 1e-5f);
    // The map's tiling repeats the image twice across U.
    map.tileU = true;
    map.uvGen.uTiling = 2;
    // With two repeats, u = 0.5625 becomes 1.125, which wraps to column 0, so red is 0.
    EXPECT_NEAR(At(map, 0.5f + 0.0625f, 0.875f).r, 0.0f, 1e-5f);
}

TEST(BitmapTex, EightBitSRGBIsConvertedToTheRenderingSpace) {
    const auto path = (std::filesystem::temp_directory_path() / "trelm_grey.png").string();
    unsigned char px[3] = {128, 128, 128};
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, OIIO::ImageSpec(1, 1, 3, OIIO::TypeDesc::UINT8)) &&
                out->write_image(OIIO::TypeDesc::UINT8, px) && out->close());
    ColorPipelineManager& cm = GetColorPipelineMgr();
    // The colour pipeline manager is global, so its state is saved here and restored at the end.
    const bool wasActive = cm.IsColorManagementActive();
    const std::string wasSpace = cm.RenderingSpace();
    cm.SetColorManagementActive(true);
    cm.SetRenderingSpace("linear");
    BitmapTex map;
    map.SetFileName(path);
    Interval valid = FOREVER;
    map.Update(0, valid);
    ASSERT_TRUE(map.IsLoaded()) << map.LastError();
    const AColor c = At(map, 0.5f, 0.5f);
    // 128/255 is about 0.502, and the sRGB decode ((0.502 + 0.055) / 1.055)^2.4 gives about
    // 0.2158.
    EXPECT_NEAR(c.r, 0.2158f, 2e-3f); // sRGB 128/255 decoded
    EXPECT_NEAR(c.a, 1.0f, 1e-6f);
    // Read as raw, the stored value comes through.
    BitmapTex raw;
    raw.SetFileName(path);
    raw.colorSpace = "raw";
    raw.Update(0, valid);
    EXPECT_NEAR(At(raw, 0.5f, 0.5f).r, 128 / 255.0f, 2e-3f);
    cm.SetColorManagementActive(wasActive);
    cm.SetRenderingSpace(wasSpace);
}

TEST(BitmapTex, MissingFileIsReportedAndEvaluatesTransparentBlack) {
    BitmapTex map;
    map.SetFileName("/nonexistent/texture.png");
    Interval valid = FOREVER;
    map.Update(0, valid);
    EXPECT_FALSE(map.IsLoaded());
    EXPECT_NE(map.LastError().find("/nonexistent/texture.png"), std::string::npos);
    // A map that failed to load evaluates to transparent black, so red and alpha are both 0.
    const AColor c = At(map, 0.5f, 0.5f);
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.a, 0);
}

TEST(CheckerTex, CellsAlternateAndWideFootprintsAverage) {
    CheckerTex map;
    map.color1 = AColor(0, 0, 0, 1);
    map.color2 = AColor(1, 1, 1, 1);
    // Cells are half a unit wide: (0.25, 0.25) gets color1, (0.75, 0.25) gets color2 and (0.75,
    // 0.75) gets color1 again.
    EXPECT_EQ(At(map, 0.25f, 0.25f).r, 0);
    EXPECT_EQ(At(map, 0.75f, 0.25f).r, 1);
    EXPECT_EQ(At(map, 0.75f, 0.75f).r, 0);
    EXPECT_EQ(At(map, 1.25f, 0.25f).r, 0); // tiles repeat
    FixedContext sc;
    sc.uvw = Point3(0.3f, 0.3f, 0);
    // A footprint three units wide covers many cells, so black and white average to 0.5.
    sc.ddx = Point3(3, 0, 0), sc.ddy = Point3(0, 3, 0);
    EXPECT_NEAR(map.EvalColor(sc).r, 0.5f, 1e-4f);
    // A footprint straddling one vertical edge in the middle of a row: half and half.
    FixedContext edge;
    // Centred on the edge at u = 0.5 with a width of 0.1, the footprint lies half in each cell.
    edge.uvw = Point3(0.5f, 0.25f, 0);
    edge.ddx = Point3(0.1f, 0, 0), edge.ddy = Point3(0, 0.1f, 0);
    EXPECT_NEAR(map.EvalColor(edge).r, 0.5f, 1e-4f);
}

TEST(CheckerTex, SubMapsReplaceTheirColour) {
    CheckerTex map;
    GradientTex inner;
    inner.color1 = inner.color2 = inner.color3 = AColor(0.2f, 0.4f, 0.6f, 1);
    // Slot 1 is the Color 2 slot. The three colours are equal, so the sub-map is a constant
    // colour.
    map.SetSubTexmap(1, &inner);
    EXPECT_EQ(map.GetSubTexmap(1), &inner);
    EXPECT_EQ(map.GetSubTexmapSlotName(1), L"Color 2");
    EXPECT_NEAR(At(map, 0.75f, 0.25f).g, 0.4f, 1e-6f);
    EXPECT_EQ(At(map, 0.25f, 0.25f).g, 0); // the other cell keeps its colour
}

TEST(GradientTex, ThreeColoursAlongVAndRadially) {
    GradientTex map;
    map.color1 = AColor(0, 0, 0, 1);
    map.color2 = AColor(1, 0, 0, 1);
    map.color3 = AColor(1, 1, 1, 1);
    map.color2Pos = 0.25f;
    // color2 sits at 0.25, so v = 0.125 lies halfway from color1 to color2 and red is 0.5. v =
    // 0.625 lies halfway from 0.25 to 1, so green is 0.5.
    EXPECT_NEAR(At(map, 0.3f, 0.125f).r, 0.5f, 1e-5f);
    EXPECT_NEAR(At(map, 0.3f, 0.25f).r, 1.0f, 1e-5f);
    EXPECT_NEAR(At(map, 0.3f, 0.625f).g, 0.5f, 1e-5f);
    // Radially, the centre gives color1, and a point 0.5 away, at the top edge, gives color3.
    map.type = GradientTex::Type::Radial;
    EXPECT_NEAR(At(map, 0.5f, 0.5f).r, 0.0f, 1e-5f);
    EXPECT_NEAR(At(map, 0.5f, 1.0f - 1e-6f).g, 1.0f, 1e-4f);
}

TEST(MappedTexmap, BumpTiltsTheNormalDownhill) {
    GradientTex ramp; // mono rises with V: 0 at the bottom, 1 at the top
    ramp.color1 = AColor(0, 0, 0, 1);
    ramp.color2 = AColor(0.5f, 0.5f, 0.5f, 1);
    ramp.color3 = AColor(1, 1, 1, 1);
    FixedContext sc;
    sc.uvw = Point3(0.5f, 0.3f, 0);
    sc.dpdu = Point3(2, 0, 0);
    sc.dpdv = Point3(0, 4, 0); // one V unit spans four world units
    const Point3 d = ramp.EvalNormalPerturb(sc);
    EXPECT_NEAR(d.x, 0, 1e-4f);
    // The expected -0.25 is the ramp's slope of 1 per V unit divided by the 4 world units that V
    // spans, with the sign pointing downhill.
    EXPECT_NEAR(d.y, -0.25f, 1e-3f);
    EXPECT_NEAR(d.z, 0, 1e-6f);
}

TEST(MappedTexmap, PerSampleCacheEvaluatesOncePerSample) {
    CountingChecker map;
    FixedContext sc;
    sc.uvw = Point3(0.75f, 0.25f, 0);
    const AColor a = map.EvalColor(sc);
    const AColor b = map.EvalColor(sc);
    // The second call is served from the context's cache, so Lookup ran only once.
    EXPECT_EQ(map.lookups, 1);
    EXPECT_EQ(a, b);
    // Another map asking the same context has its own entry.
    CountingChecker other;
    other.color2 = AColor(0, 1, 0, 1);
    // The second map gets its own entry, and the first map's cached value is neither overwritten
    // nor looked up again.
    EXPECT_EQ(other.EvalColor(sc).g, 1);
    EXPECT_EQ(map.EvalColor(sc).r, 1);
    EXPECT_EQ(map.lookups, 1);
    // A new sample starts with an empty cache.
    sc.ClearCache();
    sc.uvw = Point3(0.25f, 0.25f, 0);
    // (0.25, 0.25) is a color1 cell, and the cleared cache forces a second lookup.
    EXPECT_EQ(map.EvalColor(sc).r, 0);
    EXPECT_EQ(map.lookups, 2);
}

TEST(SampleCache, KeepsValuesPerKeyAndEvictsWhenFull) {
    SampleCache<float, 4> cache;
    int keys[6];
    // Six distinct addresses are used as keys in a cache with room for four, so the size stays at
    // 4. The test checks only that the newest key survives.
    for (int i = 0; i < 6; ++i) cache.Put(&keys[i], float(i));
    EXPECT_EQ(cache.Size(), 4);
    float v = -1;
    EXPECT_TRUE(cache.Get(&keys[5], v));
    EXPECT_EQ(v, 5);
    // A Put on an existing key replaces its value.
    cache.Put(&keys[5], 50);
    EXPECT_TRUE(cache.Get(&keys[5], v));
    EXPECT_EQ(v, 50);
    cache.Clear();
    EXPECT_FALSE(cache.Get(&keys[5], v));
}

TEST(BitmapTex, ConcurrentLookupsAgree) {
    BitmapTex map;
    ASSERT_NO_FATAL_FAILURE(LoadGrid(map, BitmapTex::Filter::Bilinear));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const int x = i % 4;
                // v = 0.625 is the centre of row 1, and u is a column centre, so red must be x /
                // 4.
                if (std::abs(At(map, (x + 0.5f) / 4, 0.5f + 0.125f).r - x / 4.0f) > 1e-5f) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}
