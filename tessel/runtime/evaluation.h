// Evaluation of a map's shader group for one shading sample, on the render threads.
#pragma once

#include <OSL/oslexec.h>
#include <trelm/core/texmap.h>
#include <trelm/scene/shade_context.h>

#include <string>

class OSLTex;

enum class EvalMode { Color = 0, NormalPerturb = 1 };

// Red, green, blue, alpha in colour mode; the perturbation vector first in perturbation mode.
struct EvalResult {
    float v[4] = {0, 0, 0, 0};
};

// Runs the map's group for the sample sc describes and reads output k (output 0 when k is out
// of range) in the given mode. Any number of threads may call it for the same map.
EvalResult EvaluateOutput(OSLTex& map, ShadeContext& sc, int k, EvalMode mode);

// The cached evaluations of the host's three calls, for the map or one of its output objects
// (cacheKey names the object asked).
AColor EvalMapColor(OSLTex& map, ShadeContext& sc, int k, const Texmap* cacheKey);
float EvalMapMono(OSLTex& map, ShadeContext& sc, int k, const Texmap* cacheKey);
Point3 EvalMapNormalPerturb(OSLTex& map, ShadeContext& sc, int k, const Texmap* cacheKey);

// Evaluates the group once outside rendering and returns output k when it is a string.
std::string EvaluateStringOutput(OSLTex& map, int k);

// Fills OSL's globals from a host shading context (zeroed fields stay zero).
void FillShaderGlobals(ShadeContext& sc, OSL::ShaderGlobals& sg, int cameraRayBit);

// The evaluation depth of this thread: raised while an attribute getter evaluates a foreign host
// map, so that maps evaluated inside it use contexts of their own.
class EvaluationDepthScope {
public:
    EvaluationDepthScope();
    ~EvaluationDepthScope();
    EvaluationDepthScope(const EvaluationDepthScope&) = delete;
    EvaluationDepthScope& operator=(const EvaluationDepthScope&) = delete;
};
int CurrentEvaluationDepth();
