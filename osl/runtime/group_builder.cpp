// Building shader groups: instance values, layers from loaded or searched masters, connections
// with type checks, and the program made when the group ends.
#include "group_builder.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace OSL {

namespace {

// Appended to every error message in this file, so the group's name follows the message on its own
// indented line.
std::string groupSuffix(const ShaderGroup& g) {
    return "\n        group: " + g.name.string();
}

// "name", "name[3]" (array element, or component of a triple): the base name and index.
void splitIndex(string_view full, std::string& base, int& index) {
    // With no index, base is the whole text and index stays -1. For example, "Cs[1]" gives base
    // "Cs" and index 1, and "Kd" gives "Kd" and -1.
    base = std::string(full);
    index = -1;
    const size_t open = base.find('[');
    // Only a name that both contains '[' and ends in ']' is split. atoi reads the digits after the
    // bracket and stops at the closing ']'.
    if (open != std::string::npos && base.back() == ']') {
        index = std::atoi(base.c_str() + open + 1);
        base = base.substr(0, open);
    }
}

// Decides whether a value of type src may feed a parameter part of type dst. Closures only pair
// with closures of the same array length. Structs are refused here because connectShaders splits
// them into fields first. Strings only pair with the identical string type. For numbers, only the
// array lengths and aggregates are compared.
bool typesConnectable(const TypeSpec& src, const TypeSpec& dst) {
    if (src.is_closure_based() || dst.is_closure_based())
        return src.is_closure_based() && dst.is_closure_based() &&
               src.arraylength() == dst.arraylength();
    if (src.is_structure_based() || dst.is_structure_based()) return false;
    const TypeDesc s = src.simpletype(), d = dst.simpletype();
    if (s.basetype == TypeDesc::STRING || d.basetype == TypeDesc::STRING) return s == d;
    // An unsized array input takes the length of the array connected to it.
    if (s.arraylen != d.arraylen && !(d.arraylen < 0 && s.arraylen > 0)) return false;
    // Base types other than string are not compared, so an int output feeds a float input, and a
    // float[4] feeds a float[].
    if (s.aggregate == d.aggregate) return true;
    // A single number feeds every component of a triple.
    return s.aggregate == TypeDesc::SCALAR && d.aggregate == TypeDesc::VEC3;
}

// ok reports whether the file could be read. The text is returned either way and is empty on
// failure.
std::string readFile(const std::string& path, bool& ok) {
    std::string text;
    ok = OIIO::Filesystem::read_text_file(path, text);
    return text;
}

} // namespace

// Stores a value under its name until the next addShader consumes it, and always returns true. The
// buffer holds t.size() bytes. A null val or a zero size leaves the buffer zero-filled, because
// resize value-initialises the bytes.
bool addParameter(ShadingSystemImpl&, ShaderGroup& g, string_view name, TypeDesc t, const void* val,
                  bool lockgeom) {
    PendingParameter p;
    p.name = ustring(name);
    p.type = t;
    p.lockgeom = lockgeom;
    // For example, a float[3] takes 12 bytes. A string takes one ustring per element, which is
    // what serializeGroup reads back.
    const size_t size = t.size();
    p.data.resize(size);
    if (val && size) std::memcpy(p.data.data(), val, size);
    // Setting the same name twice before a shader keeps only the later value, in the position of
    // the earlier one.
    for (PendingParameter& q : g.pending)
        if (q.name == p.name) {
            q = std::move(p);
            return true;
        }
    g.pending.push_back(std::move(p));
    return true;
}

