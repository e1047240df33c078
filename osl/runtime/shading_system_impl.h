// The shading system's state behind the public ShadingSystem: loaded masters, registered
// closures, attributes and the group being built.
#pragma once

#include "jit/jit.h"
#include "shader_group.h"
#include "shading_context.h"

#include <OSL/oslexec.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace OSL {

struct ClosureEntry {
    ustring name;
    int id = 0;
    std::vector<ClosureParam> params; // without the terminating entry
    int structSize = 0, structAlign = 1;
};

class ShadingSystemImpl {
public:
    ShadingSystemImpl(RendererServices* renderer, TextureSystem* texsys, ErrorHandler* err);
    ~ShadingSystemImpl();

    RendererServices* renderer = nullptr;
    TextureSystem* texsys = nullptr;
    bool ownsTexsys = false;
    ErrorHandler* err = nullptr;
    std::unique_ptr<RendererServices> ownRenderer;

    // Masters are loaded on the main thread; the lock keeps concurrent loads and Shader calls
    // from different threads consistent. Execution never touches it.
    mutable std::mutex mastersMutex;
    std::map<ustring, ShaderMasterRef> masters;

    std::vector<ClosureEntry> closures; // written by register_closure before groups are built
    std::vector<ustring> raytypes;

    // Attributes (written by attribute() on the main thread, read while building groups).
    int debug = 0, compileReport = 0, optimize = 2, lockgeom = 1, debugNan = 0, debugUninit = 0;
    int errorRepeats = 0, lazyLayers = 1, countLayerExecs = 0, greedyJit = 0;
    int lazyGlobals = 1, lazyUnconnected = 1, lazyError = 1, debugLayers = 0;
    int unknownCoordsysError = 1; // report spaces nobody knows
    int strictMessages = 1;       // report a message set after a query found it missing
    // Loop iterations one execution may run before it is stopped as runaway (0: no limit). Real
    // shaders stay far below; a shader that never leaves a loop costs a fraction of a second.
    int maxLoopIterations = 10'000'000;
    int rangeChecking = 1; // report out-of-range indices (shaders may turn it off for themselves)
    // The optimiser's switches (see optimizer.h).
    int optConstantFold = 1, optElideUselessOps = 1, optMergeInstances = 1;
    int optMergeInstancesWithUserdata = 1, optWarnings = 0, optCoalesceTemps = 1;
    std::string searchpathShader;
    std::string commonspace = "common";
    std::string colorspace = "Rec709";
    // Machine code ("jit": off, on, auto) and where its object code is kept ("jit_cache_dir").
    jit::Mode jitMode = jit::defaultMode();
    std::string jitCacheDir;
    // The background compiler of "auto" mode, made on first use. Programs keep it alive while
    // they live; the system stops it when it goes.
    std::shared_ptr<jit::TierQueue> tier;
    jit::Stats jitOnStats; // compiles done in "on" mode (on the thread that ended the group)

    // Gives a freshly built program its machine code as the mode says.
    void attachMachineCode(Program& prog);

    ShaderGroupRef current;

    ShaderMasterRef findMaster(ustring name);
    const ClosureEntry* findClosure(ustring name) const;

    void error(const std::string& msg) const;
    void warning(const std::string& msg) const;
    void info(const std::string& msg) const;
    void message(const std::string& msg) const;

    bool execute(ShadingContext& ctx, ShaderGroup& group, ShaderGlobals& sg, bool run);
    // execute() in three steps, for renderers that run chosen layers themselves.
    bool executeInit(ShadingContext& ctx, ShaderGroup& group, ShaderGlobals& sg, bool run);
    bool executeLayer(ShadingContext& ctx, int layer);
    bool executeCleanup(ShadingContext& ctx);
};

} // namespace OSL
