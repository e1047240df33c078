// Turning a program's IR into linked machine code: one LLJIT session for the process, one
// JITDylib per compiled program (removed with the program), LLVM's O2 pipeline, and the disk
// cache of object code keyed by the unoptimised IR (which holds every heap offset, every
// instruction index and every constant the code depends on), the LLVM version and the host CPU.
#include "jit.h"
#include "jit_codegen.h"

#include "../debug_checks.h"
#include "../shading_context.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/hash.h>
#include <OpenImageIO/strutil.h>

#include <llvm/Config/llvm-config.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

// The runtime functions generated code calls (see jit_codegen.h for their names).
extern "C" {
// Thin C-linkage adapters that generated code calls by name. Each takes the execution state and,
// where needed, an instruction pointer embedded in the code, and forwards to the interpreter's own
// routine, so compiled and interpreted code share one implementation of these steps.
static void tessel_jit_resolve_uses(OSL::ExecState* st, const OSL::Instr* in) {
    OSL::resolveUses(*st, *in);
}
static void tessel_jit_runaway_loops(OSL::ExecState* st) {
    OSL::stopRunawayLoops(*st);
}
// Returns a plain 0 or 1 int, so the generated code can test an i32 instead of a C++ bool.
static int tessel_jit_condition(OSL::ExecState* st, const OSL::Instr* in) {
    return OSL::condition(*st, in->args[0]) ? 1 : 0;
}
// Hands the instructions from begin to end back to the interpreter, for example ranges nested
// deeper than kMaxCompiledDepth.
static void tessel_jit_interpret(OSL::ExecState* st, int begin, int end) {
    OSL::runRange(*st, begin, end);
}
static void tessel_jit_check_reads(OSL::ExecState* st, const OSL::Instr* in) {
    OSL::checkUninitializedReads(*st, *in);
}
static void tessel_jit_check_writes(OSL::ExecState* st, const OSL::Instr* in) {
    OSL::checkNonFiniteWrites(*st, *in);
}
}