// Finds or loads the master, then builds a layer from it. Each pending value that names one of the
// master's parameters and has an acceptable type is moved into the instance. The pending list is
// then emptied, and the layer is appended, so a layer's index is its position in the order of
// calls.
bool addShader(ShadingSystemImpl& sys, ShaderGroup& g, string_view usage, string_view shadername,
               string_view layername) {
    const ustring name(shadername);
    ShaderMasterRef master = sys.findMaster(name);
    if (!master) {
        // The pending parameters stay for the next shader that loads, as in the reference.
        sys.error("Could not find shader \"" + name.string() + "\"" + groupSuffix(g));
        return false;
    }
    ShaderInstance inst;
    inst.master = master;
    inst.usage = ustring(usage);
    // An unnamed layer is known by its shader and position, as "shader_N".
    inst.layername = layername.empty()
                         ? ustring(name.string() + "_" + std::to_string(g.layers.size()))
                         : ustring(layername);
    for (PendingParameter& p : g.pending) {
        int sym = master->findSymbol(p.name);
        if (sym < 0 || !master->symbols[size_t(sym)].isParam()) {
            // Unknown parameters are ignored, as the reference does.
            continue;
        }
        const MasterSymbol& ms = master->symbols[size_t(sym)];
        if (ms.type.is_closure_based()) {
            sys.warning("skipping assignment of closure: " + p.name.string());
            continue;
        }
        if (ms.type.is_structure_based()) continue; // its fields are parameters of their own
        // The value's type must be the parameter's (any triple for a triple, any length for an
        // unsized array), or one float for a triple; numbers are not converted.
        const TypeDesc st = ms.type.simpletype();
        // For example, a float[] parameter takes a float[5] value, a color parameter takes a float
        // (floatToTriple), and a float parameter refuses an int because the base types differ.
        // Vector semantics are not compared, so a point value sets a color.
        const bool sameKind = st.basetype == p.type.basetype && st.aggregate == p.type.aggregate &&
                              (st.arraylen == p.type.arraylen || st.arraylen < 0);
        const bool floatToTriple =
            st.aggregate == TypeDesc::VEC3 && st.arraylen == 0 && p.type == TypeDesc::FLOAT;
        if (!sameKind && !floatToTriple) {
            sys.warning("attempting to set parameter with wrong type: " + p.name.string() +
                        " (expected '" + std::string(st.c_str()) + "', received '" +
                        std::string(p.type.c_str()) + "')");
            continue;
        }
        InstanceValue iv;
        iv.symbol = sym;
        iv.type = p.type;
        iv.data = std::move(p.data);
        // The value stays locked to the geometry only when both the caller and the master's
        // declaration ask for it.
        iv.lockgeom = p.lockgeom && ms.lockgeom;
        inst.values.push_back(std::move(iv));
    }
    // Cleared after every parameter has been looked at, so skipped and mistyped values are dropped
    // rather than carried on to the next shader.
    g.pending.clear();
    g.layers.push_back(std::move(inst));
    return true;
}

