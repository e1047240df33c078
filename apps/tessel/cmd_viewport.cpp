// `tessel viewport SCENE_OR_SHADER -o IMAGE`: a map's viewport version rendered over its UV square
// by the host's viewport pass (glslang and the Vulkan device), with the map's parameter values,
// precompute results and textures bound. A scene renders its named or first Tessel Map; an .osl
// file becomes a map of its own; an .oso file is translated directly with its default values.
#include "command_registry.h"
#include "shade_renderer.h"

#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "map/scene_map_class.h"
#include "map/viewport_update.h"

#include <viewport/hlsl_generator.h>
#include <viewport/hlsl_names.h>
#include <viewport/oso_data.h>
#include <viewport/precompute_function.h>

#include <trelm/core/mstr.h>
#include <trelm/log/log_output.h>
#include <trelm/scene/scene_file.h>
#include <trelm/viewport/viewport_renderer.h>
#include <trelm/viewport/vulkan_compute.h>

#include <OpenImageIO/imagebuf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

namespace ksg = TrelmSDK::Graphics::ksg;

struct ViewportOptions {
    std::string input;
    std::string output = "viewport.png";
    std::vector<int> size;
    double time = 0.0;
    std::string map;
    std::string shownOutput;
    std::string compare;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which every
// caller treats as unreadable, so an empty but existing file is rejected the same way.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a pass renders: the node, the values of its inputs and the translation's accuracy.
struct Prepared {
    // Name of the viewport node class, used both to find its input ports and to render it.
    std::string node;
    // Keyed by input port name; a port with no entry is left unbound and gets the pass's own
    // default.
    std::map<std::string, ksg::InputValue> inputs;
    // Printed by RunViewport as a percentage.
    int accuracy = 0;
    std::string shaderName;
    // Collected along the way and printed by RunViewport whether or not preparation succeeds.
    std::vector<std::string> problems;
};

// An .oso file: translated under a name of its own, its inputs at their default values.
bool PrepareOSO(const std::filesystem::path& path, Prepared& prepared) {
    const std::string oso = ReadText(path);
    oslo::OSOData model;
    if (oso.empty() || !model.parse_memory(oso)) {
        prepared.problems.push_back("cannot read " + path.string() + " as OSO");
        return false;
    }
    // The node name comes from a hash of the OSO text, so the same text always gets the same node
    // name.
    prepared.node = "OSOv" + std::to_string(static_cast<uint32_t>(oslo::StringHash(oso)));
    prepared.shaderName = path.stem().string();
    oslo::_hlsl_info info;
    // On failure the translator's own messages are kept before the general one.
    if (!oslo::GenerateHLSL(prepared.node, oso, info, nullptr)) {
        for (const auto& message : info.messages) prepared.problems.push_back(message.first);
        prepared.problems.push_back("no viewport node (the map would be baked)");
        return false;
    }
    prepared.accuracy = info.accuracy;
    // The lambda fills the slot for a variable the precompute function asks for from the OSO
    // symbol's defaults: the string default widened and the first float default truncated to an
    // int (2.7 becomes 2); names that are not symbols leave the slot untouched.
    const auto results = oslo::RunPrecomputeFunction(
        prepared.node, [&](const std::string& variable, oslo::PrecomputeVal& slot) {
            const auto it = model.symbols.find(variable);
            if (it == model.symbols.end()) return;
            slot.str = oslo::WidenText(it->second.stringDefault);
            if (!it->second.floatDefaults.empty())
                slot.value = static_cast<int32_t>(it->second.floatDefaults[0]);
        });
    const auto* node = TrelmSDK::Graphics::KsgTranslatorFacet::FindNodeClass(prepared.node);
    // Inputs with neither a precompute result nor a default stay unbound, so that the pass
    // gives them its own defaults (a "UseDefault_" input is 1: nothing is connected here).
    for (const auto& port : node->inputs) {
        // A precompute result wins over the symbol's default.
        if (const auto found = results.find(port.name); found != results.end()) {
            prepared.inputs[port.name].integer = found->second.value;
            continue;
        }
        const auto symbol = model.symbols.find(port.name);
        if (symbol == model.symbols.end()) continue;
        ksg::InputValue& value = prepared.inputs[port.name];
        const oslo::OSOSymbol& s = symbol->second;
        // Strings are bound as their hash, ints as their first default and every other type as all
        // its float defaults.
        if (s.type.is_string())
            value.integer = oslo::StringHash(s.stringDefault);
        else if (s.type.is_int() && !s.floatDefaults.empty())
            value.integer = static_cast<int32_t>(s.floatDefaults[0]);
        else
            value.numbers = s.floatDefaults;
    }
    // Samplers: the files the precompute function names, read as the map's pass reads them.
    for (const auto& port : node->inputs) {
        // "___UDIM" is 7 characters: port "tex___UDIM1002" gives base "tex" and tile "1002"; a
        // port without the suffix keeps its whole name as base.
        const size_t mark = port.name.find("___UDIM");
        const std::string base = port.name.substr(0, mark);
        const auto found = results.find(base);
        // Ports with no file name among the precompute results, and "_alphaMult" ports, get no
        // texture.
        if (found == results.end() || found->second.str.empty() ||
            port.name.ends_with("_alphaMult"))
            continue;
        std::string file = oslo::NarrowText(found->second.str);
        const size_t udim = file.find("<UDIM>");
        if (udim != std::string::npos)
            file.replace(udim, 6, mark == std::string::npos ? "1001" : port.name.substr(mark + 7));
        // A file that cannot be loaded adds a problem and leaves the port unbound.
        if (auto texture = ViewportTexture(file, prepared.problems))
            prepared.inputs[port.name].texture = std::move(texture);
    }
    return true;
}

// A Tessel Map of a scene or made from an .osl file.
bool PrepareMap(OSLTex& map, TimeValue t, Prepared& prepared) {
    prepared.shaderName = TrelmSDK::ToUTF8(map.GetShaderName());
    // The viewport node is made on demand when the map has none yet, which is how an .osl map gets
    // translated.
    if (map.ViewportNode().empty()) UpdateViewportShader(map);
    prepared.node = map.ViewportNode();
    prepared.accuracy = map.ViewportAccuracy();
    if (prepared.node.empty()) {
        prepared.problems.push_back("no viewport node (the map would be baked)");
        return false;
    }
    // Parameter values are taken at scene time t.
    prepared.inputs = ViewportInputValues(map, t, prepared.problems);
    return true;
}

// Writes float RGBA; pixels are row-major at y * width + x, and OpenImageIO picks the file format
// from the path's extension.
bool WriteImage(const ksg::ViewportImage& image, const std::string& path, std::string& error) {
    OIIO::ImageBuf out(OIIO::ImageSpec(image.width, image.height, 4, OIIO::TypeDesc::FLOAT));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            out.setpixel(x, y, image.pixels[static_cast<size_t>(y * image.width + x)].data(), 4);
    if (!out.write(path)) {
        error = out.geterror();
        return false;
    }
    return true;
}

// Prints the mean and largest difference of the colour channels from another image of the same
// size (the CPU's `tessel shade` image, say; one channel counts as grey).
bool Compare(const ksg::ViewportImage& image, const std::string& path) {
    OIIO::ImageBuf other(path);
    // Forces the whole image into memory as float whatever its stored format.
    if (!other.read(0, 0, true, OIIO::TypeDesc::FLOAT)) {
        std::cerr << "tessel viewport: cannot read " << path << "\n";
        return false;
    }
    const OIIO::ImageSpec& spec = other.spec();
    // Only the dimensions must match; the channel count may differ.
    if (spec.width != image.width || spec.height != image.height) {
        std::cerr << "tessel viewport: " << path << " is " << spec.width << " x " << spec.height
                  << ", not " << image.width << " x " << image.height << "\n";
        return false;
    }
    double sum = 0.0, largest = 0.0;
    size_t count = 0;
    std::vector<float> pixel(static_cast<size_t>(spec.nchannels));
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            // spec.x and spec.y shift to the image's data window origin.
            other.getpixel(x + spec.x, y + spec.y, pixel.data(), spec.nchannels);
            const ksg::Float4& mine = image.pixels[static_cast<size_t>(y * image.width + x)];
            for (int c = 0; c < 3; ++c) {
                // Channel index is clamped to the last channel: a one-channel image compares its
                // only channel with red, green and blue; a two-channel one uses its second for
                // blue. Alpha is never compared.
                const float theirs = pixel[static_cast<size_t>(std::min(c, spec.nchannels - 1))];
                // NaN on either side counts as the largest possible difference.
                double d = std::fabs(static_cast<double>(mine[static_cast<size_t>(c)]) - theirs);
                // d != d only for NaN; an infinite difference stays infinite in the maximum but
                // adds at most 1e30 to the sum.
                if (!(d == d)) d = 1e30;
                sum += std::min(d, 1e30);
                largest = std::max(largest, d);
                ++count;
            }
        }
    // The guard keeps the division defined, though any accepted size gives at least three samples.
    std::cout << "Difference from " << path << ": mean " << sum / std::max<size_t>(count, 1)
              << ", max " << largest << "\n";
    return true;
}

