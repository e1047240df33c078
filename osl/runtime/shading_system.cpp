// ShadingSystem: the public face of the shading system, forwarding to ShadingSystemImpl, plus
// system and group attributes, closures, contexts and symbol queries.
#include "group_builder.h"
#include "shading_system_impl.h"

#include <OSL/oslexec.h>

#include <OpenImageIO/texture.h>

#include <atomic>
#include <cctype>
#include <set>

namespace OSL {

namespace {

// Shared by every ShadingSystem. It is atomic so concurrent ShaderGroupBegin calls get distinct
// numbers.
std::atomic<int> g_unnamedGroups{0};

// Routes messages to the standard streams when no handler is given.
ErrorHandler& defaultHandler() {
    return ErrorHandler::default_handler();
}

} // namespace

ShaderGroup::ShaderGroup() = default;
ShaderGroup::~ShaderGroup() = default;

int ShaderGroup::findLayer(ustring layername) const {
    // Searches from the last layer backwards, so when layer names repeat, the latest layer wins.
    // Returns -1 when no layer matches.
    for (size_t l = layers.size(); l-- > 0;)
        if (layers[l].layername == layername) return int(l);
    return -1;
}

// Fills in a texture system and renderer when none are given, and records which of them this
// object owns. err is never null after construction.
ShadingSystemImpl::ShadingSystemImpl(RendererServices* r, TextureSystem* ts, ErrorHandler* e)
    : renderer(r), texsys(ts), err(e ? e : &defaultHandler()) {
    if (!texsys) {
        // A texture system created here is marked as owned and destroyed with this object. One
        // passed in by the caller is never destroyed here.
        texsys = TextureSystem::create(true);
        // Plain scanline images are mipmapped and tiled on first use, as OSL's own default does.
        texsys->attribute("automip", 1);
        texsys->attribute("autotile", 64);
        ownsTexsys = true;
    }
    if (!renderer) {
        // The fallback renderer lives in ownRenderer, so it lasts exactly as long as this object.
        ownRenderer = std::make_unique<RendererServices>(texsys);
        renderer = ownRenderer.get();
    }
    // A renderer without a texture system of its own is given this one.
    if (!renderer->m_texturesys) renderer->m_texturesys = texsys;
    // The order of these names fixes the bits raytype_bit returns: camera is 1, shadow is 2, and
    // so on up to displacement at 128.
    for (const char* t : {"camera", "shadow", "reflection", "refraction", "diffuse", "glossy",
                          "subsurface", "displacement"})
        raytypes.emplace_back(t);
}

ShadingSystemImpl::~ShadingSystemImpl() {
    // The background queue's report callback captures this object. Stopping the queue and dropping
    // the callback before the members go away means no warning is sent to a destroyed system.
    if (tier) {
        tier->stop();
        tier->report = nullptr;
    }
    if (ownsTexsys && texsys) TextureSystem::destroy(texsys);
}

// In mode On, code is compiled synchronously, and a failure leaves the program interpreted and is
// counted in the statistics. In mode Auto, a single background queue is created on first use and
// shared by all programs, which are submitted to it. Any other mode leaves the program
// interpreted.
void ShadingSystemImpl::attachMachineCode(Program& prog) {
    jit::CompileOptions options;
    options.cacheDir = jitCacheDir;
    if (jitMode == jit::Mode::On) {
        std::string why;
        prog.compiledOwner = jit::compileProgram(prog, options, why);
        if (!prog.compiledOwner) {
            jitOnStats.failed.fetch_add(1);
            warning("machine code for a shader group failed, it stays interpreted: " + why);
            return;
        }
        jitOnStats.compiled.fetch_add(1);
        if (prog.compiledOwner->fromCache) jitOnStats.fromCache.fetch_add(1);
        jitOnStats.compileMicroseconds.fetch_add(int64_t(prog.compiledOwner->compileSeconds * 1e6));
        // The release store pairs with the acquire loads in getattribute, so a reader that sees
        // the pointer also sees the finished compiled code.
        prog.compiled.store(prog.compiledOwner.get(), std::memory_order_release);
    } else if (jitMode == jit::Mode::Auto) {
        if (!tier) {
            tier = std::make_shared<jit::TierQueue>();
            tier->report = [this](const std::string& m) { warning(m); };
        }
        prog.tierQueue = tier;
        tier->submit(&prog, options);
    }
}

// The returned pointer points into the closures vector, so a later register_closure may reallocate
// the vector and invalidate it.
const ClosureEntry* ShadingSystemImpl::findClosure(ustring name) const {
    // A later registration of a name replaces the earlier one.
    for (size_t k = closures.size(); k-- > 0;)
        if (closures[k].name == name) return &closures[k];
    return nullptr;
}

// The error, warning, info and message wrappers differ only in the severity they pass to err.
void ShadingSystemImpl::error(const std::string& msg) const {
    (*err)(ErrorHandler::EH_ERROR, msg);
}
void ShadingSystemImpl::warning(const std::string& msg) const {
    (*err)(ErrorHandler::EH_WARNING, msg);
}
void ShadingSystemImpl::info(const std::string& msg) const {
    (*err)(ErrorHandler::EH_INFO, msg);
}
void ShadingSystemImpl::message(const std::string& msg) const {
    (*err)(ErrorHandler::EH_MESSAGE, msg);
}

ShadingSystem::ShadingSystem(RendererServices* renderer, TextureSystem* texturesystem,
                             ErrorHandler* err)
    : m_impl(std::make_unique<ShadingSystemImpl>(renderer, texturesystem, err)) {}

ShadingSystem::~ShadingSystem() = default;

// Integer options are found through a table of member pointers. For example, "optimize" with value
// 2 sets s.optimize to 2 and returns true on the first match.
bool ShadingSystem::attribute(string_view name, TypeDesc type, const void* val) {
    ShadingSystemImpl& s = *m_impl;
    if (type == TypeInt) {
        const int v = *static_cast<const int*>(val);
        static const std::pair<const char*, int ShadingSystemImpl::*> ints[] = {
            {"debug", &ShadingSystemImpl::debug},
            {"compile_report", &ShadingSystemImpl::compileReport},
            {"optimize", &ShadingSystemImpl::optimize},
            {"lockgeom", &ShadingSystemImpl::lockgeom},
            {"debug_nan", &ShadingSystemImpl::debugNan},
            {"debug_uninit", &ShadingSystemImpl::debugUninit},
            {"error_repeats", &ShadingSystemImpl::errorRepeats},
            {"lazylayers", &ShadingSystemImpl::lazyLayers},
            {"countlayerexecs", &ShadingSystemImpl::countLayerExecs},
            {"greedyjit", &ShadingSystemImpl::greedyJit},
            {"lazyglobals", &ShadingSystemImpl::lazyGlobals},
            {"lazyunconnected", &ShadingSystemImpl::lazyUnconnected},
            {"lazyerror", &ShadingSystemImpl::lazyError},
            {"range_checking", &ShadingSystemImpl::rangeChecking},
            {"unknown_coordsys_error", &ShadingSystemImpl::unknownCoordsysError},
            {"strict_messages", &ShadingSystemImpl::strictMessages},
            {"max_loop_iterations", &ShadingSystemImpl::maxLoopIterations},
            {"llvm_debug_layers", &ShadingSystemImpl::debugLayers},
            {"opt_constant_fold", &ShadingSystemImpl::optConstantFold},
            {"opt_elide_useless_ops", &ShadingSystemImpl::optElideUselessOps},
            {"opt_merge_instances", &ShadingSystemImpl::optMergeInstances},
            {"opt_merge_instances_with_userdata",
             &ShadingSystemImpl::optMergeInstancesWithUserdata},
            {"opt_warnings", &ShadingSystemImpl::optWarnings},
            {"opt_coalesce_temps", &ShadingSystemImpl::optCoalesceTemps}};
        for (const auto& e : ints)
            if (name == e.first) {
                s.*(e.second) = v;
                return true;
            }
        // An integer jit mode is handed to the same parser as the string form, using its decimal
        // text. A value the parser refuses returns false and keeps the current mode.
        if (name == "jit") {
            jit::Mode m;
            if (!jit::parseMode(std::to_string(v), m)) return false;
            s.jitMode = m;
            return true;
        }
        // Options of the reference's JIT and optimiser that have no meaning for this executor.
        static const char* accepted[] = {"lazy_userdata",    "userdata_isconnected",
                                         "llvm_optimize",    "llvm_debug",
                                         "opt_peephole",     "opt_elide_unconnected_outputs",
                                         "connection_error", "statistics:level",
                                         "profile",          "max_warnings_per_thread",
                                         "exec_repeat",      "buffer_printf",
                                         "no_noise",         "no_pointcloud",
                                         "force_derivs",     "allow_shader_replacement"};
        // These names are accepted and return true, but nothing is stored.
        for (const char* a : accepted)
            if (name == a) return true;
        return false;
    }
    if (type == TypeString) {
        const std::string v = static_cast<const ustring*>(val)->string();
        // Each line assigns through the comma operator and then yields true.
        if (name == "searchpath:shader") return s.searchpathShader = v, true;
        if (name == "commonspace") return s.commonspace = v, true;
        if (name == "colorspace") return s.colorspace = v, true;
        if (name == "jit") {
            jit::Mode m;
            if (!jit::parseMode(v, m)) return false;
            s.jitMode = m;
            return true;
        }
        if (name == "jit_cache_dir") return s.jitCacheDir = v, true;
        // Accepted with nothing stored.
        if (name == "archive_groupname" || name == "archive_filename") return true;
        return false;
    }
    // Replaces the whole ray type list with arraylen names, so raytype_bit then follows the new
    // order.
    if (type.basetype == TypeDesc::STRING && type.arraylen > 0 && name == "raytypes") {
        s.raytypes.assign(static_cast<const ustring*>(val),
                          static_cast<const ustring*>(val) + type.arraylen);
        return true;
    }
    // A float debug_nan is truncated to an int, so 1.9 becomes 1.
    if (type == TypeFloat && name == "debug_nan") return s.debugNan = int(*(const float*)val), true;
    return false;
}

// Unknown names or types return false and leave *val untouched.
bool ShadingSystem::getattribute(string_view name, TypeDesc type, void* val) {
    ShadingSystemImpl& s = *m_impl;
    if (type == TypeInt) {
        int* out = static_cast<int*>(val);
        if (name == "debug") return *out = s.debug, true;
        if (name == "compile_report") return *out = s.compileReport, true;
        if (name == "optimize") return *out = s.optimize, true;
        if (name == "lockgeom") return *out = s.lockgeom, true;
        if (name == "debug_nan") return *out = s.debugNan, true;
        if (name == "max_loop_iterations") return *out = s.maxLoopIterations, true;
        if (name == "debug_uninit") return *out = s.debugUninit, true;
        if (name == "error_repeats") return *out = s.errorRepeats, true;
        if (name == "lazylayers") return *out = s.lazyLayers, true;
        if (name == "lazyglobals") return *out = s.lazyGlobals, true;
        if (name == "lazyunconnected") return *out = s.lazyUnconnected, true;
        if (name == "lazyerror") return *out = s.lazyError, true;
        if (name == "range_checking") return *out = s.rangeChecking, true;
        if (name == "unknown_coordsys_error") return *out = s.unknownCoordsysError, true;
        if (name == "strict_messages") return *out = s.strictMessages, true;
        if (name == "opt_constant_fold") return *out = s.optConstantFold, true;
        if (name == "opt_elide_useless_ops") return *out = s.optElideUselessOps, true;
        if (name == "opt_merge_instances") return *out = s.optMergeInstances, true;
        if (name == "opt_merge_instances_with_userdata")
            return *out = s.optMergeInstancesWithUserdata, true;
        if (name == "opt_warnings") return *out = s.optWarnings, true;
        if (name == "opt_coalesce_temps") return *out = s.optCoalesceTemps, true;
        if (name == "num_closures") return *out = int(s.closures.size()), true;
        if (name == "jit") return *out = int(s.jitMode), true;
        // Machine code made so far (by "on" and "auto" together), taken from the disk cache,
        // failed.
        auto total = [&](auto member) {
            int n = (s.jitOnStats.*member).load();
            if (s.tier) n += (s.tier->stats.*member).load();
            return n;
        };
        if (name == "stat:jit_compiled") return *out = total(&jit::Stats::compiled), true;
        if (name == "stat:jit_from_cache") return *out = total(&jit::Stats::fromCache), true;
        if (name == "stat:jit_failed") return *out = total(&jit::Stats::failed), true;
        if (name == "jit_wait") {
            // Blocks until the background compiler has nothing left to do.
            if (s.tier) s.tier->waitIdle();
            // After waiting, it reports the same total that stat:jit_compiled would return.
            return *out = total(&jit::Stats::compiled), true;
        }
        return false;
    }
    // Microseconds from both sources are summed and then converted to seconds, so 1,500,000
    // becomes 1.5f.
    if (type == TypeFloat && name == "stat:jit_compile_time") {
        int64_t us = s.jitOnStats.compileMicroseconds.load();
        if (s.tier) us += s.tier->stats.compileMicroseconds.load();
        *static_cast<float*>(val) = float(double(us) * 1e-6);
        return true;
    }
    if (type == TypeString) {
        ustring* out = static_cast<ustring*>(val);
        if (name == "searchpath:shader") return *out = ustring(s.searchpathShader), true;
        if (name == "commonspace") return *out = ustring(s.commonspace), true;
        if (name == "colorspace") return *out = ustring(s.colorspace), true;
        if (name == "jit") return *out = ustring(jit::modeName(s.jitMode)), true;
        if (name == "jit_cache_dir") return *out = ustring(s.jitCacheDir), true;
        return false;
    }
    return false;
}

namespace {

// Names as an array of the requested length, or (type PTR) as a pointer to the group's own
// array, which stays valid as long as the group.
bool putStrings(const std::vector<ustring>& v, TypeDesc type, void* val) {
    // A PTR request receives the vector's own storage, or null when it is empty. A scalar string
    // request needs exactly one name. For arrays, min(size, arraylen) names are copied, so three
    // names into string[2] copy two and leave the rest of a longer buffer unchanged.
    if (type.basetype == TypeDesc::PTR) {
        *static_cast<const ustring**>(val) = v.empty() ? nullptr : v.data();
        return true;
    }
    if (type.basetype != TypeDesc::STRING) return false;
    if (type.arraylen == 0 && type.aggregate == TypeDesc::SCALAR && v.size() != 1) return false;
    const size_t n = std::min<size_t>(v.size(), size_t(std::max(1, type.arraylen)));
    for (size_t k = 0; k < n; ++k) static_cast<ustring*>(val)[k] = v[k];
    return true;
}

} // namespace

// A null group falls back to the system attributes. Each list replacement takes max(1, arraylen)
// names. For a group that has already ended, endGroup runs again so the new outputs or entry
// layers take effect, and its result is returned.
bool ShadingSystem::attribute(ShaderGroup* group, string_view name, TypeDesc type,
                              const void* val) {
    if (!group) return attribute(name, type, val);
    ShadingSystemImpl& s = *m_impl;
    if (type.basetype == TypeDesc::STRING &&
        (name == "renderer_outputs" || name == "entry_layers")) {
        const int n = std::max(1, type.arraylen);
        std::vector<ustring> v(static_cast<const ustring*>(val),
                               static_cast<const ustring*>(val) + n);
        if (name == "renderer_outputs")
            group->rendererOutputs = v;
        else
            group->entryLayers = v;
        if (group->ended) return endGroup(s, *group);
        return true;
    }
    if (type == TypeString && name == "groupname") {
        group->name = *static_cast<const ustring*>(val);
        return true;
    }
    return false;
}

bool ShadingSystem::getattribute(ShaderGroup* group, string_view name, TypeDesc type, void* val) {
    if (!group) return getattribute(name, type, val);
    const ShaderGroup& g = *group;
    if (name == "num_layers" && type == TypeInt) return *(int*)val = int(g.layers.size()), true;
    if (name == "groupname" && type == TypeString) return *(ustring*)val = g.name, true;
    // Without a built program these names skip this branch and, unless matched later, return
    // false.
    if (type == TypeInt && g.program &&
        (name == "stat:ops_folded" || name == "stat:ops_removed" || name == "stat:layers_merged" ||
         name == "stat:instructions")) {
        const Program& p = *g.program;
        *(int*)val = name == "stat:ops_folded"      ? p.optFolded
                     : name == "stat:ops_removed"   ? p.optRemoved
                     : name == "stat:layers_merged" ? p.optMergedLayers
                                                    : int(p.instrs.size());
        return true;
    }
    // Reports 0, instead of failing, when the group has no program yet.
    if (name == "jit_compiled" && type == TypeInt) {
        // Whether executions of the group now run machine code.
        const bool ready = g.program && g.program->compiled.load(std::memory_order_acquire);
        return *(int*)val = ready ? 1 : 0, true;
    }
    if (type == TypeInt && g.program &&
        (name == "stat:jit_inlined_ops" || name == "stat:jit_called_ops")) {
        // These statistics fail until machine code has been published.
        const CompiledProgram* code = g.program->compiled.load(std::memory_order_acquire);
        if (!code) return false;
        *(int*)val = name == "stat:jit_inlined_ops" ? code->inlinedOps : code->calledOps;
        return true;
    }
    if (name == "pickle" && type == TypeString)
        return *(ustring*)val = ustring(serializeGroup(g)), true;
    if (name == "layer_names" && type.basetype == TypeDesc::STRING) {
        std::vector<ustring> names;
        for (const ShaderInstance& i : g.layers) names.push_back(i.layername);
        return putStrings(names, type, val);
    }
    if (name == "num_renderer_outputs" && type == TypeInt)
        return *(int*)val = int(g.rendererOutputs.size()), true;
    if (name == "renderer_outputs" && type.basetype == TypeDesc::STRING)
        return putStrings(g.rendererOutputs, type, val);
    const ShaderGroup::Needs& needs = g.needs;
    if (name == "num_globals_needed" && type == TypeInt)
        return *(int*)val = int(needs.globals.size()), true;
    // The list queries accept whatever putStrings does: a PTR, a scalar string when exactly one
    // name exists, or a string array.
    if (name == "globals_needed") return putStrings(needs.globals, type, val);
    if (name == "num_attributes_needed" && type == TypeInt)
        return *(int*)val = int(needs.attributes.size()), true;
    if (name == "attributes_needed") return putStrings(needs.attributes, type, val);
    if (name == "attribute_scopes") return putStrings(needs.scopes, type, val);
    if (name == "unknown_attributes_needed" && type == TypeInt)
        return *(int*)val = needs.unknownAttributes, true;
    if (name == "num_textures_needed" && type == TypeInt)
        return *(int*)val = int(needs.textures.size()), true;
    if (name == "textures_needed") return putStrings(needs.textures, type, val);
    if (name == "unknown_textures_needed" && type == TypeInt)
        return *(int*)val = needs.unknownTextures, true;
    if (name == "num_closures_needed" && type == TypeInt)
        return *(int*)val = int(needs.closures.size()), true;
    if (name == "closures_needed") return putStrings(needs.closures, type, val);
    if (name == "unknown_closures_needed" && type == TypeInt)
        return *(int*)val = needs.unknownClosures, true;
    return false;
}

// Empty names and empty data are refused before parsing. An unknown op produces two errors. A
// successful load replaces, under the lock, any master already stored under this name.
bool ShadingSystem::LoadMemoryCompiledShader(string_view shadername, string_view buffer) {
    ShadingSystemImpl& s = *m_impl;
    if (shadername.empty()) {
        s.error("Attempt to load shader with empty name \"\".");
        return false;
    }
    if (buffer.empty()) {
        s.error("Attempt to load shader \"" + std::string(shadername) + "\" with empty OSO data.");
        return false;
    }
    std::string err, unknownOp;
    ShaderMasterRef m = loadShaderMaster(shadername, std::string(buffer), err, unknownOp);
    if (!m && !unknownOp.empty()) {
        s.error(unknownOp);
        s.error("Unable to parse preloaded shader \"" + std::string(shadername) + "\"");
        return false;
    }
    if (!m) {
        s.error("Unable to parse preloaded shader \"" + std::string(shadername) + "\": " + err);
        return false;
    }
    std::lock_guard<std::mutex> lock(s.mastersMutex);
    s.masters[ustring(shadername)] = m;
    return true;
}

// The new group becomes current, and the overloads that take no group act on it until
// ShaderGroupEnd or a failed parse clears it.
ShaderGroupRef ShadingSystem::ShaderGroupBegin(string_view groupname) {
    auto g = std::make_shared<ShaderGroup>();
    // Unnamed groups are numbered from 1, giving unnamed_group_1, unnamed_group_2 and so on.
    g->name = groupname.empty() ? ustring("unnamed_group_" + std::to_string(++g_unnamedGroups))
                                : ustring(groupname);
    m_impl->current = g;
    return g;
}

ShaderGroupRef ShadingSystem::ShaderGroupBegin(string_view groupname, string_view,
                                               string_view groupspec) {
    ShaderGroupRef g = ShaderGroupBegin(groupname);
    if (groupspec.empty()) return g;
    // The serialised form: "param TYPE NAME VALUES... ;", "shader NAME LAYER ;",
    // "connect A.x B.y ;".
    // Statements end at ';'; a failing one is shown with the rest of the text after it.
    std::vector<std::pair<size_t, std::string>> stmts;
    // Cuts the spec at each ';', and the last statement runs to the end when no ';' follows it.
    // For each statement it keeps the position of the first non-space character, so an error can
    // quote the text from there on.
    for (size_t at = 0; at < groupspec.size();) {
        size_t end = groupspec.find(';', at);
        if (end == string_view::npos) end = groupspec.size();
        size_t first = at;
        while (first < end && std::isspace(static_cast<unsigned char>(groupspec[first]))) ++first;
        stmts.emplace_back(first, std::string(groupspec.substr(at, end - at)));
        at = end + 1;
    }
    bool ok = true;
    for (auto& [stmtBegin, rawStmt] : stmts) {
        const std::string stmt(OIIO::Strutil::strip(rawStmt));
        if (stmt.empty()) continue;
        const bool okBefore = ok;
        ok = true;
        std::vector<std::string> tok;
        {
            std::string cur;
            bool quoted = false;
            // Outside quotes, spaces, tabs, newlines and commas separate tokens, and quotes stay
            // in the token. For example, param float Kd 0.5 gives param, float, Kd and 0.5.
            for (size_t k = 0; k < stmt.size(); ++k) {
                const char c = stmt[k];
                if (c == '"') {
                    quoted = !quoted;
                    cur += c;
                } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == ',')) {
                    if (!cur.empty()) tok.push_back(cur), cur.clear();
                } else {
                    cur += c;
                }
            }
            if (!cur.empty()) tok.push_back(cur);
        }
        if (tok.empty()) continue;
        if (tok[0] == "shader" && tok.size() >= 2) {
            // The usage is always "surface", and the layer name defaults to the shader name when
            // no third token is present.
            ok &= Shader(*g, "surface", tok[1], tok.size() >= 3 ? tok[2] : tok[1]);
        } else if (tok[0] == "connect" && tok.size() >= 3) {
            // Each side is split at its first dot, so "a.Cout" names layer a and parameter Cout. A
            // side without a dot fails the statement.
            const size_t a = tok[1].find('.'), b = tok[2].find('.');
            ok = a != std::string::npos && b != std::string::npos &&
                 ConnectShaders(*g, tok[1].substr(0, a), tok[1].substr(a + 1), tok[2].substr(0, b),
                                tok[2].substr(b + 1));
        } else if ((tok[0] == "param" && tok.size() >= 3) ||
                   (tok.size() >= 2 && TypeDesc(tok[0].c_str()).basetype != TypeDesc::UNKNOWN)) {
            // "param" may be left out where the statement starts with a type name.
            const size_t typeTok = tok[0] == "param" ? 1 : 0;
            TypeDesc t(tok[typeTok].c_str());
            const std::string pname = tok[typeTok + 1];
            bool lockgeom = true;
            std::vector<std::string> values;
            for (size_t k = typeTok + 2; k < tok.size(); ++k) {
                // A token beginning "[[" starts metadata. lockgeom=0 in that token or the next one
                // clears lockgeom, and no later token is read as a value.
                if (tok[k].rfind("[[", 0) == 0) {
                    if (tok[k].find("lockgeom=0") != std::string::npos ||
                        (k + 1 < tok.size() && tok[k + 1].find("lockgeom=0") != std::string::npos))
                        lockgeom = false;
                    break;
                }
                values.push_back(tok[k]);
            }
            ok = t.basetype != TypeDesc::UNKNOWN;
            // An unsized array ("float[]") takes as many elements as values follow.
            if (t.arraylen < 0)
                t.arraylen = std::max<int>(1, int(values.size()) / std::max<int>(1, t.aggregate));
            // Missing values stay zero or empty, and values beyond count are ignored.
            const size_t count = t.numelements() * t.aggregate;
            if (!ok) {
            } else if (t.basetype == TypeDesc::STRING) {
                std::vector<ustring> v(count);
                for (size_t k = 0; k < count && k < values.size(); ++k) {
                    std::string sv = values[k];
                    // A value starting with a quote loses its first and last characters, and
                    // escapes are then unescaped.
                    if (sv.size() >= 2 && sv.front() == '"') sv = sv.substr(1, sv.size() - 2);
                    v[k] = ustring(OIIO::Strutil::unescape_chars(sv));
                }
                Parameter(*g, pname, t, v.data(), lockgeom);
            } else if (t.basetype == TypeDesc::INT) {
                std::vector<int> v(count);
                for (size_t k = 0; k < count && k < values.size(); ++k)
                    v[k] = OIIO::Strutil::stoi(values[k]);
                Parameter(*g, pname, t, v.data(), lockgeom);
            } else {
                std::vector<float> v(count);
                for (size_t k = 0; k < count && k < values.size(); ++k)
                    v[k] = OIIO::Strutil::stof(values[k]);
                Parameter(*g, pname, t, v.data(), lockgeom);
            }
        } else {
            ok = false;
        }
        // A failing statement ends the whole parse: the current group is cleared, an error quotes
        // the spec from that statement onwards, and null is returned.
        if (!ok) {
            m_impl->error("ShaderGroupBegin: error parsing group description: \n        group: " +
                          g->name.string() + "\n        problem might be here: " +
                          std::string(groupspec.substr(stmtBegin)));
            m_impl->current.reset();
            return nullptr;
        }
        ok = okBefore;
    }
    return g;
}

