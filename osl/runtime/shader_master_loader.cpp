// Builds a ShaderMaster from OSO text through the OSO reader's callbacks.
#include "shader_master.h"

#include <OSL/osoreader.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace OSL {

// Scans symbols in declaration order and returns the first index whose name matches, so a repeated
// name resolves to its earliest declaration. Returns -1 when nothing matches, and every caller
// treats -1 as "not found". During loading, only the symbols appended so far can match.
int ShaderMaster::findSymbol(ustring symname) const {
    for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i].name == symname) return int(i);
    return -1;
}

namespace {

// Keeps the reader's messages for the caller instead of printing them.
class CollectingErrors final : public ErrorHandler {
public:
    // Appends every message whatever its severity, with no separator between messages.
    // loadShaderMaster prefers this text over its own error string when the parse fails.
    void operator()(int, const std::string& msg) override { text += msg; }
    std::string text;
};

// The text between "%name{" and the matching "}", or empty when the hint is another one.
bool hintBody(string_view hint, string_view name, std::string& body) {
    // The hint must be the name, then '{', then at least an empty body, then a closing '}'. For
    // example, "%line{12}" checked against "%line" has size 9, which is at least 7, and has '{' at
    // index 5, so the body is "12". "%linex{1}" is refused because the character after the name is
    // not '{'.
    if (hint.size() < name.size() + 2 || hint.substr(0, name.size()) != name ||
        hint[name.size()] != '{' || hint.back() != '}')
        return false;
    body = std::string(hint.substr(name.size() + 1, hint.size() - name.size() - 2));
    return true;
}

// A double quote toggles quoted mode and is kept in the part, so commas inside quotes do not
// split. There is always at least one part: "" gives one empty part, and a,"b,c" gives a and "b,c"
// with its quotes.
std::vector<std::string> splitTopLevel(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Removes one pair of quotes only when the string both starts and ends with '"'. A lone quote or a
// string that is quoted on one side only comes back unchanged.
std::string unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The overrides depend on the order in which the reader reports the file. Defaults and symbol
// hints apply to the last symbol appended, while arguments, jumps and op hints apply to the last
// op appended. The members m_inSymbols and m_inOp tell hint() which of these it is in.
class MasterLoader final : public OSOReader {
public:
    MasterLoader(ShaderMaster& m, ErrorHandler* eh) : OSOReader(eh), m_master(m) {}

    void shader(const char* shadertype, const char* name) override {
        m_master.shadertype = ustring(shadertype);
        m_master.osoName = ustring(name);
    }

    // Appends every symbol, including duplicate names. Setting m_inSymbols moves later hints from
    // shader metadata to this symbol.
    void symbol(SymType symtype, TypeSpec typespec, const char* name) override {
        MasterSymbol s;
        s.symtype = symtype;
        s.type = typespec;
        s.name = ustring(name);
        m_master.symbols.push_back(std::move(s));
        m_inSymbols = true;
    }

    // A float written as an int symbol's default: truncated, saturated at the int range, NaN 0
    // (a plain conversion of a value out of range is undefined).
    static int intDefault(float def) {
        // Worked cases: 3.9 gives 3, -3.9 gives -3, and 3e9 gives INT_MAX. 2147483648.0f is
        // exactly 2^31, so any float at or above it cannot fit in an int.
        if (std::isnan(def)) return 0;
        if (def >= 2147483648.0f) return INT_MAX;
        if (def <= -2147483648.0f) return INT_MIN;
        return int(def);
    }

    // The default is stored in the list that matches the symbol's base type, so a float symbol
    // written with an integer literal, such as 1, gets 1.0f. Any other base type keeps the value
    // in idefaults.
    void symdefault(int def) override {
        MasterSymbol& s = m_master.symbols.back();
        if (s.type.simpletype().basetype == TypeDesc::FLOAT)
            s.fdefaults.push_back(float(def));
        else
            s.idefaults.push_back(def);
    }
    // A float default on an int symbol goes through intDefault, so 2.7 is stored as 2. Every other
    // base type keeps it as a float.
    void symdefault(float def) override {
        MasterSymbol& s = m_master.symbols.back();
        if (s.type.simpletype().basetype == TypeDesc::INT)
            s.idefaults.push_back(intDefault(def));
        else
            s.fdefaults.push_back(def);
    }
    // Every string default goes to sdefaults, whatever the symbol's type.
    void symdefault(const char* def) override {
        m_master.symbols.back().sdefaults.push_back(ustring(def));
    }

    // A hint is routed by where it appears. Before any symbol or op, only %meta is used, as shader
    // metadata. Between an instruction and its instruction_end, the hint describes that op.
    // Otherwise it describes the most recently declared symbol.
    void hint(string_view h) override {
        std::string body;
        // A header hint that is not %meta is dropped here, so it never reaches the symbol branch.
        if (!m_inSymbols && m_master.ops.empty()) {
            if (hintBody(h, "%meta", body)) m_master.metadata.push_back(parseMeta(body));
            return;
        }
        if (m_inOp) {
            MasterOp& op = m_master.ops.back();
            if (hintBody(h, "%filename", body)) {
                // The file name persists: each later op takes it at instruction_end until another
                // %filename hint replaces it.
                m_file = ustring(unquote(body));
            } else if (hintBody(h, "%line", body)) {
                // atoi yields 0 for text that is not a number. The value is kept in m_line so
                // later ops without a %line hint inherit it.
                m_line = std::atoi(body.c_str());
                op.line = m_line;
            } else if (hintBody(h, "%argrw", body)) {
                body = unquote(body);
                // Character i describes argument i, and only 32 bits exist in each mask. For
                // example, "wrW" sets write bit 0, read bit 1, and both bits 2, because 'W' marks
                // an argument that is read and written.
                for (size_t i = 0; i < body.size() && i < 32; ++i) {
                    if (body[i] == 'w' || body[i] == 'W') op.argWrite |= 1u << i;
                    if (body[i] == 'r' || body[i] == 'W') op.argRead |= 1u << i;
                }
            } else if (hintBody(h, "%argderivs", body)) {
                // As with %argrw, the first 32 arguments are all an op's bits can name.
                for (const std::string& p : splitTopLevel(body)) {
                    // Empty or negative entries set nothing. For example, "0,2" sets bits 0 and 2,
                    // so argDerivs gains 5.
                    const int arg = p.empty() ? -1 : std::atoi(p.c_str());
                    if (arg >= 0 && arg < 32) op.argDerivs |= 1u << arg;
                }
            }
            return;
        }
        // Whatever remains describes the last symbol appended by symbol().
        MasterSymbol& s = m_master.symbols.back();
        if (h == "%derivs") {
            s.hasDerivsHint = true;
        } else if (h == "%initexpr") {
            s.initexpr = true;
        } else if (hintBody(h, "%meta", body)) {
            ShaderMetadata md = parseMeta(body);
            // Only integer text is read here: "0" clears lockgeom and any nonzero integer sets it.
            // The metadata entry is kept either way.
            if (md.name == "lockgeom") s.lockgeom = std::atoi(md.value.c_str()) != 0;
            s.metadata.push_back(std::move(md));
        } else if (hintBody(h, "%read", body)) {
            auto p = splitTopLevel(body);
            // Only a "first,last" pair is used. Any other number of parts leaves the read range
            // unchanged.
            if (p.size() == 2)
                s.firstRead = std::atoi(p[0].c_str()), s.lastRead = std::atoi(p[1].c_str());
        } else if (hintBody(h, "%write", body)) {
            auto p = splitTopLevel(body);
            if (p.size() == 2)
                s.firstWrite = std::atoi(p[0].c_str()), s.lastWrite = std::atoi(p[1].c_str());
        } else if (hintBody(h, "%struct", body)) {
            s.structName = ustring(unquote(body));
        } else if (hintBody(h, "%structfields", body)) {
            // Field names are stored exactly as split, so they keep any quotes.
            for (const std::string& f : splitTopLevel(body)) s.structFields.push_back(ustring(f));
        } else if (hintBody(h, "%mystruct", body)) {
            // The parent is looked up by name among the symbols declared so far, so it must come
            // earlier in the file. Otherwise structParent becomes -1.
            int parent = m_master.findSymbol(ustring(body));
            s.structParent = parent;
        }
    }

    // Closing first ends the previous section's op range where this one begins. A marker named
    // "___main___" starts the main code; any other name starts the initialization code of the
    // symbol with that name.
    void codemarker(const char* name) override {
        closeSection();
        m_inSymbols = false;
        m_section = ustring(name);
        m_sectionBegin = int(m_master.ops.size());
    }

    // Closes the last open section. Calling closeSection again after that does nothing, because it
    // clears m_section.
    void codeend() override { closeSection(); }

    void instruction(int, const char* opcode) override {
        MasterOp op;
        op.opname = ustring(opcode);
        // Only the first unknown opcode is remembered. Parsing continues, and loadShaderMaster
        // reports this message in place of any other error.
        if (!knownOp(op.opname.string()) && m_unknownOp.empty())
            m_unknownOp = "Parsing shader \"" + m_master.osoName.string() + "\": instruction \"" +
                          op.opname.string() +
                          "\" is not known. Maybe compiled with a too-new oslc?";
        // An op's arguments sit contiguously in master.args, starting at firstArg. instruction_arg
        // counts them into nargs.
        op.firstArg = int(m_master.args.size());
        op.line = m_line; // ops without a %line hint continue the previous line
        m_master.ops.push_back(op);
        m_inOp = true;
        // Jump slots are filled from zero for each op.
        m_jumps = 0;
    }

    void instruction_arg(const char* name) override {
        MasterOp& op = m_master.ops.back();
        // An unresolved name is still stored, as -1, so argument positions stay aligned. Only the
        // first such name becomes m_error, which makes the load fail.
        int idx = m_master.findSymbol(ustring(name));
        if (idx < 0 && m_error.empty())
            m_error = "unknown symbol \"" + std::string(name) + "\" in op " + op.opname.string();
        m_master.args.push_back(idx);
        ++op.nargs;
    }

    void instruction_jump(int target) override {
        // Targets beyond the fourth are dropped, since no op kind needs more than four.
        if (m_jumps < 4) m_master.ops.back().jump[m_jumps++] = target;
    }

    void instruction_end() override {
        // Gives the op the file named by the most recent %filename hint, which may be empty.
        m_master.ops.back().sourcefile = m_file;
        m_inOp = false;
    }

    std::string m_error;
    std::string m_unknownOp; // the first instruction this shading system has no op for

private:
    // Every op the compiled form may hold: operators, control flow and the library functions
    // that are instructions rather than code in the standard header.
    static bool knownOp(std::string_view op) {
        // The set is built once, on the first call. Initialization of a local static is
        // thread-safe in C++11.
        static const std::unordered_set<std::string> ops = [] {
            std::unordered_set<std::string> set;
            std::istringstream words(
                "aassign abs acos add and area aref arraycopy arraylength asin assign atan atan2 "
                "backfacing bitand bitor blackbody break calculatenormal cbrt ceil cellnoise clamp "
                "closure color compassign compl compref concat continue cos cosh cross degrees "
                "determinant dict_find dict_next dict_value distance div do dot dowhile Dx Dy Dz "
                "end "
                "endswith environment eq erf erfc error exit exp exp2 expm1 fabs filterwidth floor "
                "fmod for format fprintf functioncall functioncall_nr ge getattribute getchar "
                "getmatrix getmessage gettextureinfo gt hash hashnoise hypot if inversesqrt "
                "isconnected isconstant isfinite isinf isnan le length linearstep log log10 log2 "
                "logb lt luminance matrix max min mix mod mul mxcompassign mxcompref neg neq noise "
                "nop normal normalize not or pcellnoise phashnoise pnoise point pointcloud_get "
                "pointcloud_search pointcloud_write pow printf psnoise radians raytype regex_match "
                "regex_search return round select setmessage shl shr sign simplexnoise sin sincos "
                "sinh smooth_linearstep smoothstep snoise spline splineinverse split sqrt "
                "startswith "
                "step stof stoi strlen sub substr surfacearea tan tanh texture texture3d trace "
                "transform transformc transformn transformv transpose trunc useparam usimplexnoise "
                "vector warning wavelength_color while xor ");
            for (std::string w; words >> w;) set.insert(w);
            return set;
        }();
        return ops.count(std::string(op)) != 0;
    }

    // Splits "type,name,value" and joins any further parts back with commas. For example,
    // "float[2],range,0,1" gives type float[2], name range and value "0,1". A quoted value loses
    // its outer quotes.
    static ShaderMetadata parseMeta(const std::string& body) {
        ShaderMetadata md;
        auto p = splitTopLevel(body);
        if (p.size() >= 1) md.type = p[0];
        if (p.size() >= 2) md.name = p[1];
        if (p.size() >= 3) {
            std::string v = p[2];
            for (size_t i = 3; i < p.size(); ++i) v += "," + p[i];
            md.value = unquote(v);
        }
        return md;
    }

    // Records the half-open range [m_sectionBegin, end) as either main's range or a symbol's init
    // range. A section naming no known symbol is dropped.
    void closeSection() {
        if (m_section.empty()) return;
        const int end = int(m_master.ops.size());
        if (m_section == "___main___") {
            m_master.mainBegin = m_sectionBegin;
            m_master.mainEnd = end;
        } else {
            int idx = m_master.findSymbol(m_section);
            if (idx >= 0) {
                m_master.symbols[idx].initBegin = m_sectionBegin;
                m_master.symbols[idx].initEnd = end;
            }
        }
        m_section = ustring();
    }

    ShaderMaster& m_master;
    bool m_inSymbols = false;
    bool m_inOp = false;
    int m_jumps = 0;
    ustring m_section;
    int m_sectionBegin = 0;
    ustring m_file;
    int m_line = 0;
};

// The jump targets an op of this kind must have: the blocks of an `if`, the four parts of a loop,
// the end of a function body.
int jumpsNeeded(std::string_view op) {
    // Ops not listed here have their jump slots ignored by checkJumps.
    if (op == "if") return 2;
    if (op == "for" || op == "while" || op == "dowhile") return 4;
    if (op == "functioncall" || op == "functioncall_nr") return 1;
    return 0;
}

// Execution follows jump targets into nested blocks; every target must lie after its op, in
// order, inside the code, so that execution only moves forward and never leaves the shader.
std::string checkJumps(const ShaderMaster& master) {
    // Each required target must be at least the one before it, starting from k+1, and at most n,
    // which is one past the last op. For example, an "if" at op 3 among 10 ops passes with {7,9}
    // and fails with {2,9}.
    const int n = int(master.ops.size());
    for (int k = 0; k < n; ++k) {
        const MasterOp& op = master.ops[size_t(k)];
        const int needed = jumpsNeeded(op.opname.string());
        int previous = k + 1;
        for (int j = 0; j < needed; ++j) {
            const int target = op.jump[j];
            if (target < previous || target > n)
                return "instruction " + std::to_string(k) + " (" + op.opname.string() +
                       ") has a jump target " + std::to_string(target) + " outside its code";
            previous = target;
        }
    }
    return {};
}

} // namespace

// Failures are checked in order: an unknown op, but only after a successful parse; then a parse
// failure or unresolved symbol, preferring the reader's own messages; then bad jumps. Each failure
// returns null and fills exactly one of the two out-strings.
ShaderMasterRef loadShaderMaster(string_view shadername, const std::string& osoText,
                                 std::string& error, std::string& unknownOp) {
    auto master = std::make_shared<ShaderMaster>();
    master->name = ustring(shadername);
    CollectingErrors errors;
    MasterLoader loader(*master, &errors);
    const bool ok = loader.parse_memory(osoText);
    if (ok && !loader.m_unknownOp.empty()) {
        unknownOp = loader.m_unknownOp;
        return nullptr;
    }
    if (!ok || !loader.m_error.empty()) {
        error = !errors.text.empty() ? errors.text : loader.m_error;
        if (error.empty()) error = "malformed compiled shader";
        return nullptr;
    }
    if (std::string bad = checkJumps(*master); !bad.empty()) {
        error = "malformed compiled shader \"" + master->name.string() + "\": " + bad;
        return nullptr;
    }
    if (master->mainEnd == 0 && master->ops.empty()) master->mainBegin = master->mainEnd = 0;
    return master;
}

} // namespace OSL
