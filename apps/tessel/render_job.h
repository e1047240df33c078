// Rendering a scene file to an image, shared by `tessel render` and the default job.
#pragma once

#include <string>
#include <vector>

struct RenderOptions {
    std::string scene; // empty: the Tessel Map example scene
    std::string output = "render.png";
    int threads = 0; // 0: all cores
    std::vector<int> size;
};

// The example scene the CLI renders without a scene file.
std::string DefaultScenePath();

// Renders and writes the image; prints what it did and returns the exit status.
int RunRender(const RenderOptions& opt);
