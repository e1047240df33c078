// Formatting of shader values for printf, format, error, warning and fprintf.
#include "osl_format.h"
#include "shading_system_impl.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace OSL {

namespace {

void appendf(std::string& out, const char* spec, auto value) {
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, spec, value);
    if (n < 0) return;
    if (size_t(n) < sizeof buf) {
        out.append(buf, size_t(n));
    } else {
        std::string big(size_t(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), spec, value);
        out.append(big.data(), size_t(n));
    }
}

// At most four digits in a row: a field wider than that is no formatting a shader means, and
// snprintf would build it in full.
bool modestWidth(const std::string& spec) {
    int run = 0;
    for (char c : spec) {
        run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run > 4) return false;
    }
    return true;
}

bool isIntConversion(char c) {
    return c == 'd' || c == 'i' || c == 'o' || c == 'x' || c == 'X' || c == 'u' || c == 'c';
}

void formatScalar(std::string& out, const std::string& spec, char conv, const ExecState& st,
                  const Operand& o, int index) {
    if (o.isString) {
        const ustring s = st.s(o)[index];
        std::string sp = spec;
        sp.back() = 's';
        appendf(out, sp.c_str(), s.c_str());
        return;
    }
    if (o.isClosure) {
        std::string text;
        formatClosure(st.c(o)[index], *st.ctx->system, text);
        std::string sp = spec;
        sp.back() = 's';
        appendf(out, sp.c_str(), text.c_str());
        return;
    }
    if (o.isInt) {
        const int v = st.i(o)[index];
        if (isIntConversion(conv)) {
            appendf(out, spec.c_str(), v);
        } else if (conv == 's') {
            appendf(out, "%d", v);
        } else {
            appendf(out, spec.c_str(), double(v));
        }
        return;
    }
    const float v = st.f(o)[index];
    if (isIntConversion(conv)) {
        appendf(out, spec.c_str(), int(v));
    } else if (conv == 's') {
        appendf(out, "%g", double(v));
    } else {
        appendf(out, spec.c_str(), double(v));
    }
}

} // namespace

namespace {

void formatClosureTree(const ClosureColor* c, const ShadingSystemImpl& sys, const Color3& w,
                       bool& first, std::string& out);

// One element of a component's parameter, written as the reference's closure printer does:
// numbers and the plain colour and vector types, quoted strings and nested closures; any other
// type (points, normals, matrices) leaves its slot empty.
void formatClosureValue(TypeDesc t, const char* at, const ShadingSystemImpl& sys,
                        std::string& out) {
    char buf[96];
    auto triple = [&](const float* f) {
        std::snprintf(buf, sizeof buf, "(%g, %g, %g)", double(f[0]), double(f[1]), double(f[2]));
        out += buf;
    };
    if (t == TypeInt) {
        out += std::to_string(*reinterpret_cast<const int*>(at));
    } else if (t == TypeFloat) {
        std::snprintf(buf, sizeof buf, "%g", double(*reinterpret_cast<const float*>(at)));
        out += buf;
    } else if (t == TypeColor || t == TypeVector) {
        triple(reinterpret_cast<const float*>(at));
    } else if (t == TypeString) {
        out += "\"";
        out += reinterpret_cast<const ustring*>(at)->string();
        out += "\"";
    } else if (t.basetype == TypeDesc::PTR) {
        bool first = true;
        formatClosureTree(*reinterpret_cast<const ClosureColor* const*>(at), sys, Color3(1.0f),
                          first, out);
    }
}

void formatClosureParam(const ClosureParam& p, const char* data, const ShadingSystemImpl& sys,
                        std::string& out) {
    const TypeDesc t = p.type;
    const TypeDesc el = t.elementtype();
    const int elems = int(t.numelements());
    if (elems > 1) out += "[";
    for (int e = 0; e < elems; ++e) {
        if (e) out += ", ";
        formatClosureValue(el, data + p.offset + size_t(e) * el.size(), sys, out);
    }
    if (elems > 1) out += "]";
}

// Components in tree order, each with the product of the weights above it; "\n\t+ " goes
// before every component but the first, so empty branches leave no separator behind.
void formatClosureTree(const ClosureColor* c, const ShadingSystemImpl& sys, const Color3& w,
                       bool& first, std::string& out) {
    if (!c) return;
    if (c->id == ClosureColor::ADD) {
        formatClosureTree(c->as_add()->closureA, sys, w, first, out);
        formatClosureTree(c->as_add()->closureB, sys, w, first, out);
        return;
    }
    if (c->id == ClosureColor::MUL) {
        formatClosureTree(c->as_mul()->closure, sys, c->as_mul()->weight * w, first, out);
        return;
    }
    if (!first) out += "\n\t+ ";
    first = false;
    const ClosureComponent* comp = c->as_comp();
    char buf[128];
    std::snprintf(buf, sizeof buf, "(%g, %g, %g) * ", double(w.x * comp->w.x),
                  double(w.y * comp->w.y), double(w.z * comp->w.z));
    out += buf;
    const ClosureEntry* entry = nullptr;
    for (const ClosureEntry& e : sys.closures)
        if (e.id == c->id) entry = &e;
    if (!entry) {
        out += "unknown ()";
        return;
    }
    out += entry->name.string();
    out += " (";
    const char* data = static_cast<const char*>(comp->data());
    bool firstParam = true;
    for (const ClosureParam& p : entry->params) {
        if (!firstParam) out += ", ";
        firstParam = false;
        if (p.key) {
            out += "\"";
            out += p.key;
            out += "\", ";
        }
        formatClosureParam(p, data, sys, out);
    }
    out += ")";
}

} // namespace

void formatClosure(const ClosureColor* c, const ShadingSystemImpl& sys, std::string& out) {
    bool first = true;
    formatClosureTree(c, sys, Color3(1.0f), first, out);
}

void oslFormat(const ExecState& st, ustring fmt, const Operand* args, int nargs, std::string& out) {
    const char* f = fmt.c_str();
    if (!f) return;
    int next = 0;
    while (*f) {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        if (f[1] == '%') {
            out += '%';
            f += 2;
            continue;
        }
        const char* start = f++;
        while (*f && std::strchr("-+ #0123456789.lhLjzt", *f)) ++f;
        if (!*f) {
            out.append(start);
            break;
        }
        const char conv = *f++;
        std::string spec;
        for (const char* p = start; p < f - 1; ++p)
            if (*p != 'l' && *p != 'h' && *p != 'L' && *p != 'j' && *p != 'z' && *p != 't')
                spec += *p;
        spec += conv;
        // Only conversions that read a number or a string reach snprintf, and only with a width
        // and precision a line of text could use; anything else (%n, %p, %[, a width of a
        // billion) is the shader's own text and is written as it stands.
        if (!std::strchr("diouxXceEfFgGaAs", conv) || !modestWidth(spec)) {
            out.append(start, f);
            continue;
        }
        if (next >= nargs) {
            out.append(start, f);
            continue;
        }
        const Operand& o = args[next++];
        const int elems = std::max<int>(1, o.arraylen);
        const int comps = o.ncomp;
        for (int e = 0; e < elems; ++e)
            for (int c = 0; c < comps; ++c) {
                if (e || c) out += ' ';
                formatScalar(out, spec, conv, st, o, e * comps + c);
            }
    }
}

} // namespace OSL