bool ShadingSystem::ShaderGroupEnd() {
    if (!m_impl->current) {
        m_impl->error("ShaderGroupEnd() was called without ShaderGroupBegin()");
        return false;
    }
    ShaderGroupRef g = m_impl->current;
    // current is cleared before ending, so a failed end still leaves no current group.
    m_impl->current.reset();
    return ShaderGroupEnd(*g);
}

bool ShadingSystem::ShaderGroupEnd(ShaderGroup& group) {
    return endGroup(*m_impl, group);
}

// This and the other overloads without a group act on the group from ShaderGroupBegin and fail,
// with an error, when there is none.
bool ShadingSystem::Parameter(string_view name, TypeDesc t, const void* val, bool lockgeom) {
    if (!m_impl->current) {
        m_impl->error("Parameter() called before ShaderGroupBegin()");
        return false;
    }
    return Parameter(*m_impl->current, name, t, val, lockgeom);
}

bool ShadingSystem::Parameter(ShaderGroup& group, string_view name, TypeDesc t, const void* val,
                              bool lockgeom) {
    return addParameter(*m_impl, group, name, t, val, lockgeom);
}

bool ShadingSystem::Shader(string_view usage, string_view shadername, string_view layername) {
    if (!m_impl->current) {
        m_impl->error("Shader() called before ShaderGroupBegin()");
        return false;
    }
    return Shader(*m_impl->current, usage, shadername, layername);
}

