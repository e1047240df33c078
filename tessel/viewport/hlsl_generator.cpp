// The generator core: declarations, sections, structured control flow from OSL jumps, the
// signature and the accuracy measure of one translation.
#include "hlsl_generator.h"

#include "color_management.h"
#include "hlsl_names.h"
#include "node_class.h"
#include "precompute_function.h"

#include <trelm/viewport/shader_generator.h>

#include <sstream>

namespace oslo {

namespace {

// Indentation is one tab per nesting level; a depth of zero or less writes nothing.
void WriteTabs(std::ostream& out, int depth) {
    for (int i = 0; i < depth; ++i) out << '\t';
}

// Indents the text and ends the line, so callers pass one statement with no line break of its own.
void WriteLine(std::ostream& out, int depth, const std::string& text) {
    WriteTabs(out, depth);
    out << text << '\n';
}

// Sections are looked up by the symbol that shares their name; a section with no such symbol
// matches no kind and is skipped by the callers.
bool IsKind(const OSOData& oso, const std::string& name, int kind) {
    const auto it = oso.symbols.find(name);
    return it != oso.symbols.end() && it->second.symtype == kind;
}

// The length text of a sized array, "" for an unsized one.
std::string ArrayLength(const OSL::TypeSpec& type) {
    // An unsized array therefore declares as name_[] rather than name_[4].
    return type.is_unsized_array() ? std::string() : std::to_string(type.arraylength());
}

// Writes an array with an initializer built from the symbol's defaults, e.g. a float[3] named a
// with defaults 1, 2, 3 gives float a_[3] = {1,2,3};. Only whole triples and whole matrices are
// written, so leftover values short of 3 or 16 do not appear. An element type with no branch
// records a message and sets globals.failed, but the brace is still closed.
void DeclareArrayConstant(const OSOSymbol& symbol, HLSLGenGlobals& globals, int depth,
                          std::ostream& out) {
    WriteTabs(out, depth);
    const OSL::TypeSpec element = symbol.type.elementtype();
    out << HLSLTypeName(element, globals) << " " << HLSLName(symbol.name) << "["
        << ArrayLength(symbol.type) << "] = {";
    const std::vector<float>& values = symbol.floatDefaults;
    // Int defaults are stored as floats and are truncated to int here.
    if (element.is_int()) {
        for (size_t i = 0; i < values.size(); ++i)
            out << (i ? "," : "") << static_cast<int>(values[i]);
    } else if (element.is_float()) {
        for (size_t i = 0; i < values.size(); ++i)
            out << (i ? "," : "") << FloatLiteral(values[i], false);
    } else if (element.is_triple()) {
        // Each triple takes three consecutive values; i stays a multiple of 3, so the comma test
        // on i still skips only the first element.
        for (size_t i = 0; i + 2 < values.size(); i += 3)
            out << (i ? "," : "") << "float3(" << FloatLiteral(values[i], false) << ","
                << FloatLiteral(values[i + 1], false) << "," << FloatLiteral(values[i + 2], false)
                << ") ";
    } else if (element.is_string()) {
        // Strings are their hashes in the viewport, element by element.
        const std::vector<std::string>& texts = symbol.stringDefaults;
        for (size_t i = 0; i < texts.size(); ++i) out << (i ? "," : "") << StringHash(texts[i]);
    } else if (element.is_matrix()) {
        // Sixteen consecutive values per matrix, in stored order; the comma test works as for
        // triples.
        for (size_t i = 0; i + 15 < values.size(); i += 16) {
            out << (i ? "," : "") << "float4x4(";
            for (size_t k = 0; k < 16; ++k)
                out << (k ? "," : "") << FloatLiteral(values[i + k], false);
            out << ") ";
        }
    } else {
        RecordMessage(globals.info, "Unsupported array constant");
        globals.failed = true;
    }
    out << "};\n";
}

// An output parameter is written by name alone, without a type, so the line assigns the function's
// out parameter instead of declaring a new local; other symbols get their HLSL type and, for
// arrays, the element type and length.
void DeclareVariable(const OSOSymbol& symbol, HLSLGenGlobals& globals, int depth,
                     std::ostream& out) {
    WriteTabs(out, depth);
    if (symbol.symtype == kOutputParam)
        out << HLSLName(symbol.name);
    else if (symbol.type.is_array())
        out << HLSLTypeName(symbol.type.elementtype(), globals) << " " << HLSLName(symbol.name)
            << "[" << ArrayLength(symbol.type) << "]";
    else
        out << HLSLTypeName(symbol.type, globals) << " " << HLSLName(symbol.name);
    // Only symbols with a default get an initializer. ConstantExpression handles scalar, triple,
    // matrix and string values only, so any other symbol with defaults, arrays included, fails the
    // translation here.
    if (!symbol.floatDefaults.empty() || !symbol.stringDefault.empty()) {
        out << " = ";
        std::string text;
        if (ConstantExpression(symbol, text)) {
            out << text;
        } else {
            RecordMessage(globals.info, "Unsupported constant");
            globals.failed = true;
        }
    }
    out << ";\n";
}

// The index of the instruction that ends the inlined body of a function call, when the body
// holds a "return" that must leave it early; -1 otherwise.
bool BodyHasReturn(const CodeSection& section, size_t callPosition, int target) {
    // Scans the instructions after the call, stopping before the one at absolute op index target;
    // instruction i sits at firstOpIndex + i. E.g. firstOpIndex 10, call at i 2, target 16: it
    // checks i 3 to 5, which are ops 13 to 15.
    const int first = section.firstOpIndex;
    for (size_t i = callPosition + 1; i < section.instructions.size(); ++i) {
        if (first + static_cast<int>(i) >= target) break;
        if (section.instructions[i].opcode == "return") return true;
    }
    return false;
}

// After a loop inside an inlined function with a return: a return inside the loop has to leave
// the function too, not only the loop.
void LeaveAfterReturn(const BlockStack& blocks, int depth, std::ostream& out) {
    // The innermost function-with-return event still on the stack names the flag; with none, the
    // loop is not inside such a body and nothing is written. After each loop closes, the check
    // breaks out of the next enclosing loop, whose own closing repeats it, so the break passes
    // outward until it reaches the do { } while(false) around the body.
    const int end = EnclosingFunctionEnd(blocks);
    if (end >= 0) WriteLine(out, depth, "if(" + ReturnFlag(end) + ") break;");
}

} // namespace

// Keyed by the op index where the inlined body ends, so bodies with different ends get different
// flags, e.g. end 42 gives __return_42.
std::string ReturnFlag(int end) {
    return "__return_" + std::to_string(end);
}

// Searches from the top of the stack, the innermost event, downward; -1 when no inlined body with
// a return encloses the current point.
int EnclosingFunctionEnd(const BlockStack& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        if (it->kind == BlockEvent::kEndFunctionWithReturn) return it->opIndex;
    return -1;
}

// Only events on top of the stack whose index equals index are handled; several events sharing an
// index are written in stack order, the last pushed first.
void CloseBlocks(int index, BlockStack& blocks, int& depth, std::ostream& out) {
    while (!blocks.empty() && blocks.back().opIndex == index) {
        const BlockEvent event = blocks.back();
        blocks.pop_back();
        switch (event.kind) {
        case BlockEvent::kElse:
            // The then-branch closes one level out and the else-branch reopens at the same depth
            // as before.
            WriteLine(out, --depth, "} else {");
            ++depth;
            break;
        case BlockEvent::kEndIf:
            WriteLine(out, --depth, "}");
            break;
        case BlockEvent::kLoopStart:
            // The header is written at the current depth and the body one deeper; the header
            // carries no condition, since the kLoopTest event writes it inside the loop.
            WriteLine(out, depth++, "[fastopt] for(;;) {");
            break;
        case BlockEvent::kLoopTest:
            // Leaves the loop when the condition value is zero, e.g. text c_ gives if(0 == c_)
            // break;.
            WriteLine(out, depth, "if(0 == " + event.text + ") break;");
            break;
        case BlockEvent::kLoopEnd:
            WriteLine(out, --depth, "}");
            // Called after the pop, so the stack holds only outer events when the enclosing
            // function end is looked up.
            LeaveAfterReturn(blocks, depth, out);
            out << '\n';
            break;
        case BlockEvent::kEndFunctionWithReturn:
            // Closes the do { that GenerateSection opened for an inlined body with a return; a
            // break inside it goes to the end of the body.
            WriteLine(out, --depth, "} while(false);");
            break;
        case BlockEvent::kDoLoopStart:
            // A do-loop must run once before its test, which the __first flag provides; the extra
            // braces give each do-loop its own scope for __first, so sibling do-loops can each
            // declare one.
            WriteLine(out, depth++, "{");
            WriteLine(out, depth, "bool __first = true;");
            WriteLine(out, depth++, "[fastopt] for(;;) {");
            break;
        case BlockEvent::kDoLoopTest:
            // On the first pass __first is true, so the loop continues whatever the condition.
            WriteLine(out, depth, "if(!__first && 0 == " + event.text + ") break;");
            WriteLine(out, depth, "__first = false;");
            break;
        case BlockEvent::kDoLoopEnd:
            WriteLine(out, --depth, "}");
            // Two closes: the for and the brace that scopes __first.
            WriteLine(out, --depth, "}");
            LeaveAfterReturn(blocks, depth, out);
            out << '\n';
            break;
        default:
            break;
        }
    }
}

// Indents before the converter runs, so a converter writes only the statement text. Every
// instruction counts toward opCount, the denominator of the accuracy, whether it converts or not.
// A call that fails leaves the tabs on the line, and GenerateSection's call comment uses them.
bool ConvertInstruction(OpConverterParams& params) {
    WriteTabs(params.out, params.depth);
    ++params.info.opCount;
    const std::string& op = params.instruction.opcode;
    const auto it = params.globals.converters.find(op);
    if (it != params.globals.converters.end() && it->second(params)) {
        params.out << '\n';
        return true;
    }
    // No message for a call: GenerateSection handles a call with one argument and one jump itself.
    // Any other failure, including a converter that returned false, is recorded as unsupported.
    if (op == "functioncall") return false;
    RecordUnsupported(params.info, "Unknown OPcode '" + op + "' - conversion failed.");
    return false;
}

// Blocks are closed before each instruction by its absolute op index, firstOpIndex plus its
// position. globals.section is saved and put back on each return path, so a nested call leaves the
// outer section in place when it returns.
bool GenerateSection(const CodeSection& section, const OSOData& oso, int depth,
                     HLSLGenGlobals& globals, std::ostream& out, _hlsl_info& info) {
    BlockStack blocks;
    const CodeSection* outer = globals.section;
    globals.section = &section;
    globals.program = &oso;
    int index = section.firstOpIndex;
    for (size_t i = 0; i < section.instructions.size(); ++i, ++index) {
        const Instruction& instruction = section.instructions[i];
        // Closing first puts else-branches and loop ends ahead of the instruction at their index.
        CloseBlocks(index, blocks, depth, out);
        OpConverterParams params{instruction, oso.symbols, blocks, depth,
                                 globals,     out,         index,  info};
        if (ConvertInstruction(params)) continue;
        // Any failure other than a well-formed call ends the section with false, and GenerateBody
        // then gives up the whole translation.
        if (instruction.opcode != "functioncall" || instruction.args.size() != 1 ||
            instruction.jumps.size() != 1) {
            globals.section = outer;
            return false;
        }
        // The jump is the op index where the called body ends.
        const int target = instruction.jumps[0];
        // Only a body with a return is wrapped: its flag starts false, a do { opens on the current
        // line with the call comment after it, and the pushed event becomes } while(false); at the
        // target index.
        if (BodyHasReturn(section, i, target)) {
            out << "bool " << ReturnFlag(target) << " = false; do { ";
            ++depth;
            blocks.push_back({BlockEvent::kEndFunctionWithReturn, target, {}});
        }
        // The call emits no code of its own, only a comment naming its argument; the body's
        // instructions follow inline in this section.
        out << "//" << VariableName(instruction.args[0], oso.symbols, globals) << '\n';
    }
    // Blocks that end with the section (a parameter's default code has no closing "end").
    CloseBlocks(index, blocks, depth, out);
    // Restored on success as on failure.
    globals.section = outer;
    return true;
}

// Declares everything before any code, in the map's name order. Struct-typed symbols are skipped;
// array constants and array outputs get an initialized array; scalar outputs and all locals and
// temps go through DeclareVariable. Parameters, globals and non-array constants are not declared:
// parameters come from the signature and constants are written inline by SymbolExpression.
void DeclareSymbols(const std::map<std::string, OSOSymbol>& symbols, HLSLGenGlobals& globals,
                    int depth, std::ostream& out) {
    for (const auto& [name, symbol] : symbols) {
        if (symbol.type.structure() != 0) continue;
        const bool array = symbol.type.is_array();
        if (array && (symbol.symtype == kConst || symbol.symtype == kOutputParam))
            DeclareArrayConstant(symbol, globals, depth, out);
        else if (symbol.symtype == kLocal || symbol.symtype == kTemp ||
                 symbol.symtype == kOutputParam)
            DeclareVariable(symbol, globals, depth, out);
    }
}

// Builds the body in a fixed order: declarations, each input's default code guarded by its
// UseDefault_ flag, output default code unguarded, then ___main___. The counters in info are reset
// first, so the accuracy covers this body only. Any failure returns false and leaves body as it
// was.
bool GenerateBody(const OSOData& oso, std::string& body, HLSLGenGlobals& globals,
                  const std::string& name, _hlsl_info& info) {
    std::ostringstream out;
    const int depth = 1;
    info.opCount = 0;
    info.unsupportedCount = 0;
    info.accuracy = 0;

    DeclareSymbols(oso.symbols, globals, depth, out);
    out << '\n';

    for (const auto& [sectionName, section] : oso.sections) {
        if (!IsKind(oso, sectionName, kParam)) continue;
        // E.g. a parameter Kd gives if(UseDefault_Kd_), matching the int UseDefault_Kd_ that
        // GenerateSignature adds.
        const std::string flag = std::string("if(UseDefault_") + HLSLName(sectionName) + ")";
        WriteLine(out, depth, flag);
        WriteLine(out, depth, "{");
        // The guarded code sits one level deeper, inside the braces.
        if (!GenerateSection(section, oso, depth + 1, globals, out, info)) return false;
        WriteLine(out, depth, "}");
        out << '\n';
    }
    for (const auto& [sectionName, section] : oso.sections) {
        // Output defaults run unconditionally; the caller has no flag for them.
        if (!IsKind(oso, sectionName, kOutputParam)) continue;
        if (!GenerateSection(section, oso, depth, globals, out, info)) return false;
        out << '\n';
    }
    const auto main = oso.sections.find("___main___");
    if (main == oso.sections.end()) return false;
    // Must succeed before main is translated; it writes nothing into this body.
    if (!BuildPrecomputeFunction(main->second, oso, globals, name)) return false;
    if (!GenerateSection(main->second, oso, depth, globals, out, info)) return false;

    if (info.opCount == 0) {
        // Nothing was attempted, so nothing was lost.
        info.accuracy = 100;
    } else {
        // Single precision throughout, so that 1 of 10 unsupported is 90 and not 89.
        const float q = static_cast<float>(info.unsupportedCount) / info.opCount;
        // Truncates toward zero, so 3 unsupported of 8 gives 62.5 and is stored as 62.
        info.accuracy = static_cast<int>((1.0f - q) * 100.0f);
    }
    body = out.str();
    return true;
}

// Four passes over the inputs, each keeping matches in the container's own order, so order within
// a type is kept; the last pass takes every remaining type, so no input is lost. The signature and
// the node class both use this order, so their input lists agree entry for entry.
std::vector<std::pair<std::string, std::string>>
OrderedAdditionalInputs(const HLSLGenGlobals& globals) {
    std::vector<std::pair<std::string, std::string>> ordered;
    const auto add = [&](auto&& wanted) {
        for (const auto& entry : globals.additionalInputs)
            if (wanted(entry.first)) ordered.push_back(entry);
    };
    add([](const std::string& type) { return type == "ksg_sampler2D"; });
    add([](const std::string& type) { return type == "float4"; });
    add([](const std::string& type) { return type == "int"; });
    add([](const std::string& type) {
        return type != "ksg_sampler2D" && type != "float4" && type != "int";
    });
    return ordered;
}

// Parameters follow symbolList order: inputs, then one int UseDefault_ flag per input with default
// code, then additional inputs, then out parameters; struct-typed symbols are left out. E.g. input
// Kd with default code and float3 output Cout give void name(float Kd_, int UseDefault_Kd_, out
// float3 Cout_). Arrays take their element type plus [n].
std::string GenerateSignature(const OSOData& oso, const std::string& name,
                              HLSLGenGlobals& globals) {
    std::vector<std::string> entries;
    for (const OSOSymbol& symbol : oso.symbolList) {
        if (symbol.symtype != kParam || symbol.type.structure() != 0) continue;
        std::string entry =
            HLSLTypeName(symbol.type.elementtype(), globals) + " " + HLSLName(symbol.name);
        if (symbol.type.is_array()) entry += std::string("[") + ArrayLength(symbol.type) + "]";
        // An HLSL function cannot take an array whose length is only known at run time.
        if (symbol.type.is_unsized_array()) {
            RecordMessage(globals.info, "Unsupported type");
            globals.failed = true;
        }
        entries.push_back(entry);
    }
    for (const auto& section : oso.sections)
        if (IsKind(oso, section.first, kParam))
            entries.push_back(std::string("int UseDefault_") + HLSLName(section.first));
    for (const auto& [type, input] : OrderedAdditionalInputs(globals))
        entries.push_back(type + " " + input);
    for (const OSOSymbol& symbol : oso.symbolList) {
        if (symbol.symtype != kOutputParam || symbol.type.structure() != 0) continue;
        std::string entry = std::string("out ") + HLSLTypeName(symbol.type.elementtype(), globals) +
                            " " + HLSLName(symbol.name);
        if (symbol.type.is_array()) entry += std::string("[") + ArrayLength(symbol.type) + "]";
        entries.push_back(entry);
        // A string output is still listed, as int for its hash, but counts as unsupported and
        // halves the accuracy in globals.info by integer division, e.g. 90 becomes 45.
        if (symbol.type.is_string()) {
            RecordUnsupported(globals.info, "Dynamic string outputs (per object) not supported");
            globals.info.accuracy /= 2;
        }
    }
    // Entries are joined by ", "; with none the result is void name().
    std::string signature = "void " + name + "(";
    for (size_t i = 0; i < entries.size(); ++i) signature += (i ? ", " : "") + entries[i];
    return signature + ")";
}

// Gauss-Jordan elimination with partial pivoting, the way the CPU shading system inverts a
// matrix, so that both round alike; a singular matrix has the identity as its inverse there.
constexpr const char* kMatrixInverseHLSL =
    "float4x4 ksg_inverse(float4x4 m)\n{\n"
    "    const float4x4 identity = float4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);\n"
    "    float4x4 s = identity;\n"
    "    float4x4 t = m;\n"
    "    for (int i = 0; i < 3; ++i) {\n"
    "        int pivot = i;\n"
    "        float largest = abs(t[i][i]);\n"
    "        for (int j = i + 1; j < 4; ++j)\n"
    "            if (abs(t[j][i]) > largest) { pivot = j; largest = abs(t[j][i]); }\n"
    "        if (largest == 0.0) return identity;\n"
    "        if (pivot != i) {\n"
    "            float4 row = t[i]; t[i] = t[pivot]; t[pivot] = row;\n"
    "            row = s[i]; s[i] = s[pivot]; s[pivot] = row;\n"
    "        }\n"
    "        for (int k = i + 1; k < 4; ++k) {\n"
    "            float f = t[k][i] / t[i][i];\n"
    "            t[k] -= f * t[i];\n"
    "            s[k] -= f * s[i];\n"
    "        }\n"
    "    }\n"
    "    for (int n = 3; n >= 0; --n) {\n"
    "        float f = t[n][n];\n"
    "        if (f == 0.0) return identity;\n"
    "        t[n] /= f;\n"
    "        s[n] /= f;\n"
    "        for (int k = 0; k < n; ++k) {\n"
    "            f = t[k][n];\n"
    "            t[k] -= f * t[n];\n"
    "            s[k] -= f * s[n];\n"
    "        }\n"
    "    }\n"
    "    return s;\n}\n";

// Each feature bit set in globals.features adds one entry, in table order, so the list does not
// depend on the order in which features were set.
std::vector<std::string> IncludeList(const HLSLGenGlobals& globals) {
    // Stays a bare prefix when the feature is off; it is then never added, since the table keeps
    // only entries whose bit is set.
    std::string colorManagement = "predefine:";
    if (globals.features & kFeatureColorManagement) {
        // The caller may hand over the pieces it built; otherwise they come from the pipeline.
        const std::vector<std::string> pieces = globals.info.colorManagementHLSL.empty()
                                                    ? BuildColorManagementHLSL()
                                                    : globals.info.colorManagementHLSL;
        for (const std::string& piece : pieces) colorManagement += piece;
    }
    // Pairs each feature bit with its entry text; the matrix inverse entry carries the elimination
    // routine above.
    const std::pair<uint32_t, std::string> entries[] = {
        {kFeatureNoise, "include:ksg_noise.h"},
        {kFeatureNonConsolidatable, "nonconsolidatable"},
        {kFeatureUtil, "include:ksg_util.h"},
        {kFeatureObjectColor, "predefine:float4 objectColor : WIRECOLOR;\n"},
        {kFeatureObjectIds, "predefine:int objectIds[3] : ITEM_IDS;\n"},
        // The name and value sets are int4 rather than int[4]: getattribute casts them to int4,
        // which not every HLSL compiler allows for arrays.
        {kFeatureObjectInts, "predefine:int4 objectIntNames : ITEM_INT_ATTRIB_NAMES;\n"
                             "int4 objectInts : ITEM_INT_ATTRIBS;\n"},
        {kFeatureObjectColors, "predefine:int4 objectColorNames : ITEM_COLOR_ATTRIB_NAMES;\n"
                               "float4x4 objectColors : ITEM_COLOR_ATTRIBS;\n"},
        {kFeatureColorManagement, colorManagement},
        {kFeatureMatrixInverse, std::string("predefine:") + kMatrixInverseHLSL},
    };
    std::vector<std::string> list;
    for (const auto& [bit, entry] : entries)
        if (globals.features & bit) list.push_back(entry);
    return list;
}

// Accuracy is reset first, so every early false reports 0. The host's generator must exist even
// when only text is wanted. Without an output an existing node ends the call before parsing, with
// its accuracy. Body and signature can both set globals.failed, so it is checked only after both
// are built.
bool GenerateHLSL(const std::string& name, const std::string& osoText, _hlsl_info& info,
                  std::string* output) {
    info.accuracy = 0;
    TrelmSDK::Graphics::ksg::ShaderGenerator* generator =
        TrelmSDK::Graphics::ksg::theShaderGenerator();
    if (generator == nullptr) return false;
    if (output == nullptr &&
        TrelmSDK::Graphics::KsgTranslatorFacet::DoesCustomizedNodeExist(name, &info.accuracy))
        return true;

    OSOData oso;
    if (!oso.parse_memory(osoText)) return false;

    HLSLGenGlobals globals(info);
    std::string body;
    if (!GenerateBody(oso, body, globals, name, info)) return false;
    const std::string signature = GenerateSignature(oso, name, globals);
    if (globals.failed) return false;

    const std::vector<std::string> includes = IncludeList(globals);
    if (output == nullptr) {
        const std::string uuid = TrelmSDK::mat::UUIDToString(TrelmSDK::mat::generateUUID());
        // The wide strings are kept alive in wideIncludes through the AddLibraryFunction call; the
        // pointers are taken in a second loop, after all pushes, because growing the vector could
        // move the strings and leave earlier c_str pointers dangling.
        std::vector<std::wstring> wideIncludes;
        for (const std::string& entry : includes) wideIncludes.push_back(WidenUTF8(entry));
        std::vector<const wchar_t*> includePointers;
        for (const std::wstring& entry : wideIncludes) includePointers.push_back(entry.c_str());
        generator->AddLibraryFunction(WidenUTF8(uuid), WidenUTF8(signature), WidenUTF8(body),
                                      includePointers.data(), includePointers.size());
        // Registered under a fresh UUID, the same one given to the library function.
        return RegisterNodeClass(oso, globals, name, uuid, info);
    }
    // Cleared only once everything has succeeded, so a failed translation leaves the output
    // unchanged.
    output->clear();
    if (!includes.empty()) {
        *output += "/* == ADDITIONAL SETTINGS: \n";
        for (const std::string& entry : includes) *output += entry + "\n";
        *output += "*/\n";
    }
    *output += signature + "\n{\n" + body + "\n}\n";
    return true;
}

} // namespace oslo