namespace OSL::jit {

namespace {

using namespace llvm;
using namespace llvm::orc;

// The process's JIT session, made on first use and kept until the process ends (compiled
// programs may be freed during static destruction and still remove their code from it).
LLJIT* session(std::string& error) {
    // call_once makes the first caller on any thread build the session while the others wait.
    // Later calls only read jit and failure.
    static std::once_flag once;
    static LLJIT* jit = nullptr;
    static std::string* failure = new std::string; // never destroyed, as the session
    std::call_once(once, [] {
        InitializeNativeTarget();
        InitializeNativeTargetAsmPrinter();
        auto made = LLJITBuilder().create();
        // A failed start is remembered: jit stays null, and every later call returns null with the
        // same message without retrying.
        if (!made) {
            *failure = "cannot start LLVM's JIT: " + toString(made.takeError());
            return;
        }
        jit = made->release();
    });
    if (!jit) error = *failure;
    return jit;
}

// Builds a fresh target machine for the CPU this process runs on. It uses Default (O2-level) code
// generation, position-independent code and the small code model. A failure in detection or
// creation leaves LLVM's message in error and returns null.
std::unique_ptr<TargetMachine> hostMachine(std::string& error) {
    auto jtmb = JITTargetMachineBuilder::detectHost();
    if (!jtmb) {
        error = toString(jtmb.takeError());
        return nullptr;
    }
    jtmb->setCodeGenOptLevel(CodeGenOpt::Default);
    jtmb->setRelocationModel(Reloc::PIC_);
    jtmb->setCodeModel(CodeModel::Small);
    auto tm = jtmb->createTargetMachine();
    if (!tm) {
        error = toString(tm.takeError());
        return nullptr;
    }
    return std::move(*tm);
}

// Runs LLVM's standard O2 module pipeline in place on m. The four analysis managers must all be
// registered and cross-registered before the pipeline is built, because passes reach other levels'
// analyses through these proxies. Giving tm to the PassBuilder lets target information guide the
// passes.
void optimise(Module& m, TargetMachine& tm) {
    LoopAnalysisManager lam;
    FunctionAnalysisManager fam;
    CGSCCAnalysisManager cgam;
    ModuleAnalysisManager mam;
    PassBuilder pb(&tm);
    pb.registerModuleAnalyses(mam);
    pb.registerCGSCCAnalyses(cgam);
    pb.registerFunctionAnalyses(fam);
    pb.registerLoopAnalyses(lam);
    pb.crossRegisterProxies(lam, fam, cgam, mam);
    ModulePassManager mpm = pb.buildPerModuleDefaultPipeline(OptimizationLevel::O2);
    mpm.run(m, mam);
}

// Appends m's machine code to out as an object file. addPassesToEmitFile returns true when the
// target cannot emit that file type, which is the only failure reported.
bool emitObject(Module& m, TargetMachine& tm, SmallVector<char, 0>& out, std::string& error) {
    raw_svector_ostream os(out);
    legacy::PassManager pm;
    if (tm.addPassesToEmitFile(pm, os, nullptr, CGFT_ObjectFile)) {
        error = "the host's code generator cannot write object files";
        return false;
    }
    pm.run(m);
    return true;
}

// Cache files: the object code, then a trailer of a magic word, the code's length and its
// fingerprint, so that a file cut short or changed on disk is recompiled, not loaded.
constexpr char kCacheMagic[8] = {'T', 'S', 'L', 'J', 'I', 'T', '0', '1'};
// The trailer holds 8 bytes of magic, 8 of length and 8 of fingerprint. For a 1000-byte object the
// file is 1024 bytes, and the trailer starts at byte 1000.
constexpr size_t kTrailer = 24;

// The key text is the IR followed by the LLVM version, the CPU name and the feature string, so the
// same program built for another CPU or another LLVM gets another file. Two 64-bit fingerprints,
// the second over the text with a suffix appended, are printed as 32 hex digits for the file name.
std::string cacheKey(const std::string& ir, const TargetMachine& tm) {
    std::string material = ir;
    material += "\nllvm " LLVM_VERSION_STRING "\ncpu ";
    material += tm.getTargetCPU().str();
    material += "\nfeatures ";
    material += tm.getTargetFeatureString().str();
    const uint64_t a = OIIO::farmhash::Fingerprint64(material.data(), material.size());
    material += "\nsecond";
    const uint64_t b = OIIO::farmhash::Fingerprint64(material.data(), material.size());
    return OIIO::Strutil::fmt::format("{:016x}{:016x}", a, b);
}

bool readCached(const std::string& file, SmallVector<char, 0>& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened, or is shorter than the trailer, counts as a miss rather than
    // an error.
    if (bytes.size() < kTrailer) return false;
    const size_t n = bytes.size() - kTrailer;
    const char* t = bytes.data() + n;
    uint64_t length = 0, print = 0;
    std::memcpy(&length, t + 8, 8);
    std::memcpy(&print, t + 16, 8);
    // The magic word must match, the stored length must equal the bytes before the trailer, and a
    // fingerprint recomputed over those bytes must match. Any mismatch makes the caller compile
    // afresh.
    if (std::memcmp(t, kCacheMagic, 8) != 0 || length != n ||
        print != OIIO::farmhash::Fingerprint64(bytes.data(), n))
        return false;
    out.assign(bytes.data(), bytes.data() + n);
    return true;
}

// Written to a temporary name and renamed, so a reader never sees half a file.
void writeCached(const std::string& dir, const std::string& file, const SmallVector<char, 0>& obj) {
    std::error_code ec;
    // A failure to create the directory is not reported here; it shows up as the open below
    // failing.
    std::filesystem::create_directories(dir, ec);
    const uint64_t length = obj.size();
    const uint64_t print = OIIO::farmhash::Fingerprint64(obj.data(), obj.size());
    static std::atomic<unsigned> counter{0};
    // The process id and a per-process counter make each temporary name distinct. Threads and
    // processes writing the same key therefore never share one temporary file.
    const std::string tmp =
        file + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(obj.data(), std::streamsize(obj.size()));
        out.write(kCacheMagic, 8);
        out.write(reinterpret_cast<const char*>(&length), 8);
        out.write(reinterpret_cast<const char*>(&print), 8);
        // A failed write leaves a partial temporary, which is removed rather than renamed into
        // place.
        if (!out) {
            out.close();
            std::remove(tmp.c_str());
            return;
        }
    }
    // rename replaces any file of that name in one step. If it fails, the temporary is discarded
    // and the next lookup simply misses.
    if (std::rename(tmp.c_str(), file.c_str()) != 0) std::remove(tmp.c_str());
}

// Defines, in one program's dylib, absolute symbols for every name its code may call: the adapters
// above, the functions that floatFunctionSymbols lists, and the C memory routines. The object's
// undefined references resolve against these when it is linked.
Error defineHelpers(LLJIT& jit, JITDylib& jd) {
    SymbolMap symbols;
    auto add = [&](const char* name, auto* fn) {
        symbols[jit.mangleAndIntern(name)] =
            JITEvaluatedSymbol(pointerToJITTargetAddress(fn), JITSymbolFlags::Exported);
    };
    add(kHelperResolve, &tessel_jit_resolve_uses);
    add(kHelperRunaway, &tessel_jit_runaway_loops);
    add(kHelperCondition, &tessel_jit_condition);
    add(kHelperInterpret, &tessel_jit_interpret);
    add(kHelperCheckReads, &tessel_jit_check_reads);
    add(kHelperCheckWrites, &tessel_jit_check_writes);
    for (const FloatFunctionSymbol& f : floatFunctionSymbols())
        symbols[jit.mangleAndIntern(f.name)] =
            JITEvaluatedSymbol(pointerToJITTargetAddress(f.address), JITSymbolFlags::Exported);
    // Copies and fills the optimiser turns into library calls.
    add("memcpy", &std::memcpy);
    add("memmove", &std::memmove);
    add("memset", &std::memset);
    return jd.define(absoluteSymbols(std::move(symbols)));
}

} // namespace

} // namespace OSL::jit

