// Registration of a translation with the host: the node-class JSON, the library function, the
// test for an existing node, the string functions, and a registered node rendered by the host's
// viewport pass against the CPU shading system.
#include "cpu_reference.h"
#include "hlsl_evaluate.h"
#include "translate_support.h"

#include <viewport/node_class.h>
#include <viewport/viewport_init.h>

#include <trelm/viewport/shader_generator.h>
#include <trelm/viewport/viewport_renderer.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using TrelmSDK::Graphics::KsgTranslatorFacet;
using viewport_test::Contains;
using viewport_test::OSO;

// Port type identifiers the host expects for int, float and triple ports. The expectations below
// compare each port's type string against these verbatim.
constexpr const char* kInt = "b69af183-af5f-4ec6-b9b0-4b2f1d688223";
constexpr const char* kFloat = "8404d705-4f3a-4607-a54f-9b47afdc37c1";
constexpr const char* kTriple = "c98153db-7dc5-4fdc-ac62-23d004ea1e3f";

// Scale (float, default computed by code), Tint (color) -> Out (color).
const std::string kScaleTint = OSO("param\tfloat\tScale\t1\nparam\tcolor\tTint\t1 0.5 0.25\n"
                                   "oparam\tcolor\tOut\t0 0 0\nglobal\tfloat\tu\n"
                                   "const\tfloat\t$c2\t2\n",
                                   "code Scale\n\tmul\tScale u $c2\ncode ___main___\n"
                                   "\tmul\tOut Tint Scale\n\tend\n");

// Flattens ports into name/type pairs, so a whole port list, order included, can be compared in a
// single EXPECT_EQ.
std::vector<std::pair<std::string, std::string>>
Ports(const std::vector<TrelmSDK::Graphics::NodePort>& ports) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& port : ports) out.emplace_back(port.name, port.type);
    return out;
}

// GenerateHLSL with a null text pointer registers the node with the host instead of returning
// text. The shader uses only mul ops, and the test expects accuracy 100 for it.
TEST(NodeClass, RegistrationDescribesInputsDefaultFlagsAndOutputsInOrder) {
    oslo::_hlsl_info info;
    ASSERT_TRUE(oslo::GenerateHLSL("node_scale_tint", kScaleTint, info, nullptr));
    EXPECT_EQ(info.accuracy, 100);
    const auto* node = KsgTranslatorFacet::FindNodeClass("node_scale_tint");
    ASSERT_NE(node, nullptr) << KsgTranslatorFacet::LastError();
    using P = std::vector<std::pair<std::string, std::string>>;
    // Scale has a default computed by its own code block, so registration adds the int input
    // UseDefault_Scale after the declared parameters; the order is declared inputs first, then the
    // flag.
    EXPECT_EQ(Ports(node->inputs),
              (P{{"Scale", kFloat}, {"Tint", kTriple}, {"UseDefault_Scale", kInt}}));
    EXPECT_EQ(Ports(node->outputs), (P{{"Out", kTriple}}));
    const auto* function =
        TrelmSDK::Graphics::ksg::theShaderGenerator()->FindLibraryFunction(node->uuid);
    ASSERT_NE(function, nullptr);
    // In the library function every port name gets a trailing underscore, the default flag becomes
    // an int argument, and outputs become out parameters, in port order.
    EXPECT_EQ(function->declaration, "void node_scale_tint(float Scale_, float3 Tint_, int "
                                     "UseDefault_Scale_, out float3 Out_)");
    // A length of 36 with '4' at index 14 is the textual layout of a version-4 UUID.
    EXPECT_EQ(node->uuid.size(), 36u);
    EXPECT_EQ(node->uuid[14], '4');

    // An existing node is not translated again: even text that does not parse succeeds, with the
    // stored accuracy.
    oslo::_hlsl_info again;
    // A second call with a name that is already registered returns true without parsing its text
    // and reports the stored accuracy.
    EXPECT_TRUE(oslo::GenerateHLSL("node_scale_tint", "not OSO at all", again, nullptr));
    EXPECT_EQ(again.accuracy, 100);
    // Text mode always translates.
    std::string text;
    // With a text pointer the translation always runs, so the unparseable text makes it fail.
    EXPECT_FALSE(oslo::GenerateHLSL("node_scale_tint", "not OSO at all", again, &text));
}

