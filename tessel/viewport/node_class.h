// The viewport node class: the JSON description of a translated shader's inputs and outputs that
// the host's material-graph translator registers beside the HLSL library function.
#pragma once

#include "hlsl_gen_globals.h"
#include "hlsl_info.h"
#include "oso_data.h"

#include <string>

namespace oslo {

// The host's type identifier of an OSL type; empty for an array, which no node can carry.
std::string NodeTypeIdentifier(const OSL::TypeSpec& type);
// The type identifier of an additional input by its HLSL type text.
std::string AdditionalInputTypeIdentifier(const std::string& hlslType);

// The node-class JSON of the translated shader; false (with a message) for an array-typed input
// or output parameter.
bool BuildNodeClassJSON(const OSOData& oso, const HLSLGenGlobals& globals, const std::string& name,
                        const std::string& uuid, _hlsl_info& info, std::string& json);

// Builds the JSON and hands it to the translator with the address of the accuracy; true unless
// the JSON could not be built (the translator's answer is not the module's concern).
bool RegisterNodeClass(const OSOData& oso, HLSLGenGlobals& globals, const std::string& name,
                       const std::string& uuid, _hlsl_info& info);

// UTF-8 text as a wide string of code points (the host's wide-text interface).
std::wstring WidenUTF8(const std::string& text);

} // namespace oslo