// The view of `tessel shade`'s grid: its object space, so that code working in "object" space
// sees the same transformation on both.
ksg::ViewportView GridView() {
    // Built only for its object matrix: a translation by (0, 1, 0) and a quarter turn about z.
    const tessel_shade::GridRenderer grid;
    const OSL::Matrix44& object = *grid.objectMatrix();
    const OSL::Matrix44 inverse = object.inverse();
    ksg::ViewportView view;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            // Both matrices are flattened row by row, element [row][col] at row * 4 + col.
            view.world[size_t(row * 4 + col)] = object[row][col];
            view.worldInverse[size_t(row * 4 + col)] = inverse[row][col];
        }
    return view;
}

int RunViewport(const ViewportOptions& opt) {
    // Warnings and worse from the log are echoed to the console.
    TrelmSDK::LogOutput::Instance().SetEcho(true, TrelmSDK::MessageSeverity::Warning);
    const auto start = std::chrono::steady_clock::now();
    int width = 256, height = 256;
    if (!opt.size.empty()) {
        // CLI already requires two values; this also bounds each to 1 to 16384.
        if (opt.size.size() != 2 || opt.size[0] < 1 || opt.size[1] < 1 || opt.size[0] > 16384 ||
            opt.size[1] > 16384) {
            std::cerr << "tessel viewport: --size needs a width and a height from 1 to 16384\n";
            return 1;
        }
        width = opt.size[0];
        height = opt.size[1];
    }
    // Seconds become ticks, truncated toward zero.
    const TimeValue t = static_cast<TimeValue>(opt.time * TrelmSDK::TICKS_PER_SECOND);
    const std::filesystem::path path(opt.input);
    Prepared prepared;
    bool ok = false;
    // Kept alive while the pass reads the map.
    std::unique_ptr<TrelmSDK::Scene> scene;
    // Owns an .osl map; it is released with DeleteMe rather than delete.
    std::shared_ptr<OSLTex> own;
    // Extension comparison is case-sensitive, so ".OSO" or ".OSL" is loaded as a scene file.
    if (path.extension() == ".oso") {
        ok = PrepareOSO(path, prepared);
    } else if (path.extension() == ".osl") {
        const std::string source = ReadText(path);
        if (source.empty()) {
            std::cerr << "tessel viewport: cannot read " << path.string() << "\n";
            return 1;
        }
        // The class must be registered before its descriptor can create a map.
        RegisterOSLTexClass();
        own.reset(static_cast<OSLTex*>(GetOSLTexDesc()->Create(false)),
                  [](OSLTex* m) { m->DeleteMe(); });
        // The source goes into the map's code parameter; PrepareMap then translates it.
        own->FixedBlock()->SetValue(kOSLCode, 0, TrelmSDK::FromUTF8(source));
        ok = PrepareMap(*own, t, prepared);
    } else {
        RegisterTesselMapSceneClass();
        std::string error;
        scene = TrelmSDK::LoadSceneFile(opt.input, error);
        if (!scene) {
            std::cerr << "tessel viewport: " << error << "\n";
            return 1;
        }
        OSLTex* found = nullptr;
        // The first OSLTex in the scene's map order wins, filtered by name when --map is given;
        // other map types are skipped.
        for (const auto& texmap : scene->Maps()) {
            auto* map = dynamic_cast<OSLTex*>(texmap.get());
            if (map && (opt.map.empty() || TrelmSDK::ToUTF8(map->GetName()) == opt.map)) {
                found = map;
                break;
            }
        }
        if (!found) {
            std::cerr << "tessel viewport: the scene has no Tessel Map"
                      << (opt.map.empty() ? "" : " named '" + opt.map + "'") << "\n";
            return 1;
        }
        ok = PrepareMap(*found, t, prepared);
    }
    for (const std::string& problem : prepared.problems)
        std::cerr << "tessel viewport: " << problem << "\n";
    std::cout << "Shader: " << prepared.shaderName << "\nAccuracy: " << prepared.accuracy << "%\n";
    // Problems, shader name and accuracy are printed before a failed preparation ends the run.
    if (!ok) return 1;
    // Preparation time covers reading, scene loading and translation.
    const double prepareSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    ksg::ViewportImage image;
    ksg::RenderStats stats;
    std::string error;
    // An empty shownOutput lets the pass show its default output.
    if (!ksg::RenderNode(prepared.node, prepared.inputs, GridView(), width, height, opt.shownOutput,
                         image, error, &stats)) {
        std::cerr << "tessel viewport: " << error << "\n";
        return 1;
    }
    if (!WriteImage(image, opt.output, error)) {
        std::cerr << "tessel viewport: cannot write " << opt.output << ": " << error << "\n";
        return 1;
    }
    // The image is already written when a failed comparison makes the exit status 1.
    if (!opt.compare.empty() && !Compare(image, opt.compare)) return 1;
    const auto* node = TrelmSDK::Graphics::KsgTranslatorFacet::FindNodeClass(prepared.node);
    // With no --out the reported name is the node's first output.
    std::cout << "Output: "
              << (opt.shownOutput.empty() && node && !node->outputs.empty()
                      ? node->outputs.front().name
                      : opt.shownOutput)
              << "\nDevice: " << ksg::VulkanCompute::Instance().DeviceName()
              << "\nTranslate: " << prepareSeconds << " s, compile: " << stats.compileSeconds
              << " s, run: " << stats.runSeconds << " s ("
              << static_cast<double>(width) * height / std::max(stats.runSeconds, 1e-9)
              << " pixels/s)\nWrote " << opt.output << " (" << width << " x " << height << ")\n";
    return 0;
}

// Adds the command at static initialisation.
const tessel_cli::CommandRegistrar registrar{
    "viewport",
    "Render a map's viewport version (a scene's Tessel Map, an .osl or an .oso file) over its UV "
    "square on the viewport device",
    [](CLI::App& sub) -> std::function<int()> {
        // Shared so the parsed values outlive setup: CLI writes into these fields while parsing,
        // and the runner reads them afterwards.
        auto opt = std::make_shared<ViewportOptions>();
        sub.add_option("input", opt->input, "A scene file, an .osl or an .oso file")->required();
        sub.add_option("-o,--output", opt->output, "The image to write");
        sub.add_option("--size", opt->size, "Width and height in pixels (default 256 256)")
            ->expected(2);
        sub.add_option("--time", opt->time, "Scene time in seconds for the parameter values");
        sub.add_option("--map", opt->map, "The Tessel Map of a scene to show (default: the first)");
        sub.add_option("--out", opt->shownOutput, "The shader output to show (default: the first)");
        sub.add_option("--compare", opt->compare,
                       "An image of the same size to report the mean and largest difference from");
        return [opt] { return RunViewport(*opt); };
    }};

} // namespace