TEST(NodeClass, AdditionalInputsAloneMakeTheWholeInputList) {
    // No parameters at all, but a texture lookup of a constant file: the sampler and its alpha
    // input are the only inputs, and the host's strict JSON reader takes the list (a leading
    // separator would make it refuse the node).
    const std::string oso = OSO("oparam\tcolor\tC\t0 0 0\nglobal\tfloat\tu\nglobal\tfloat\tv\n"
                                "const\tstring\t$f\t\"grid.png\"\n",
                                "code ___main___\n\ttexture\tC $f u v\n\tend\n");
    oslo::_hlsl_info registered;
    ASSERT_TRUE(oslo::GenerateHLSL("node_texture_only", oso, registered, nullptr));
    const auto* node = KsgTranslatorFacet::FindNodeClass("node_texture_only");
    ASSERT_NE(node, nullptr) << KsgTranslatorFacet::LastError();
    using P = std::vector<std::pair<std::string, std::string>>;
    // The texture op on the constant $f names its inputs after the op and the constant. The first
    // is a sampler port whose type differs from the three above; the second is the int
    // alpha-multiplier input.
    EXPECT_EQ(Ports(node->inputs), (P{{"texture__f", "67a761d4-cfd7-480a-ad54-f2a8154cbeac"},
                                      {"texture__f_alphaMult", kInt}}));
}

TEST(NodeClass, ArrayParametersStopTheRegistrationButNotTheText) {
    const std::string withConst = OSO("param\tfloat[3]\tWeights\t1 2 3\noparam\tfloat\tF\t0\n"
                                      "const\tfloat\t$c\t1\n",
                                      "code ___main___\n\tassign\tF $c\n\tend\n");
    oslo::_hlsl_info info;
    // An array input stops registration and adds its message exactly once, and no node of that
    // name is left behind.
    EXPECT_FALSE(oslo::GenerateHLSL("node_array_in", withConst, info, nullptr));
    EXPECT_EQ(info.messages.count("Array type inputs not supported in HLSL"), 1u);
    EXPECT_FALSE(KsgTranslatorFacet::DoesCustomizedNodeExist("node_array_in", nullptr));
    std::string text;
    oslo::_hlsl_info textInfo;
    // The same source still translates in text mode, so the array check only blocks registration.
    EXPECT_TRUE(oslo::GenerateHLSL("node_array_in", withConst, textInfo, &text)) << text;

    const std::string out = OSO("oparam\tfloat[2]\tPair\t0 0\nconst\tfloat\t$c\t1\n"
                                "const\tint\t$i\t0\n",
                                "code ___main___\n\taassign\tPair $i $c\n\tend\n");
    oslo::_hlsl_info outInfo;
    // Array outputs are refused in the same way, each with its own message.
    EXPECT_FALSE(oslo::GenerateHLSL("node_array_out", out, outInfo, nullptr));
    EXPECT_EQ(outInfo.messages.count("Array type outputs not supported in HLSL"), 1u);
}

