// Strings and shader output: printf/format/error/warning/fprintf and the string library.
#include "kernels_registry.h"
#include "noise_hash.h"
#include "osl_format.h"

#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

namespace OSL {

namespace {

// Formats the shader's arguments straight into the context's output buffer, which is not cleared
// here.
void kPrintf(ExecState& st, const Instr& in) {
    oslFormat(st, *st.s(in.args[0]), in.args + 1, in.nargs - 1, st.ctx->output);
}
// The result is args[0] and the format string args[1]. The context's scratch buffer is shared with
// error, warning and concat, so it is cleared before each use.
void kFormat(ExecState& st, const Instr& in) {
    std::string& buf = st.ctx->scratch;
    buf.clear();
    oslFormat(st, *st.s(in.args[1]), in.args + 2, in.nargs - 2, buf);
    *st.s(in.args[0]) = ustring(buf);
}
// error() and warning() text goes to the error handler with the shader's name; with
// error_repeats off, a context reports each distinct message once.
void reportFromShader(ExecState& st, const Instr& in, bool isError) {
    std::string& buf = st.ctx->scratch;
    buf.clear();
    oslFormat(st, *st.s(in.args[0]), in.args + 1, in.nargs - 1, buf);
    // The message is prefixed with the shader's master name, found through the instruction's
    // layer, for example "Shader warning [name]: text".
    reportContextError(*st.ctx,
                       std::string(isError ? "Shader error [" : "Shader warning [") +
                           st.prog->group->layers[size_t(in.layer)].master->name.string() +
                           "]: " + buf,
                       isError);
}
void kError(ExecState& st, const Instr& in) {
    reportFromShader(st, in, true);
}
void kWarning(ExecState& st, const Instr& in) {
    reportFromShader(st, in, false);
}
// Formats into a local string rather than the shared scratch buffer. The file named by args[0] is
// opened in append mode on every call and closed when f goes out of scope; if it cannot be opened,
// the write is silently dropped.
void kFprintf(ExecState& st, const Instr& in) {
    std::string text;
    oslFormat(st, *st.s(in.args[1]), in.args + 2, in.nargs - 2, text);
    std::ofstream f(st.s(in.args[0])->string(), std::ios::app);
    f << text;
}

void kConcat(ExecState& st, const Instr& in) {
    std::string& buf = st.ctx->scratch;
    buf.clear();
    // Every argument after the result is appended in order; with no such arguments the result is
    // the empty string.
    for (int a = 1; a < in.nargs; ++a) buf += st.s(in.args[a])->string();
    *st.s(in.args[0]) = ustring(buf);
}
void kStrlen(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = int(st.s(in.args[1])->length());
}
void kSubstr(ExecState& st, const Instr& in) {
    const ustring s = *st.s(in.args[1]);
    const int len = int(s.length());
    int start = st.integer(in.args[2]);
    int n = in.nargs > 3 ? st.integer(in.args[3]) : len;
    // A negative start counts back from the end. For example, with "shader" (len 6) and start -2,
    // start becomes 4; an omitted n of 6 is then clamped to 6-4=2, giving "er". A start of -10
    // becomes -4 and is clamped to 0.
    if (start < 0) start += len;
    start = std::clamp(start, 0, len);
    n = std::clamp(n, 0, len - start);
    *st.s(in.args[0]) = ustring(s.string().substr(size_t(start), size_t(n)));
}
void kStartswith(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = OIIO::Strutil::starts_with(*st.s(in.args[1]), *st.s(in.args[2]));
}
void kEndswith(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = OIIO::Strutil::ends_with(*st.s(in.args[1]), *st.s(in.args[2]));
}
// Base 10, with leading whitespace skipped and parsing stopped at the first non-digit; text with
// no digits gives 0. The long result is narrowed to int.
void kStoi(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = int(std::strtol(st.s(in.args[1])->c_str(), nullptr, 10));
}
void kStof(ExecState& st, const Instr& in) {
    *st.f(in.args[0]) = std::strtof(st.s(in.args[1])->c_str(), nullptr);
    // The parsed number does not vary across the surface, so its derivatives are zeroed.
    st.zeroDerivs(in.args[0]);
}
void kGetchar(ExecState& st, const Instr& in) {
    const ustring s = *st.s(in.args[1]);
    // An index outside [0, len) gives 0. The byte is read as unsigned, so values above 127 come
    // out as 128..255, not negative.
    const int i = st.integer(in.args[2]);
    *st.i(in.args[0]) = (i >= 0 && i < int(s.length())) ? int((unsigned char)s.c_str()[i]) : 0;
}
void kHash(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = int(st.s(in.args[1])->hash());
}
// hash() of numbers: the bit patterns of the int or float components (a triple and then an
// optional float) through the same integer hash the lattice noises use.
void kHashNumbers(ExecState& st, const Instr& in) {
    uint32_t keys[4];
    int n = 0;
    for (int a = 1; a < in.nargs; ++a) {
        const Operand& o = in.args[a];
        for (int c = 0; c < o.ncomp; ++c)
            keys[n++] = o.isInt ? uint32_t(st.i(o)[c]) : noise::floatBits(st.f(o)[c]);
    }
    *st.i(in.args[0]) = int(noise::hashKeys(keys, n));
}

} // namespace

namespace {

// Kernels read their operands by type without looking, so OSO whose arguments do not fit
// (hand-written or damaged) must be refused when the kernel is chosen.
bool isStr(const KernelChoice& k, int i) {
    return k.arg(i).isString && k.arg(i).arraylen == 0;
}
bool isInt(const KernelChoice& k, int i) {
    return k.arg(i).isInt && k.arg(i).ncomp == 1 && k.arg(i).arraylen == 0;
}

// The argument kinds of the string ops: 's' string, 'i' int, 'f' float, 'n' int or float, '*'
// anything (a value to format). The last letter repeats for further arguments.
bool argsMatch(const KernelChoice& k, std::string_view kinds) {
    // kinds is never empty for the table's entries. Its last letter covers every extra argument:
    // for "ssn", args 0 and 1 are strings and args 2 and 3 (substr's optional length) are numbers.
    for (int a = 0; a < k.nargs(); ++a) {
        const char kind = kinds[std::min<size_t>(size_t(a), kinds.size() - 1)];
        const Operand& o = k.arg(a);
        const bool ok = kind == '*' || (kind == 's' && isStr(k, a)) ||
                        (kind == 'i' && isInt(k, a)) ||
                        (kind == 'f' && o.isFloat && o.ncomp == 1 && o.arraylen == 0) ||
                        (kind == 'n' && (o.isInt || o.isFloat) && o.ncomp == 1 && o.arraylen == 0);
        if (!ok) return false;
    }
    return true;
}

} // namespace

// Returns 1 with in.fn set, -1 after k.fail for mistyped arguments, and 0 when the op or its
// argument count is not one handled here.
int selectStringKernel(KernelChoice& k) {
    const std::string_view op = k.op.string();
    const int n = k.nargs();
    static const std::pair<std::string_view, std::string_view> kSignatures[] = {
        {"printf", "s*"},      {"format", "ss*"},   {"error", "s*"},  {"warning", "s*"},
        {"fprintf", "ss*"},    {"concat", "s"},     {"strlen", "is"}, {"substr", "ssn"},
        {"startswith", "iss"}, {"endswith", "iss"}, {"stoi", "is"},   {"stof", "fs"},
        {"getchar", "isn"}};
    // Types are checked before argument counts. A strlen with three string arguments passes this
    // check, because the last 's' repeats, but then fails n == 2 and reaches return 0.
    for (const auto& [name, kinds] : kSignatures)
        if (op == name && n >= 1 && !argsMatch(k, kinds))
            return k.fail(std::string(op) + ": an argument has the wrong type"), -1;
    if (op == "printf" && n >= 1) return k.in.fn = kPrintf, 1;
    if (op == "format" && n >= 2) return k.in.fn = kFormat, 1;
    if (op == "error" && n >= 1) return k.in.fn = kError, 1;
    if (op == "warning" && n >= 1) return k.in.fn = kWarning, 1;
    if (op == "fprintf" && n >= 2) return k.in.fn = kFprintf, 1;
    if (op == "concat") return k.in.fn = kConcat, 1;
    if (op == "strlen" && n == 2) return k.in.fn = kStrlen, 1;
    if (op == "substr" && (n == 3 || n == 4)) return k.in.fn = kSubstr, 1;
    if (op == "startswith" && n == 3) return k.in.fn = kStartswith, 1;
    if (op == "endswith" && n == 3) return k.in.fn = kEndswith, 1;
    if (op == "stoi" && n == 2) return k.in.fn = kStoi, 1;
    if (op == "stof" && n == 2) return k.in.fn = kStof, 1;
    if (op == "getchar" && n == 3) return k.in.fn = kGetchar, 1;
    // String hashing is tried first; every other hash goes through the numeric checks below.
    if (op == "hash" && n == 2 && k.arg(1).isString) return k.in.fn = kHash, 1;
    // Allowed forms: one int, or one float or triple, optionally followed by a scalar float. For
    // example, hash(point, float) gives comps 3+1=4 and passes; matrices, arrays and ints paired
    // with a second argument return 0.
    if (op == "hash" && (n == 2 || n == 3)) {
        int comps = 0;
        for (int a = 1; a < n; ++a) {
            const Operand& o = k.arg(a);
            if ((!o.isInt && !o.isFloat) || o.isMatrix || o.arraylen) return 0;
            if (o.isInt && n != 2) return 0;
            comps += o.ncomp;
        }
        if (n == 3 && k.arg(2).ncomp != 1) return 0;
        if (comps > 4) return 0;
        return k.in.fn = kHashNumbers, 1;
    }
    return 0;
}

} // namespace OSL