// Records an edge from one layer's parameter, or one of its elements or components, to a parameter
// of a later layer. It returns false with an error for an unknown layer or parameter, a wrong
// order, a blocked input, a bad index or incompatible types.
bool connectShaders(ShadingSystemImpl& sys, ShaderGroup& g, string_view srclayer,
                    string_view srcparam, string_view dstlayer, string_view dstparam) {
    const int sl = g.findLayer(ustring(srclayer));
    if (sl < 0) {
        sys.error("ConnectShaders: source layer \"" + std::string(srclayer) + "\" not found" +
                  groupSuffix(g));
        return false;
    }
    const int dl = g.findLayer(ustring(dstlayer));
    if (dl < 0) {
        sys.error("ConnectShaders: destination layer \"" + std::string(dstlayer) + "\" not found" +
                  groupSuffix(g));
        return false;
    }
    // Layers run in the order they were added, so the source must come strictly earlier. A layer
    // connecting to itself, or layer 2 feeding layer 1, is refused.
    if (sl >= dl) {
        sys.error("ConnectShaders: source layer \"" + std::string(srclayer) +
                  "\" is not upstream of destination layer \"" + std::string(dstlayer) + "\"" +
                  groupSuffix(g));
        return false;
    }
    const ShaderMaster& sm = *g.layers[size_t(sl)].master;
    const ShaderMaster& dm = *g.layers[size_t(dl)].master;
    std::string sbase, dbase;
    int sidx, didx;
    // Indices are parsed before lookup, so "Cout[1]" looks up the parameter "Cout".
    splitIndex(srcparam, sbase, sidx);
    splitIndex(dstparam, dbase, didx);
    const int ssym = sm.findSymbol(ustring(sbase));
    const int dsym = dm.findSymbol(ustring(dbase));
    if (ssym < 0 || !sm.symbols[size_t(ssym)].isParam()) {
        sys.error("ConnectShaders: \"" + std::string(srclayer) + "\" has no parameter named \"" +
                  sbase + "\"" + groupSuffix(g));
        return false;
    }
    if (dsym < 0 || !dm.symbols[size_t(dsym)].isParam()) {
        sys.error("ConnectShaders: \"" + std::string(dstlayer) + "\" has no parameter named \"" +
                  dbase + "\"" + groupSuffix(g));
        return false;
    }
    const MasterSymbol& s = sm.symbols[size_t(ssym)];
    const MasterSymbol& d = dm.symbols[size_t(dsym)];
    for (const ShaderMetadata& md : d.metadata)
        if (md.name == "allowconnect" && std::atoi(md.value.c_str()) == 0) {
            sys.error("ConnectShaders: cannot connect to " + std::string(dstlayer) + "." + dbase +
                      " because it has metadata allowconnect=0" + groupSuffix(g));
            return false;
        }

    // Structs connect field by field.
    if (s.isStruct() || d.isStruct()) {
        // Both sides must be structs with the same number of fields, and neither may be indexed.
        // Fields are paired by position, and each pair recurses as "base.field" on both sides. A
        // failing field stops the loop, and the fields connected before it stay in g.connections.
        if (!s.isStruct() || !d.isStruct() || s.structFields.size() != d.structFields.size() ||
            sidx >= 0 || didx >= 0) {
            sys.error("ConnectShaders: cannot connect a " + s.type.string() + " (" +
                      std::string(srcparam) + ") to a " + d.type.string() + " (" +
                      std::string(dstparam) + ")" + groupSuffix(g));
            return false;
        }
        for (size_t f = 0; f < s.structFields.size(); ++f)
            if (!connectShaders(sys, g, srclayer, sbase + "." + s.structFields[f].string(),
                                dstlayer, dbase + "." + d.structFields[f].string()))
                return false;
        return true;
    }

    // Fills one end of the connection. A negative idx means the whole parameter. Arrays are
    // checked before triples, so an index on a color[2] picks an element (a color), never a
    // component. An unsized array accepts any index. For example, "P[2]" on a point sets component
    // 2 and narrows the type to float.
    auto part = [](int layer, int sym, const MasterSymbol& ms, int idx, ConnectedPart& p) {
        p.layer = layer;
        p.symbol = sym;
        p.type = ms.type;
        if (idx < 0) return true;
        if (ms.type.is_array()) {
            if (ms.type.arraylength() > 0 && idx >= ms.type.arraylength()) return false;
            p.arrayIndex = idx;
            p.type = ms.type.elementtype();
        } else if (ms.type.is_triple()) {
            if (idx > 2) return false;
            p.component = idx;
            p.type = TypeSpec(TypeFloat);
        } else {
            return false;
        }
        return true;
    };
    Connection c;
    if (!part(sl, ssym, s, sidx, c.src) || !part(dl, dsym, d, didx, c.dst)) {
        sys.error("ConnectShaders: invalid index in " + std::string(srcparam) + " -> " +
                  std::string(dstparam) + groupSuffix(g));
        return false;
    }
    // Types are compared after indexing, so "Cout[0]" (a float) may feed a float parameter.
    if (!typesConnectable(c.src.type, c.dst.type)) {
        sys.error("ConnectShaders: cannot connect a " + c.src.type.string() + " (" +
                  std::string(srcparam) + ") to a " + c.dst.type.string() + " (" +
                  std::string(dstparam) + ")" + groupSuffix(g));
        return false;
    }
    // A later connection into the same part replaces an earlier one.
    for (Connection& old : g.connections)
        if (old.dst.layer == c.dst.layer && old.dst.symbol == c.dst.symbol &&
            old.dst.arrayIndex == c.dst.arrayIndex && old.dst.component == c.dst.component) {
            old = c;
            return true;
        }
    g.connections.push_back(c);
    return true;
}

