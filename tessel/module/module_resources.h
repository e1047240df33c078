// The module's resource strings in the host's language: the resource table, translated through
// the embedded Qt catalogue "TesselMap" when it has the language.
#pragma once

#include <trelm/core/resource_strings.h>

#include <string>

// Fills module's string table from the resource table, each text translated for locale (such as
// "de-DE") when the catalogue has a translation. Returns the catalogue's language ("de"), or
// empty when the texts stay English.
std::string LoadModuleResources(HINSTANCE module, const std::string& locale);