bool ShadingSystem::Shader(ShaderGroup& group, string_view usage, string_view shadername,
                           string_view layername) {
    return addShader(*m_impl, group, usage, shadername, layername);
}

bool ShadingSystem::ConnectShaders(string_view srclayer, string_view srcparam, string_view dstlayer,
                                   string_view dstparam) {
    if (!m_impl->current) {
        m_impl->error("ConnectShaders() called before ShaderGroupBegin()");
        return false;
    }
    return ConnectShaders(*m_impl->current, srclayer, srcparam, dstlayer, dstparam);
}

bool ShadingSystem::ConnectShaders(ShaderGroup& group, string_view srclayer, string_view srcparam,
                                   string_view dstlayer, string_view dstparam) {
    return connectShaders(*m_impl, group, srclayer, srcparam, dstlayer, dstparam);
}

// The parameter list ends at an entry with a default TypeDesc, whose offset and field_size give
// the struct's size and alignment (at least 1). A null list records no parameters. Repeated names
// are all appended, and findClosure picks the latest.
void ShadingSystem::register_closure(string_view name, int id, const ClosureParam* params,
                                     PrepareClosureFunc, SetupClosureFunc) {
    ClosureEntry e;
    e.name = ustring(name);
    e.id = id;
    if (params) {
        for (const ClosureParam* p = params;; ++p) {
            if (p->type == TypeDesc()) {
                e.structSize = p->offset;
                e.structAlign = std::max(1, p->field_size);
                break;
            }
            e.params.push_back(*p);
        }
    }
    m_impl->closures.push_back(std::move(e));
}

