// The material-graph library's string functions: strings that cross the boundary between the
// library and a module are allocated and released by the module's own functions once it has
// handed them over.
#pragma once

#include <cstddef>

namespace TrelmSDK::Graphics::ksg {

using StringAllocFn = char* (*)(std::size_t bytes);
using StringFreeFn = void (*)(char* text);

// Main thread. Both must be given; a null pair resets to the library's own functions.
void SetStringFuncs(StringAllocFn alloc, StringFreeFn release);
void ResetStringFuncs();
// Whether a module's functions are in use.
bool HasModuleStringFuncs();

// A copy of text made with the current allocation function, and its release.
char* AllocString(const char* text);
void FreeString(char* text);

} // namespace TrelmSDK::Graphics::ksg