struct OSL::jit::PreparedProgram {
    std::unique_ptr<llvm::LLVMContext> ctx;
    GeneratedModule g;
    std::chrono::steady_clock::time_point started;
};

namespace OSL::jit {

void PreparedDeleter::operator()(PreparedProgram* p) const {
    if (!p) return;
    p->g = GeneratedModule{}; // the module before its context
    delete p;
}

// Compiles a throwaway module through the same optimise and emitObject steps a program takes, so
// that LLVM's first-use setup is done before real programs arrive. The object is never linked, so
// the declared tessel_k_sin needs no definition.
void warmUp() {
    std::string error;
    if (!session(error)) return;
    std::unique_ptr<TargetMachine> tm = hostMachine(error);
    if (!tm) return;
    // A loop over floats with a division, a select, a call and a copy: the paths real programs'
    // code takes through the optimiser and the code generator.
    LLVMContext ctx;
    Module m("tessel_warm_up", ctx);
    m.setDataLayout(tm->createDataLayout());
    m.setTargetTriple(tm->getTargetTriple().str());
    IRBuilder<> b(ctx);
    Type* f32 = b.getFloatTy();
    Type* ptr = b.getPtrTy();
    Function* fn = Function::Create(FunctionType::get(b.getVoidTy(), {ptr, b.getInt32Ty()}, false),
                                    Function::ExternalLinkage, "warm_up", m);
    FunctionCallee callee =
        m.getOrInsertFunction("tessel_k_sin", FunctionType::get(f32, {f32}, false));
    BasicBlock* entry = BasicBlock::Create(ctx, "entry", fn);
    BasicBlock* loop = BasicBlock::Create(ctx, "loop", fn);
    BasicBlock* done = BasicBlock::Create(ctx, "done", fn);
    Value* p = fn->getArg(0);
    b.SetInsertPoint(entry);
    b.CreateBr(loop);
    b.SetInsertPoint(loop);
    PHINode* i = b.CreatePHI(b.getInt32Ty(), 2);
    i->addIncoming(b.getInt32(0), entry);
    Value* at = b.CreateGEP(f32, p, i);
    Value* x = b.CreateAlignedLoad(f32, at, Align(4));
    Value* q = b.CreateFDiv(x, b.CreateFAdd(x, ConstantFP::get(f32, 1.0)));
    Value* finite =
        b.CreateFCmpONE(b.CreateUnaryIntrinsic(Intrinsic::fabs, q), ConstantFP::getInfinity(f32));
    b.CreateAlignedStore(b.CreateCall(callee, {b.CreateSelect(finite, q, x)}), at, Align(4));
    b.CreateMemMove(p, Align(1), b.CreateConstGEP1_64(b.getInt8Ty(), p, 16), Align(1), 64);
    Value* next = b.CreateAdd(i, b.getInt32(1));
    i->addIncoming(next, loop);
    b.CreateCondBr(b.CreateICmpSLT(next, fn->getArg(1)), loop, done);
    b.SetInsertPoint(done);
    b.CreateRetVoid();
    SmallVector<char, 0> object;
    optimise(m, *tm);
    // The object and any error are dropped; only the work of producing them matters.
    emitObject(m, *tm, object, error);
}

// The start time is taken before IR generation, so compileSeconds includes it. On failure,
// generateModule has set error, and the holder is freed through PreparedDeleter.
PreparedPtr prepareProgram(const Program& prog, std::string& error) {
    PreparedPtr p(new PreparedProgram);
    p->started = std::chrono::steady_clock::now();
    p->ctx = std::make_unique<LLVMContext>();
    p->g = generateModule(prog, *p->ctx, error);
    if (!p->g.module) return nullptr;
    return p;
}

std::unique_ptr<CompiledProgram> compileProgram(const Program& prog, const CompileOptions& options,
                                                std::string& error) {
    PreparedPtr p = prepareProgram(prog, error);
    return p ? finishProgram(std::move(p), options, error) : nullptr;
}

std::unique_ptr<CompiledProgram> finishProgram(PreparedPtr prepared, const CompileOptions& options,
                                               std::string& error) {
    LLJIT* jit = session(error);
    if (!jit) return nullptr;
    std::unique_ptr<TargetMachine> tm = hostMachine(error);
    if (!tm) return nullptr;
    GeneratedModule& g = prepared->g;
    // Data layout and triple are set before the IR is printed, so they become part of the cache
    // key text.
    g.module->setDataLayout(tm->createDataLayout());
    g.module->setTargetTriple(tm->getTargetTriple().str());

    SmallVector<char, 0> object;
    bool cached = false;
    std::string cacheFile;
    // An empty cacheDir turns the disk cache off: nothing is read or written, and cacheFile stays
    // empty.
    if (!options.cacheDir.empty()) {
        std::string ir;
        raw_string_ostream os(ir);
        g.module->print(os, nullptr);
        os.flush();
        cacheFile = options.cacheDir + "/" + cacheKey(ir, *tm) + ".o";
        cached = readCached(cacheFile, object);
    }
    if (!cached) {
        // LLVM's pass pipelines are not safe to build on several threads at once (shading
        // systems each compile on a thread of their own), so code is generated one at a time.
        static std::mutex codegen;
        // Only a cache miss takes this lock. A hit skips optimisation and code generation and goes
        // straight to linking.
        std::lock_guard<std::mutex> lock(codegen);
        optimise(*g.module, *tm);
        if (!emitObject(*g.module, *tm, object, error)) return nullptr;
        if (!cacheFile.empty()) writeCached(options.cacheDir, cacheFile, object);
    }

    static std::atomic<uint64_t> serial{0};
    auto jd = jit->createJITDylib("tessel_program_" + std::to_string(serial.fetch_add(1)));
    if (!jd) {
        error = toString(jd.takeError());
        return nullptr;
    }
    JITDylib* dylib = &*jd;
    // From here on the dylib goes with the code (or with the failure).
    std::shared_ptr<void> owner(dylib, [jit](void* p) {
        consumeError(jit->getExecutionSession().removeJITDylib(*static_cast<JITDylib*>(p)));
    });
    if (Error e = defineHelpers(*jit, *dylib)) {
        error = toString(std::move(e));
        return nullptr;
    }
    auto buffer =
        MemoryBuffer::getMemBufferCopy(StringRef(object.data(), object.size()), "tessel_program");
    if (Error e = jit->addObjectFile(*dylib, std::move(buffer))) {
        error = toString(std::move(e));
        return nullptr;
    }
    auto code = std::make_unique<CompiledProgram>();
    // Looks a name up in this dylib only. The first failure's message is kept in error, and later
    // ones are consumed, since an llvm::Error must not be dropped unhandled. A failed lookup
    // yields a null entry.
    auto find = [&](const std::string& name) -> CompiledRange {
        auto addr = jit->lookup(*dylib, name);
        if (!addr) {
            if (error.empty())
                error = toString(addr.takeError());
            else
                consumeError(addr.takeError());
            return nullptr;
        }
        return addr->toPtr<CompiledRange>();
    };
    // Every name is looked up even after one fails; any failure then discards the whole program.
    code->main.resize(g.main.size());
    code->init.resize(g.init.size());
    for (size_t l = 0; l < g.main.size(); ++l) {
        code->main[l] = find(g.main[l]);
        for (const std::string& name : g.init[l]) code->init[l].push_back(find(name));
    }
    if (!error.empty()) return nullptr;
    code->owner = std::move(owner);
    code->fromCache = cached;
    code->inlinedOps = g.inlinedOps;
    code->calledOps = g.calledOps;
    // Seconds from prepareProgram's start until now, covering IR generation, any cache read, code
    // generation and linking.
    code->compileSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - prepared->started).count();
    return code;
}

} // namespace OSL::jit