bool ShadingSystem::query_closure(const char** name, int* id, const ClosureParam** params) {
    for (const ClosureEntry& e : m_impl->closures) {
        // A non-empty name selects by name; an id is used only when no name is given. The search
        // takes the first registration, whereas findClosure takes the last.
        if ((name && *name && e.name == *name) || (id && !(name && *name) && e.id == *id)) {
            if (name) *name = e.name.c_str();
            if (id) *id = e.id;
            if (params) *params = e.params.data();
            return true;
        }
    }
    return false;
}

// The caller owns the result and frees it with destroy_thread_info.
PerThreadInfo* ShadingSystem::create_thread_info() {
    return new PerThreadInfo;
}

void ShadingSystem::destroy_thread_info(PerThreadInfo* threadinfo) {
    delete threadinfo;
}

ShadingContext* ShadingSystem::get_context(PerThreadInfo* threadinfo,
                                           TextureSystem::Perthread* textureThread) {
    ShadingContext* c = nullptr;
    // Reuses the most recently released context of this thread info. With no thread info, or an
    // empty free list, a new context is made that returns to that thread info when released.
    if (threadinfo && !threadinfo->freeContexts.empty()) {
        c = threadinfo->freeContexts.back().release();
        threadinfo->freeContexts.pop_back();
    } else {
        c = new ShadingContext(*m_impl, threadinfo);
    }
    // A context may be taken up by another thread than last time: its texture data is not kept.
    c->textureThread = textureThread;
    // An owner is recorded only when texture data is given. Otherwise both fields are null, and
    // the data is fetched on first use.
    c->textureThreadOwner =
        textureThread && m_impl->renderer ? m_impl->renderer->texturesys() : nullptr;
    return c;
}