// Scans every layer's master for what the group touches at run time. It collects the globals read
// or written, the attribute name and scope pairs, the texture files and the closure names. Each
// list has duplicates removed. A matching op whose name is not a constant string sets the
// corresponding unknown flag instead of adding an entry.
void computeNeeds(ShaderGroup& g) {
    ShaderGroup::Needs n;
    auto addUnique = [](std::vector<ustring>& v, ustring s) {
        if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
    };
    for (const ShaderInstance& inst : g.layers) {
        const ShaderMaster& m = *inst.master;
        for (const MasterSymbol& s : m.symbols)
            // A %read/%write range of {2147483647,-1} is the compiler's "never".
            if (s.symtype == SymTypeGlobal && ((s.firstRead >= 0 && s.firstRead <= s.lastRead) ||
                                               (s.firstWrite >= 0 && s.firstWrite <= s.lastWrite)))
                addUnique(n.globals, s.name);
        // Argument k of op; null when the op has fewer (a hand-written or damaged OSO may give
        // an op fewer arguments than its name calls for).
        auto argOf = [&](const MasterOp& op, int k) -> const MasterSymbol* {
            // Bounds-checked against the op's argument count, the master's argument table and its
            // symbol table in turn.
            if (k < 0 || k >= op.nargs) return nullptr;
            const size_t at = size_t(op.firstArg) + size_t(k);
            if (at >= m.args.size()) return nullptr;
            const int sym = m.args[at];
            return sym >= 0 && size_t(sym) < m.symbols.size() ? &m.symbols[size_t(sym)] : nullptr;
        };
        // Only a constant string symbol with at least one default yields a name. A name computed
        // at run time makes this return false.
        auto constString = [&](const MasterOp& op, int k, ustring& out) {
            const MasterSymbol* s = argOf(op, k);
            if (!s || s->symtype != SymTypeConst || !s->type.is_string() || s->sdefaults.empty())
                return false;
            out = s->sdefaults[0];
            return true;
        };
        for (const MasterOp& op : m.ops) {
            const std::string_view name = op.opname.string();
            if (name == "backfacing") {
                // Which side faces the viewer follows from the incoming ray and the normal.
                addUnique(n.globals, ustring("I"));
                addUnique(n.globals, ustring("N"));
            } else if (name == "getattribute") {
                // An int just before the last argument is read as an array index and left out of
                // the count. After that, four arguments mean the object is argument 1 and the
                // attribute argument 2. Otherwise the attribute is argument 1 and the scope stays
                // an empty ustring. For example, five arguments with an int at position 3 count as
                // four.
                const MasterSymbol* beforeLast = argOf(op, op.nargs - 2);
                const bool indexed = beforeLast && beforeLast->type.is_int();
                const int args = op.nargs - (indexed ? 1 : 0);
                ustring obj, attr;
                bool ok;
                if (args == 4)
                    ok = constString(op, 1, obj) && constString(op, 2, attr);
                else
                    ok = constString(op, 1, attr);
                if (!ok) {
                    n.unknownAttributes = true;
                    continue;
                }
                bool seen = false;
                for (size_t k = 0; k < n.attributes.size(); ++k)
                    if (n.attributes[k] == attr && n.scopes[k] == obj) seen = true;
                if (!seen) n.attributes.push_back(attr), n.scopes.push_back(obj);
            } else if (name == "texture" || name == "texture3d" || name == "environment" ||
                       name == "gettextureinfo") {
                ustring file;
                if (constString(op, 1, file))
                    addUnique(n.textures, file);
                else
                    n.unknownTextures = true;
            } else if (name == "closure") {
                ustring cname;
                // The name is taken from argument 1, or from argument 2 when argument 1 is not a
                // constant string.
                if (constString(op, 1, cname) || constString(op, 2, cname))
                    addUnique(n.closures, cname);
                else
                    n.unknownClosures = true;
            }
        }
    }
    // Only the globals are sorted, alphabetically by their text. The other lists keep the order in
    // which they were first seen.
    std::sort(n.globals.begin(), n.globals.end(),
              [](ustring a, ustring b) { return a.string() < b.string(); });
    g.needs = std::move(n);
}

bool endGroup(ShadingSystemImpl& sys, ShaderGroup& g) {
    g.ended = true;
    // Needs are computed before building, so they are filled in even for an empty group or one
    // that fails to build.
    computeNeeds(g);
    // A group may end empty (a renderer starting over); it simply has nothing to run.
    if (g.layers.empty()) {
        g.program.reset();
        g.buildError = "shader group has no layers";
        return true;
    }
    std::string error;
    // buildProgram reports its reason through error, and a null program means failure.
    g.program = buildProgram(sys, g, error);
    if (!g.program) {
        g.buildError = error;
        sys.error("Shader group \"" + g.name.string() + "\" cannot run: " + error);
        return false;
    }
    // Machine code is attached only after a successful build.
    sys.attachMachineCode(*g.program);
    return true;
}

