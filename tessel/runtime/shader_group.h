// Shader group construction: a Tessel Map and every map connected to its inputs become the
// layers of one OSL shader group, with an output layer per map output.
#pragma once

#include <OSL/oslconfig.h>
#include <trelm/core/texmap.h>

#include <map>
#include <string>

class OSLTex;

// Layer names of one build: map object to layer name. Its size numbers the next layer.
using LayerNameTable = std::map<const ReferenceTarget*, OSL::ustring>;

// Host message sent to a map's dependents after its group was rebuilt.
inline constexpr RefMessage kMsgShaderGroupRebuilt = 629;

// Name of the output layer of output k ("bump" + k), and of the map's own layer.
std::string OutputLayerName(int k);
std::string RootLayerName(const OSLTex& map);

// The map's update: brings its sub-maps up to date, rebuilds its group when t lies outside the
// group's validity, and narrows valid to that validity. Main thread.
void UpdateMapGroup(OSLTex& map, TimeValue t, Interval& valid);

// Forever, narrowed by both parameter blocks and by the maps in the shader block's map inputs.
Interval MapValidity(OSLTex& map, TimeValue t);

// Adds the layers of map, after those of everything connected to its inputs, to the group open
// on the map's shading system. table[&map] must hold the map's layer name. True when the map had
// a usable compiled shader.
bool InstantiateLayers(OSLTex& map, TimeValue t, Interval& validity, LayerNameTable& table);

// Which Tessel Map (and which of its outputs) a host map is or leads to.
struct OslSource {
    OSLTex* osl = nullptr;
    int output = -1;
    std::string outputName; // filled on request
};
// wiredOutput: the output the consumer's input chose of a Tessel Map in it (-1: none).
OslSource ResolveOslSource(Texmap* map, bool wantOutputName = false, int wiredOutput = -1);

// Fills the map's needed mapping channels and layer count from its group, unless the stored
// analysis still belongs to the current group.
void AnalyseGroup(OSLTex& map);