void ShadingSystem::release_context(ShadingContext* ctx) {
    if (!ctx) return;
    // Contexts tied to a thread info go back to its free list, which then owns them. Others are
    // deleted.
    if (ctx->thread) {
        ctx->thread->freeContexts.emplace_back(ctx);
        return;
    }
    delete ctx;
}

bool ShadingSystem::execute(ShadingContext& ctx, ShaderGroup& group, int, ShaderGlobals& globals,
                            void*, void*, bool run) {
    return m_impl->execute(ctx, group, globals, run);
}

bool ShadingSystem::execute(ShadingContext* ctx, ShaderGroup& group, ShaderGlobals& globals,
                            bool run) {
    // With no context given, a temporary one without thread info is made and then deleted after
    // this single execution.
    if (ctx) return m_impl->execute(*ctx, group, globals, run);
    ShadingContext* c = get_context();
    const bool ok = m_impl->execute(*c, group, globals, run);
    release_context(c);
    return ok;
}

const ShaderSymbol* ShadingSystem::find_symbol(const ShaderGroup& group, ustring layername,
                                               ustring symbolname) const {
    if (!group.program) return nullptr;
    const Program& prog = *group.program;
    // Layers are searched from last to first, so an unqualified name finds the latest layer's
    // symbol. With a layer name, only the last layer of that name is searched. Symbols without
    // storage never match.
    for (size_t l = prog.layers.size(); l-- > 0;) {
        const ProgramLayer& pl = prog.layers[l];
        if (!layername.empty() && pl.name != layername) continue;
        for (int s = pl.firstSymbol; s < pl.firstSymbol + pl.symbolCount; ++s)
            if (prog.symbols[size_t(s)].name == symbolname && prog.symbols[size_t(s)].hasStorage)
                return &prog.symbols[size_t(s)];
        if (!layername.empty()) return nullptr;
    }
    return nullptr;
}

