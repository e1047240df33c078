// The material-graph library's string allocation, replaceable by a module.
#include <trelm/core/ksg_string_funcs.h>

#include <cstdlib>
#include <cstring>

namespace TrelmSDK::Graphics::ksg {

namespace {

char* DefaultAlloc(std::size_t bytes) {
    return static_cast<char*>(std::malloc(bytes));
}
void DefaultFree(char* text) {
    std::free(text);
}

// The active allocation pair, starting as malloc and free.
StringAllocFn gAlloc = &DefaultAlloc;
StringFreeFn gFree = &DefaultFree;

} // namespace

void SetStringFuncs(StringAllocFn alloc, StringFreeFn release) {
    // A null in either slot restores both defaults, so an allocator is never installed without its
    // matching free function.
    if (!alloc || !release) {
        ResetStringFuncs();
        return;
    }
    gAlloc = alloc;
    gFree = release;
}

void ResetStringFuncs() {
    gAlloc = &DefaultAlloc;
    gFree = &DefaultFree;
}

// True only while a module's allocator is installed.
bool HasModuleStringFuncs() {
    return gAlloc != &DefaultAlloc;
}

char* AllocString(const char* text) {
    // A null text is treated as "", so AllocString(nullptr) returns a one-byte empty string. n
    // counts the terminator: "abc" gives 4.
    const std::size_t n = std::strlen(text ? text : "") + 1;
    char* out = gAlloc(n);
    // When the allocator returns null, null is returned and nothing is copied.
    if (out) std::memcpy(out, text ? text : "", n);
    return out;
}

void FreeString(char* text) {
    // Null is ignored. Otherwise the text goes to whichever free function is installed at the time
    // of this call.
    if (text) gFree(text);
}

} // namespace TrelmSDK::Graphics::ksg
