// SourceKey and shader names: the keys name cache files and shaders, so they must not drift.
#include "compile/compiled_shader_registry.h"
#include "compile/source_key.h"

#include <gtest/gtest.h>

TEST(SourceKey, KnownTextsKeepTheirKeysAndNames) {
    // Bytes count as signed chars: high bytes add negative amounts, and the sums wrap at 64 bits.
    const struct {
        std::string text;
        std::uint64_t key;
    } cases[] = {
        {"", 0},
        {"abc", 417419622498ull},
        {"\xFF", ~0ull},
        {"\x80", static_cast<std::uint64_t>(-128)},
        {"a\xFF", 6363102ull},
        {std::string("ab") + '\xFF', 417419622398ull},
        {std::string(64, 'z'), 16416804903822282752ull},
    };
    for (const auto& c : cases) EXPECT_EQ(SourceKeyOf(c.text), c.key) << c.text.size();
    EXPECT_EQ(ShaderNameOf(0), "shader0");
    EXPECT_EQ(ShaderNameOf(SourceKeyOf("abc")), "shader417419622498");
    EXPECT_EQ(CompiledShaderRegistry::ShaderName(417419622498ull), "shader417419622498");
    EXPECT_EQ(ShaderNameOf(~0ull), "shader18446744073709551615");
}

TEST(SourceKey, DerivedKeysSignExtendTheShiftedVersion) {
    // 20200 << 16 = 0x4EE80000 fits in 31 bits: no sign extension.
    EXPECT_EQ(CompiledShaderRegistry::DerivedKey(0, 20200), 0x4EE80000ull);
    // 40000 << 16 overflows into the sign bit and extends to 64 bits.
    EXPECT_EQ(CompiledShaderRegistry::DerivedKey(0, 40000), 0xFFFFFFFF9C400000ull);
    EXPECT_EQ(CompiledShaderRegistry::DerivedKey(5, 20190), 0x4EDE0000ull ^ 5);
}