const ShaderSymbol* ShadingSystem::find_symbol(const ShaderGroup& group, ustring symbolname) const {
    const std::string& full = symbolname.string();
    const size_t dot = full.find('.');
    // "layer.sym" is first tried as a layer and a symbol split at the first dot. If that fails,
    // the whole name is searched across all layers.
    if (dot != std::string::npos) {
        if (const ShaderSymbol* s =
                find_symbol(group, ustring(full.substr(0, dot)), ustring(full.substr(dot + 1))))
            return s;
    }
    return find_symbol(group, ustring(), symbolname);
}

TypeDesc ShadingSystem::symbol_typedesc(const ShaderSymbol* sym) const {
    if (!sym) return TypeDesc();
    return sym->type;
}

const void* ShadingSystem::symbol_address(const ShadingContext& ctx,
                                          const ShaderSymbol* sym) const {
    // An address is given only while the context's heap is bound to the same program serial as the
    // symbol. Otherwise the result is null.
    if (!sym || !sym->hasStorage || !ctx.heap || ctx.boundSerial != sym->programSerial)
        return nullptr;
    return ctx.heap + sym->offset;
}

const void* ShadingSystem::get_symbol(ShadingContext& ctx, ustring layername, ustring symbolname,
                                      TypeDesc& type) const {
    // type stays the default TypeDesc unless an address is found.
    type = TypeDesc();
    if (!ctx.prog || !ctx.prog->group) return nullptr;
    const ShaderGroup& g = *ctx.prog->group;
    const ShaderSymbol* sym =
        layername.empty() ? find_symbol(g, symbolname) : find_symbol(g, layername, symbolname);
    const void* addr = symbol_address(ctx, sym);
    if (addr) type = sym->type;
    return addr;
}