// Returns a cached master, or the first readable NAME.oso along the search path, parsed and
// cached. The mutex is held only around the map and not during disk access or parsing. Failed
// loads are not cached, so a later lookup searches again.
ShaderMasterRef ShadingSystemImpl::findMaster(ustring name) {
    {
        std::lock_guard<std::mutex> lock(mastersMutex);
        auto it = masters.find(name);
        if (it != masters.end()) return it->second;
    }
    // Not loaded yet: look for NAME.oso in the search path, then in the working folder.
    std::vector<std::string> dirs = OIIO::Strutil::splits(searchpathShader, ":");
    dirs.push_back("");
    std::string file = name.string();
    if (!OIIO::Strutil::ends_with(file, ".oso")) file += ".oso";
    for (const std::string& dir : dirs) {
        const std::string path = dir.empty() ? file : dir + "/" + file;
        if (!OIIO::Filesystem::is_regular(path)) continue;
        bool ok = false;
        const std::string text = readFile(path, ok);
        // Missing, non-regular or unreadable files move on to the next folder. A file that reads
        // but fails to parse ends the search with null.
        if (!ok) continue;
        std::string err, unknownOp;
        ShaderMasterRef m = loadShaderMaster(name, text, err, unknownOp);
        // An unknown op is reported by itself first, followed by a plain "Unable to read" line for
        // the path.
        if (!m && !unknownOp.empty()) {
            error(unknownOp);
            error("Unable to read \"" + path + "\"");
            return nullptr;
        }
        if (!m) {
            error("Unable to read \"" + path + "\": " + err);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(mastersMutex);
        masters[name] = m;
        return m;
    }
    error("No .oso file could be found for shader \"" + name.string() + "\"");
    return nullptr;
}

// Writes the group back as text, layer by layer. Each layer gets its "param" lines, then its
// "shader" line, then the "connect" lines that feed it. The classic locale keeps the number format
// independent of the process's global locale.
std::string serializeGroup(const ShaderGroup& g) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (const ShaderInstance& inst : g.layers) {
        // Parameters in the order the shader declares them, whatever order they were set in.
        std::vector<const InstanceValue*> values;
        for (const InstanceValue& v : inst.values) values.push_back(&v);
        std::stable_sort(
            values.begin(), values.end(),
            [](const InstanceValue* a, const InstanceValue* b) { return a->symbol < b->symbol; });
        for (const InstanceValue* value : values) {
            const InstanceValue& v = *value;
            const MasterSymbol& ms = inst.master->symbols[size_t(v.symbol)];
            // Named by the parameter's own type (an unsized array sized by its value), as the
            // group would be declared again.
            const TypeDesc t = v.type;
            // The master's type is written unless the value's type differs in base, aggregate or
            // sized length, in which case the value's type is written. For example, a float[]
            // given three floats is written as float[3], and a color set from one float is written
            // as float.
            TypeDesc declared = ms.type.simpletype();
            if (declared.basetype != t.basetype || declared.aggregate != t.aggregate ||
                (declared.arraylen > 0 && declared.arraylen != t.arraylen))
                declared = t;
            else if (declared.arraylen < 0)
                declared.arraylen = t.arraylen;
            out << "param " << declared.c_str() << " " << ms.name.string();
            // The number of base values in the stored bytes. For example, a color has 12 bytes / 4
            // = 3 floats. A zero base size writes no values.
            const size_t n = t.basesize() ? v.data.size() / t.basesize() : 0;
            for (size_t k = 0; k < n; ++k) {
                if (t.basetype == TypeDesc::STRING) {
                    const ustring s = reinterpret_cast<const ustring*>(v.data.data())[k];
                    out << " \"" << OIIO::Strutil::escape_chars(s.string()) << "\"";
                } else if (t.basetype == TypeDesc::INT) {
                    out << " " << reinterpret_cast<const int*>(v.data.data())[k];
                } else {
                    char buf[32];
                    // Nine significant digits are enough for a float to read back to the same
                    // value.
                    std::snprintf(buf, sizeof buf, "%.9g",
                                  double(reinterpret_cast<const float*>(v.data.data())[k]));
                    out << " " << buf;
                }
            }
            // Written only when cleared, so a value still locked to the geometry carries no
            // attribute.
            if (!v.lockgeom) out << " [[int lockgeom=0]]";
            out << " ;\n";
        }
        out << "shader " << inst.master->name.string() << " " << inst.layername.string() << " ;\n";
        // A layer's incoming connections follow its shader line, in the order they were made.
        const int layer = int(&inst - g.layers.data());
        for (const Connection& c : g.connections) {
            if (c.dst.layer != layer) continue;
            auto name = [&](const ConnectedPart& p) {
                std::ostringstream s;
                s << g.layers[size_t(p.layer)].layername.string() << '.'
                  << g.layers[size_t(p.layer)].master->symbols[size_t(p.symbol)].name.string();
                if (p.arrayIndex >= 0) s << '[' << p.arrayIndex << ']';
                // A part may print both an array index and a component when both are set.
                if (p.component >= 0) s << '[' << p.component << ']';
                return s.str();
            };
            out << "connect " << name(c.src) << " " << name(c.dst) << " ;\n";
        }
    }
    return out.str();
}

} // namespace OSL
