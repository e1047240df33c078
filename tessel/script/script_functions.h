// The module's script functions, structure "OSL" of the host's scripting: GetOSL, GetOSO,
// GetHLSL, Reset and ForeignShaderMode.
#pragma once

// Adds the structure (at module load); RemoveOSLScriptFunctions takes it away at unload.
void RegisterOSLScriptFunctions();
void RemoveOSLScriptFunctions();