bool ShadingSystem::execute_init(ShadingContext& ctx, ShaderGroup& group, int, ShaderGlobals& sg,
                                 void*, void*, bool run) {
    return m_impl->executeInit(ctx, group, sg, run);
}

bool ShadingSystem::execute_layer(ShadingContext& ctx, int, ShaderGlobals& sg, void*, void*,
                                  int layernumber) {
    if (ctx.sg != &sg) ctx.sg = &sg;
    return m_impl->executeLayer(ctx, layernumber);
}

bool ShadingSystem::execute_cleanup(ShadingContext& ctx) {
    return m_impl->executeCleanup(ctx);
}

int ShadingSystem::find_layer(const ShaderGroup& group, ustring layername) const {
    return group.findLayer(layername);
}

bool ShadingSystem::ReParameter(ShaderGroup& group, string_view layername, string_view paramname,
                                TypeDesc type, const void* val) {
    ShadingSystemImpl& s = *m_impl;
    const int l = group.findLayer(ustring(layername));
    if (l < 0) {
        s.error("ReParameter: no layer \"" + std::string(layername) + "\" in group \"" +
                group.name.string() + "\"");
        return false;
    }
    ShaderInstance& inst = group.layers[size_t(l)];
    // The index returned by findSymbol is also the symbol's offset within the layer's range of
    // program symbols, as used further down.
    const int sym = inst.master->findSymbol(ustring(paramname));
    if (sym < 0 || !inst.master->symbols[size_t(sym)].isParam()) {
        s.error("ReParameter: layer \"" + std::string(layername) + "\" has no parameter \"" +
                std::string(paramname) + "\"");
        return false;
    }
    const MasterSymbol& ms = inst.master->symbols[size_t(sym)];
    const InstanceValue* old = inst.valueFor(sym);
    // The instance's own value decides lockgeom when it has one; otherwise the master's default
    // decides.
    const bool geometric = old ? !old->lockgeom : !ms.lockgeom;
    const TypeDesc st = ms.type.simpletype();
    if (!geometric || type.basetype != st.basetype || type.aggregate != st.aggregate ||
        (st.arraylen > 0 && type.arraylen != st.arraylen)) {
        // Constant parameters may have been folded into the code; values of another type
        // would have to be converted: both are refused, leaving the group as it was.
        return false;
    }
    InstanceValue iv;
    iv.symbol = sym;
    iv.type = type;
    iv.lockgeom = false;
    iv.data.assign(static_cast<const char*>(val), static_cast<const char*>(val) + type.size());
    bool replaced = false;
    for (InstanceValue& v : inst.values)
        if (v.symbol == sym) v = iv, replaced = true;
    if (!replaced) inst.values.push_back(iv);
    // When the program already exists, the new value is also written into its initial image.
    if (group.program) {
        Program& prog = *group.program;
        const ProgramLayer& pl = prog.layers[size_t(l)];
        const ShaderSymbol& ps = prog.symbols[size_t(pl.firstSymbol + sym)];
        if (ps.hasStorage)
            writeValue(prog.initImage.data() + ps.offset, ps.type, ms, inst.valueFor(sym));
    }
    return true;
}

int ShadingSystem::raytype_bit(ustring name) {
    const auto& types = m_impl->raytypes;
    // For example, with the default list, "shadow" at index 1 gives 2. A name not in the list
    // gives 0.
    for (size_t k = 0; k < types.size(); ++k)
        if (types[k] == name) return 1 << k;
    return 0;
}

TextureSystem* ShadingSystem::texturesys() const {
    return m_impl->texsys;
}

RendererServices* ShadingSystem::renderer() const {
    return m_impl->renderer;
}

} // namespace OSL
