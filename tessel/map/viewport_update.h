// A Tessel Map's viewport: the update that names, translates and registers its viewport node,
// the report of how well it translated, the host notifications that refresh it, the parameter
// translator through which the host reads the node's inputs, and the input values of one
// viewport pass (parameters, precompute results and textures).
#pragma once

#include "map/osl_tex.h"
#include "viewport/hlsl_info.h"

#include <trelm/viewport/parameter_translator.h>
#include <trelm/viewport/viewport_renderer.h>
#include <trelm/viewport/viewport_source.h>

#include <map>
#include <memory>
#include <string>

// The node name of the map's current setup: "OSL14v" and the decimal sum of the shader key, the
// SourceKey of the UDIM description and the colour-management signature. udimTiles gets the
// tiles passed to the translation, messages what was cut.
std::string ViewportNodeName(OSLTex& map,
                             std::map<std::string, std::vector<std::string>>& udimTiles,
                             std::map<std::string, int>& messages);

// Translates and registers the map's viewport node (unless the host has it already), writes the
// warning report to the system log when the translation had messages, and keeps the node name
// and accuracy on the map. False when no node could be registered.
bool UpdateViewportShader(OSLTex& map);

// The text of the map's viewport function as its node is registered; empty when the shader does
// not translate.
std::string ViewportHLSL(OSLTex& map);

// The report UpdateViewportShader logs for these messages (empty when there are none).
std::string ViewportReport(const std::string& shaderName, const std::string& mapName,
                           const oslo::_hlsl_info& info);

// Host notifications 271 and 273 for the map.
void ViewportNotification(OSLTex& map, NotifyInfo* info);

class OSLTexParameterTranslator final : public TrelmSDK::Graphics::IParameterTranslator {
public:
    explicit OSLTexParameterTranslator(OSLTex& map) : map_(map) {}
    bool GetShaderInputValue(const std::string& name, TimeValue t,
                             TrelmSDK::Graphics::ShaderInputValue::Type wanted,
                             TrelmSDK::Graphics::ShaderInputValue& value) override;

private:
    OSLTex& map_;
};

// An image file as the viewport samples it: RGBA floats, grey filling the three colour channels,
// alpha associated as the CPU's texture system reads it. Null (with a problem) when it cannot be
// read. Decoded images are kept while their file's time and size stay the same.
std::shared_ptr<const TrelmSDK::Graphics::ksg::TextureImage>
ViewportTexture(const std::string& path, std::vector<std::string>& problems);

// The values of every input of the map's viewport node at time t: shader inputs through the
// parameter translator, extra inputs from the precompute function, samplers with their images
// (read with OpenImageIO; a missing file is reported in `problems` and left black).
std::map<std::string, TrelmSDK::Graphics::ksg::InputValue>
ViewportInputValues(OSLTex& map, TimeValue t, std::vector<std::string>& problems);

// The map's answer to the host viewport's request for its node and input values.
std::unique_ptr<TrelmSDK::Graphics::IViewportShaderSource> MakeViewportShaderSource(OSLTex& map);
