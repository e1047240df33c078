// Converters of control flow (structured blocks from OSL jumps), of the ops that end or leave
// code, and of the ops the viewport ignores or cannot translate.
#include "op_converter_support.h"

#include "hlsl_generator.h"

namespace oslo {

namespace {

bool ConvertIf(OpConverterParams& p) {
    if (ArgCount(p) != 1 || p.instruction.jumps.size() != 2) return false;
    p.out << "if(" << Arg(p, 0) << ") {";
    ++p.depth;
    const int elseStart = p.instruction.jumps[0], end = p.instruction.jumps[1];
    p.blocks.push_back({BlockEvent::kEndIf, end, {}});
    if (elseStart != end) p.blocks.push_back({BlockEvent::kElse, elseStart, {}});
    return true;
}

// for, while and dowhile share one layout: condition code from jump 0, body from jump 1, step
// code from jump 2, loop end at jump 3.
OpConverter Loop(int startKind, int testKind, int endKind) {
    return [=](OpConverterParams& p) {
        if (ArgCount(p) != 1 || p.instruction.jumps.size() != 4) return false;
        const std::vector<int>& j = p.instruction.jumps;
        if (j[2] < j[3]) p.globals.loopSteps[j[3]] = j[2];
        p.blocks.push_back({endKind, j[3], {}});
        p.blocks.push_back({testKind, j[1], Arg(p, 0)});
        p.blocks.push_back({startKind, j[0], {}});
        return true;
    };
}

// A "return" only appears inside an inlined function, which the generator wraps in a one-pass
// loop when it holds one. The flag lets loops inside the function pass the return on outwards.
bool ConvertReturn(OpConverterParams& p) {
    const int end = EnclosingFunctionEnd(p.blocks);
    if (end >= 0) p.out << ReturnFlag(end) << " = true; ";
    p.out << "break;";
    return true;
}

// The innermost loop around the current position, by the index of its end; -1 when none.
int EnclosingLoopEnd(const BlockStack& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        if (it->kind == BlockEvent::kLoopEnd || it->kind == BlockEvent::kDoLoopEnd)
            return it->opIndex;
    return -1;
}

// The structured loop goes round from its condition code, so a for-loop's step code is written
// again before each continue; the copy does not count towards the translation's statistics.
bool ConvertContinue(OpConverterParams& p) {
    if (ArgCount(p) != 0) return false;
    const int end = EnclosingLoopEnd(p.blocks);
    const auto step = p.globals.loopSteps.find(end);
    const CodeSection* section = p.globals.section;
    if (end < 0 || step == p.globals.loopSteps.end() || section == nullptr ||
        p.globals.program == nullptr) {
        p.out << "continue;";
        return true;
    }
    const int first = section->firstOpIndex;
    const int count = static_cast<int>(section->instructions.size());
    if (step->second < first || end > first + count) return false;
    CodeSection stepCode;
    stepCode.firstOpIndex = step->second;
    stepCode.instructions.assign(section->instructions.begin() + (step->second - first),
                                 section->instructions.begin() + (end - first));
    const _hlsl_info saved = p.info;
    p.out << "{\n";
    const bool ok =
        GenerateSection(stepCode, *p.globals.program, p.depth + 1, p.globals, p.out, p.info);
    p.globals.section = section;
    p.info.opCount = saved.opCount;
    p.info.unsupportedCount = saved.unsupportedCount;
    p.info.messages = saved.messages;
    p.out << std::string(static_cast<size_t>(p.depth + 1), '\t') << "continue;" << NewLine(p)
          << "}";
    return ok;
}

OpConverter Text(const char* text) {
    return [text](OpConverterParams& p) {
        p.out << text;
        return true;
    };
}

OpConverter Unsupported(std::string op) {
    return [op](OpConverterParams& p) {
        // Ops whose first argument is an input (setmessage's name, for one) have no result.
        const OSOSymbol* result = ArgSymbol(p, 0);
        if (ArgCount(p) > 0 && !(result && result->symtype == kConst))
            p.out << Arg(p, 0) << " = 0;";
        RecordUnsupported(p.info, "'" + op + "' function not supported - ignored.");
        return true;
    };
}

} // namespace

void AddControlFlowConverters(std::map<std::string, OpConverter>& c) {
    c["if"] = ConvertIf;
    c["for"] = Loop(BlockEvent::kLoopStart, BlockEvent::kLoopTest, BlockEvent::kLoopEnd);
    c["while"] = Loop(BlockEvent::kLoopStart, BlockEvent::kLoopTest, BlockEvent::kLoopEnd);
    c["dowhile"] = Loop(BlockEvent::kDoLoopStart, BlockEvent::kDoLoopTest, BlockEvent::kDoLoopEnd);
    c["break"] = Text("break;");
    c["return"] = ConvertReturn;
    c["continue"] = ConvertContinue;
    c["exit"] = Text("return;");
    for (const char* op : {"error", "warning", "printf", "end"}) c[op] = Text("");
    c["closure"] = [](OpConverterParams&) { return false; };
}

void AddUnsupportedConverters(std::map<std::string, OpConverter>& c) {
    for (const char* op : {"stof",
                           "stoi",
                           "startswith",
                           "split",
                           "texture3d",
                           "spline",
                           "splineinverse",
                           "trace",
                           "dict_find",
                           "dict_next",
                           "dict_value",
                           "regex_search",
                           "regex_match",
                           "pointcloud_search",
                           "pointcloud_get",
                           "pointcloud_write",
                           "setmessage",
                           "getmessage",
                           "isconnected",
                           "isconstant",
                           "or",
                           "and",
                           "clamp",
                           "degrees",
                           "radians",
                           "nop"})
        c[op] = Unsupported(op);
}

} // namespace oslo