TEST(NodeClass, TheHostCodesStringsAndPropertiesThroughTheModulesFunctions) {
    // The callback fills a property by name and returns false for unknown names; PropertyValue
    // passes that false on for "missing".
    oslo::Init([](const std::string& name, oslo::ViewportProperty& property) {
        if (name == "weight") {
            property.kind = 1;
            property.vec[0] = 0.5f;
        } else if (name == "label") {
            property.kind = 3;
            property.text = "gabor";
        } else {
            return false;
        }
        return true;
    });
    int32_t hash = 0;
    ASSERT_TRUE(TrelmSDK::Graphics::ksg::HashString(L"gabor", hash));
    EXPECT_EQ(hash, -552328819);
    TrelmSDK::Graphics::ksg::ShaderConstValue value;
    ASSERT_TRUE(TrelmSDK::Graphics::ksg::PropertyValue(L"weight", value));
    // A kind-1 property with vec[0] set comes back as kind 2 with the value at floatValue[2].
    EXPECT_EQ(value.kind, 2);
    EXPECT_EQ(value.floatValue[2], 0.5f);
    ASSERT_TRUE(TrelmSDK::Graphics::ksg::PropertyValue(L"label", value));
    // A kind-3 text property comes back as kind 1, carrying the hash of its text, the same number
    // HashString gave.
    EXPECT_EQ(value.kind, 1);
    EXPECT_EQ(value.intValue, -552328819);
    EXPECT_FALSE(TrelmSDK::Graphics::ksg::PropertyValue(L"missing", value));
    oslo::Shutdown();
    // After Shutdown the module's string function fails, so these calls work only between Init and
    // Shutdown.
    EXPECT_FALSE(TrelmSDK::Graphics::ksg::HashString(L"gabor", hash));
}

TEST(NodeClass, ARegisteredNodeRendersTheCpuShadersValuesOverTheUVSquare) {
    VIEWPORT_REQUIRE_EVALUATION();
    const std::string source = "shader grid(float Scale = u * 2, color Tint = color(1, 0.5, 0.25),"
                               " output color Out = 0) {\n"
                               "    Out = Tint * Scale + color(0, v, sin(u * 6.2831853));\n}\n";
    viewport_test::MessageLog log;
    OSL::OSLCompiler compiler(&log);
    std::string oso;
    ASSERT_TRUE(compiler.compile_buffer(source, oso, {}, "", "grid.osl")) << log.text;
    oslo::_hlsl_info info;
    ASSERT_TRUE(oslo::GenerateHLSL("node_grid", oso, info, nullptr));
    // Full accuracy is required so that the rendered values can be compared with exact CPU
    // formulas.
    ASSERT_EQ(info.accuracy, 100);

    using namespace TrelmSDK::Graphics::ksg;
    ViewportImage image;
    std::string error;
    // Scale from its default code, Tint bound.
    std::map<std::string, InputValue> inputs{{"Tint", {{0.5f, 1.0f, 2.0f}, 0, nullptr}}};
    // A 5 by 3 image with an empty output name; pixels are stored row by row at index y * 5 + x.
    ASSERT_TRUE(RenderNode("node_grid", inputs, ViewportView{}, 5, 3, "", image, error)) << error;
    ASSERT_EQ(image.pixels.size(), 15u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // u = x / 4 and v = y / 2 reach both edges of the square. For example, x = 4 gives u =
            // 1, Scale = 2 and red = 0.5 * 2 = 1.
            const float u = x / 4.0f, v = y / 2.0f;
            const Float4& px = image.pixels[static_cast<size_t>(y * 5 + x)];
            EXPECT_NEAR(px[0], 0.5f * u * 2, 1e-6) << x << "," << y;
            EXPECT_NEAR(px[1], 1.0f * u * 2 + v, 1e-6) << x << "," << y;
            // This channel gets a looser bound because the device's sin may differ from std::sin
            // by a few units in the last place.
            EXPECT_NEAR(px[2], 2.0f * u * 2 + std::sin(u * 6.2831853f), 2e-6) << x << "," << y;
            EXPECT_EQ(px[3], 1.0f);
        }
    // A connected map turns the default code off: Scale is then the bound value.
    inputs["UseDefault_Scale"] = {{}, 0, nullptr};
    inputs["Scale"] = {{3.0f}, 0, nullptr};
    ASSERT_TRUE(RenderNode("node_grid", inputs, ViewportView{}, 5, 3, "Out", image, error))
        << error;
    EXPECT_NEAR(image.pixels[4][0], 1.5f, 1e-6);
    // Rendering fails for an output name the node lacks, and for an unregistered node.
    EXPECT_FALSE(RenderNode("node_grid", inputs, ViewportView{}, 5, 3, "Nope", image, error));
    EXPECT_FALSE(RenderNode("no_such_node", inputs, ViewportView{}, 5, 3, "", image, error));
}

} // namespace
