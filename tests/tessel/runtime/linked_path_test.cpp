// Non-ASCII file names on the render path: a map linked to such a file whose code does not
// compile still builds its group (with its last shader that compiled), and a file input naming
// such a file is resolved; neither may fail under the "C" locale map updates run in.
#include "render_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkedPath, NonAsciiFileNameWithBrokenCodeStillBuildsTheGroup) {
    const std::filesystem::path& root = MapTestRoot();
    MapHolder map;
    map.SetCode("shader warm(output color Out = 0)\n{\n    Out = color(1, 0.5, 0);\n}\n");
    const std::string file = (root / "W\xC3\xA4rme_br\xC3\xB6ken.osl").string();
    WriteTextFile(file, "shader warm(output color Out = 0)\n{\n    Out = nope;\n}\n");
    MessageProbe probe;
    map->FixedBlock()->SetValue(kOSLPath, 0, TrelmSDK::FromUTF8(file));
    ASSERT_NE(map->Key(), map->BlockKey()); // the linked code was read and does not compile
    EXPECT_TRUE(BuildGroup(*map));
    EXPECT_TRUE(probe.Saw("does not compile; it renders with its last shader that did (warm)"));
}

TEST(LinkedPath, NonAsciiFileInputIsResolvedWhenTheGroupIsBuilt) {
    MapTestRoot();
    MapHolder map;
    map.SetCode("shader t(string file = \"\" [[ string widget = \"filename\" ]],\n"
                "         output color Out = 0)\n{\n    Out = texture(file, u, v);\n}\n");
    IParamBlock2* block = map->ShaderBlock();
    const ParamID file = block->IndextoID(block->GetDesc()->NameToIndex(L"file"));
    ASSERT_EQ(block->GetParameterType(file), TrelmSDK::TYPE_FILENAME);
    block->SetValue(file, 0, TrelmSDK::FromUTF8("/nowhere/t\xC3\xABxture_\xE2\x82\xAC.png"));
    EXPECT_TRUE(BuildGroup(*map));
}

} // namespace
