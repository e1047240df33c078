// Base of the host's own 2D maps: turns a context into map coordinates, caches colours per
// sample, and derives mono and bump from the colour lookup.
#pragma once

#include <trelm/core/texmap.h>
#include <trelm/scene/shade_context.h>
#include <trelm/scene/uv_gen.h>

namespace TrelmSDK {

class MappedTexmap : public Texmap {
public:
    UVGen uvGen;

    // Non-zero: stamped into the contexts the map evaluates (the SDK's map base has no G-buffer
    // ID of its own).
    int GetGBufID() const { return gbufID_; }
    void SetGBufID(int id) { gbufID_ = id; }

    AColor EvalColor(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;

    // The colour at map coordinate uv with its screen derivatives; the context is given for
    // sub-maps, which are evaluated at the context's own sample.
    virtual AColor Lookup(ShadeContext& sc, const Point2& uv, const Point2& dx,
                          const Point2& dy) = 0;

    // Scene files: the base-material data, the coordinates, the class's own settings and the maps
    // in its slots (by their numbers in the file).
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

protected:
    // For a class's Clone: the base data, coordinates and (once the whole hierarchy is cloned)
    // the slots, which follow their maps' clones where those exist.
    void CloneMappedInto(MappedTexmap* to, RemapDir& remap);
    virtual void SaveSettings(ISave* isave) { (void)isave; }
    virtual IOResult LoadSettings(ILoad* iload) {
        (void)iload;
        return IO_OK;
    }

private:
    int gbufID_ = 0;
};

} // namespace TrelmSDK
