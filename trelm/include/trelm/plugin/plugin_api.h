// What a plug-in module offers the host: six exported C functions, looked up by name when the
// host loads the module, and the release number the module was built for.
#pragma once

#include <trelm/core/class_desc.h>

namespace TrelmSDK {

// The host release a module must be built for (upper 16 bits of LibVersion) and the SDK's API
// number (next 8 bits).
inline constexpr unsigned long kTrelmRelease = 27000;
inline constexpr unsigned long kTrelmApiNumber = 0x42;
inline constexpr unsigned long VERSION_TRELM = (kTrelmRelease << 16) | (kTrelmApiNumber << 8);

// The release a LibVersion value was built for.
inline constexpr unsigned long ReleaseOfLibVersion(unsigned long version) {
    return (version >> 16) & 0xFFFF;
}

// The extension of plug-in module files in the plug-in folder.
inline constexpr const char* kPluginExtension = ".tlp";

using LibDescriptionFn = const MCHAR* (*)();
using LibNumberClassesFn = int (*)();
using LibClassDescFn = ClassDesc* (*)(int);
using LibVersionFn = unsigned long (*)();
using LibInitializeFn = int (*)();
using LibShutdownFn = int (*)();

} // namespace TrelmSDK
