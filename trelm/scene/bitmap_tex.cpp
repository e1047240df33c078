// The bitmap map: OpenImageIO texture lookups filtered by the sample footprint, with tiling
// and conversion into the rendering colour space.
#include <trelm/core/asset_enum.h>
#include <trelm/scene/bitmap_tex.h>

#include <OpenImageIO/texture.h>

#include <algorithm>

namespace TrelmSDK {

namespace {

// One texture system for every bitmap map, made on first use. It is deliberately never
// destroyed: maps may be evaluated until process exit, and OpenImageIO's own statics may
// already be gone when ours are torn down.
OIIO::TextureSystem* BitmapTextureSystem() {
    // A function-local static is initialized once even when first calls race. create(false) asks
    // for a private texture system, not OpenImageIO's shared one.
    static OIIO::TextureSystem* ts = [] {
        OIIO::TextureSystem* t = OIIO::TextureSystem::create(false);
        // Images without MIP levels get them in memory, so that minified lookups filter.
        t->attribute("automip", 1);
        return t;
    }();
    return ts;
}

} // namespace

BitmapTex::BitmapTex() = default;
BitmapTex::~BitmapTex() = default;

void BitmapTex::EnumAuxFiles(AssetEnumCallback& callback, std::uint32_t flags) {
    // When the caller asks for the A_WORK1 check and the flag is set, this map and its base-class
    // files are both skipped.
    if ((flags & FILE_ENUM_CHECK_AWORK1) && TestAFlag(A_WORK1)) return;
    if (!file_.empty()) {
        AssetUser asset(FromUTF8(file_), AssetType::Bitmap);
        if (flags & FILE_ENUM_ACCESSOR_INTERFACE) {
            // The accessor lives on the stack, so it is valid only during DeclareAsset. SetAsset
            // renames the map's file through SetFileName.
            struct Accessor : IAssetAccessor {
                BitmapTex& map;
                explicit Accessor(BitmapTex& m) : map(m) {}
                AssetUser GetAsset() const override {
                    return AssetUser(FromUTF8(map.GetFileName()), AssetType::Bitmap);
                }
                bool SetAsset(const AssetUser& a) override {
                    map.SetFileName(ToUTF8(a.GetFileName()));
                    return true;
                }
            } accessor(*this);
            callback.DeclareAsset(accessor);
        } else {
            BitmapInfo(asset).EnumAuxFiles(callback, flags);
        }
    }
    // The base class enumerates its own files whether or not this map has a file name.
    MappedTexmap::EnumAuxFiles(callback, flags);
}

void BitmapTex::Update(TimeValue t, Interval& valid) {
    (void)t, (void)valid;
    // The image is opened once; loaded_ stays set until something clears it, and t and valid are
    // not used.
    if (loaded_) return;
    loaded_ = true;
    // State is reset before loading, so any failure leaves handle_ null and Lookup returns
    // transparent black.
    handle_ = nullptr;
    channels_ = 0;
    converter_.reset();
    error_.clear();
    if (file_.empty()) {
        error_ = "no image file given";
        return;
    }
    OIIO::TextureSystem* ts = BitmapTextureSystem();
    OIIO::TextureSystem::TextureHandle* h = ts->get_texture_handle(OIIO::ustring(file_));
    OIIO::ImageSpec spec;
    if (!h || !ts->get_imagespec(h, nullptr, 0, spec)) {
        error_ = "cannot read image '" + file_ + "'";
        const std::string why = ts->geterror();
        if (!why.empty()) error_ += ": " + why;
        return;
    }
    // Capped at four to fit the four-float result buffer used in Lookup.
    channels_ = std::min(spec.nchannels, 4);
    // "raw" means no conversion. Empty or "automatic" takes the space the file declares; if it
    // declares none or an unknown one, float images are taken as linear and others as sRGB.
    std::string space = colorSpace;
    if (ColorPipelineManager::Canonical(space) == "raw")
        space.clear();
    else if (space.empty() || space == "automatic")
        space = ColorPipelineManager::FileColorSpace(spec.get_string_attribute("oiio:ColorSpace"),
                                                     spec.format.is_floating_point());
    ColorPipelineManager& cm = GetColorPipelineMgr();
    // A converter is made only while colour management is on; otherwise colours pass through
    // unconverted.
    if (!space.empty() && cm.IsColorManagementActive()) {
        std::string why;
        converter_ = cm.ToRenderingSpace(space, &why);
        if (!converter_) {
            error_ = why;
            return;
        }
    }
    // The handle is published last, only after the converter has been built, so a failed colour
    // setup also disables lookups.
    handle_ = h;
}

AColor BitmapTex::Lookup(ShadeContext& sc, const Point2& uv, const Point2& dx, const Point2& dy) {
    (void)sc;
    if (!handle_) return AColor(0, 0, 0, 0);
    OIIO::TextureOpt opt;
    // Tiling repeats the image outside 0 to 1; without it, edge pixels are clamped.
    opt.swrap = tileU ? OIIO::TextureOpt::WrapPeriodic : OIIO::TextureOpt::WrapClamp;
    opt.twrap = tileV ? OIIO::TextureOpt::WrapPeriodic : OIIO::TextureOpt::WrapClamp;
    opt.interpmode = filter == Filter::Smart      ? OIIO::TextureOpt::InterpSmartBicubic
                     : filter == Filter::Bilinear ? OIIO::TextureOpt::InterpBilinear
                                                  : OIIO::TextureOpt::InterpClosest;
    // Image rows run downwards while V runs upwards.
    float res[4] = {0, 0, 0, 1};
    // t is 1 - v and the V derivatives are negated to match; for example, uv (0.25, 0.9) samples s
    // = 0.25, t = 0.1. The derivatives give the footprint that picks the MIP level.
    const bool ok = BitmapTextureSystem()->texture(
        static_cast<OIIO::TextureSystem::TextureHandle*>(handle_), nullptr, opt, uv.x, 1 - uv.y,
        dx.x, -dx.y, dy.x, -dy.y, channels_, res);
    if (!ok) return AColor(0, 0, 0, 0);
    AColor c;
    // One channel becomes opaque grey and two become grey plus alpha. Three become opaque RGB, and
    // four are used as they are.
    switch (channels_) {
    case 1:
        c = AColor(res[0], res[0], res[0], 1);
        break;
    case 2:
        c = AColor(res[0], res[0], res[0], res[1]);
        break;
    case 3:
        c = AColor(res[0], res[1], res[2], 1);
        break;
    default:
        c = AColor(res[0], res[1], res[2], res[3]);
        break;
    }
    // Alpha is forced to opaque unless the file's alpha is wanted; conversion follows and works on
    // colour.
    if (!alphaFromFile) c.a = 1;
    if (converter_) c = converter_->Convert(c);
    return c;
}

} // namespace TrelmSDK
