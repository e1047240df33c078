// The module's handle with the host: keys its resource-string table.
#pragma once

#include <trelm/core/resource_strings.h>

// The handle the module's load hook remembered; in programs that link the module directly (no
// load hook ran) a handle named "tessel" is made on first use.
HINSTANCE TesselModuleInstance();
// The remembered handle, or none before the load hook ran.
HINSTANCE KnownModuleInstance();
// Called by the load hook.
void SetTesselModuleInstance(HINSTANCE instance);
// Resource string id of the module, or fallback when the table has none.
MSTR ModuleString(int id, const MSTR& fallback);
