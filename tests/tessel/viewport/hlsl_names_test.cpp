// How symbols are written: names, constants, types and string hashes.
#include <viewport/hlsl_names.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Builds a constant symbol named $const1 whose float defaults and string default are taken as
// given. The value counts are deliberately not checked against the type, so that tests can feed in
// mismatched counts.
oslo::OSOSymbol Constant(OIIO::TypeDesc type, std::vector<float> values, std::string text = {}) {
    oslo::OSOSymbol symbol;
    symbol.type = OSL::TypeSpec(type);
    symbol.symtype = oslo::kConst;
    symbol.name = "$const1";
    symbol.floatDefaults = std::move(values);
    symbol.stringDefault = std::move(text);
    return symbol;
}

std::string Text(const oslo::OSOSymbol& symbol) {
    // Starting from "unset" shows in the comparison when a conversion returned true but wrote
    // nothing.
    std::string text = "unset";
    EXPECT_TRUE(oslo::ConstantExpression(symbol, text));
    return text;
}

TEST(HLSLName, ReplacesDollarsAndDotsAndAppendsAnUnderscore) {
    // Every $ and . becomes an underscore, and an underscore is appended even to plain names, so
    // "Color" becomes "Color_".
    EXPECT_EQ(oslo::HLSLName("$tmp3"), "_tmp3_");
    EXPECT_EQ(oslo::HLSLName("Color"), "Color_");
    EXPECT_EQ(oslo::HLSLName("a.b"), "a_b_");
    EXPECT_EQ(oslo::HLSLName("$const1.x.y"), "_const1_x_y_");
}

TEST(StringHash, IsTheLow32BitsOfFarmhash) {
    EXPECT_EQ(oslo::StringHash("gabor"), -552328819);
    // HashText is the decimal text of the same signed value that StringHash returns.
    EXPECT_EQ(oslo::HashText("gabor"), "-552328819");
    EXPECT_NE(oslo::StringHash("object"), oslo::StringHash("camera"));
    // An empty C string and an empty std::string must hash alike.
    EXPECT_EQ(oslo::StringHash(""), oslo::StringHash(std::string()));
}

TEST(ConstantExpression, FormatsEachTypeOfConstant) {
    std::vector<float> identity(16, 0.0f);
    // Setting indices 0, 5, 10 and 15 gives the 4×4 identity in row order.
    for (int i = 0; i < 4; ++i) identity[i * 5] = 1.0f;
    // Ordinary values get six significant digits, as in "2.00000". Very small ones switch to
    // exponent form, like 1e-9 written as "1.00000e-09". Matrix text ends with a space.
    const std::pair<oslo::OSOSymbol, const char*> cases[] = {
        {Constant(OIIO::TypeDesc::TypeFloat, {2.0f}), "2.00000"},
        {Constant(OIIO::TypeDesc::TypeInt, {-7.0f}), "-7"},
        {Constant(OIIO::TypeDesc::TypeVector, {0.0f, 1e-9f, -2.0f}),
         "float3(0.00000, 1.00000e-09, -2.00000)"},
        {Constant(OIIO::TypeDesc::TypeMatrix, identity),
         "float4x4(1.00000, 0.00000, 0.00000, 0.00000, 0.00000, 1.00000, 0.00000, 0.00000, "
         "0.00000, 0.00000, 1.00000, 0.00000, 0.00000, 0.00000, 0.00000, 1.00000) "},
        // A string is its hash, with the text in a comment.
        {Constant(OIIO::TypeDesc::TypeString, {}, "gabor"), "-552328819/*gabor*/"},
    };
    for (const auto& [symbol, expected] : cases) EXPECT_EQ(Text(symbol), expected);
}

TEST(ConstantExpression, ConstantsThatSixDigitsCannotHoldGetNine) {
    // Rounded to six digits these would read back as other floats, and hash noise of a slightly
    // different constant is an unrelated pattern.
    const float pi = 3.14159265358979f;
    const float cosine = 0.984807729721069336f;
    // The float nearest pi needs nine significant digits, 3.14159274, to read back exactly.
    EXPECT_EQ(Text(Constant(OIIO::TypeDesc::TypeFloat, {pi})), "3.14159274");
    EXPECT_EQ(Text(Constant(OIIO::TypeDesc::TypeColor, {cosine, 0.25f, -pi})),
              "float3(0.984807730, 0.250000, -3.14159274)");
    // With either flag value, the literal must parse back to the very same float.
    for (float v : {pi, cosine, 1.0f / 3.0f, 1e-7f, 123456.789f}) {
        const std::string text = oslo::FloatLiteral(v, true);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
        const std::string plain = oslo::FloatLiteral(v, false);
        EXPECT_EQ(std::strtof(plain.c_str(), nullptr), v) << plain;
    }
    // With the flag false, 0.5 is written without padding zeros.
    EXPECT_EQ(oslo::FloatLiteral(0.5f, false), "0.5");
}

TEST(ConstantExpression, RejectsMismatchedDefaultsAndOtherTypes) {
    // On each rejection the output string must stay unchanged, which the check at the end
    // confirms.
    std::string text = "unchanged";
    // The default counts must match the type: one for float, three for color, sixteen for matrix.
    // Two-component vectors and closures are rejected whatever their values.
    EXPECT_FALSE(oslo::ConstantExpression(Constant(OIIO::TypeDesc::TypeFloat, {}), text));
    EXPECT_FALSE(oslo::ConstantExpression(Constant(OIIO::TypeDesc::TypeFloat, {1, 2}), text));
    EXPECT_FALSE(oslo::ConstantExpression(Constant(OIIO::TypeDesc::TypeColor, {1, 2}), text));
    EXPECT_FALSE(oslo::ConstantExpression(Constant(OIIO::TypeDesc::TypeMatrix, {1}), text));
    EXPECT_FALSE(oslo::ConstantExpression(
        Constant(OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::VEC2), {1, 2}), text));
    oslo::OSOSymbol closure = Constant(OIIO::TypeDesc::TypeColor, {1, 2, 3});
    closure.type = OSL::TypeSpec(OIIO::TypeDesc::TypeColor, true);
    EXPECT_FALSE(oslo::ConstantExpression(closure, text));
    EXPECT_EQ(text, "unchanged");
}

TEST(HLSLTypeName, ClosuresAndOtherTypesFailTheTranslation) {
    oslo::_hlsl_info info;
    oslo::HLSLGenGlobals globals(info);
    // A closure still gets the name "closure", but it sets the failed flag and records its message
    // once.
    EXPECT_EQ(oslo::HLSLTypeName(OSL::TypeSpec(OIIO::TypeDesc::TypeColor, true), globals),
              "closure");
    EXPECT_TRUE(globals.failed);
    EXPECT_EQ(info.messages.at("'closure' not supported"), 1);

    oslo::_hlsl_info other;
    oslo::HLSLGenGlobals otherGlobals(other);
    // Any other unmapped type, here float2, is written as "unsupported" and also fails.
    EXPECT_EQ(oslo::HLSLTypeName(OSL::TypeSpec(OIIO::TypeFloat2), otherGlobals), "unsupported");
    EXPECT_TRUE(otherGlobals.failed);
    EXPECT_EQ(other.messages.at("Unsupported type"), 1);
}

TEST(VariableName, UnknownNamesAndGlobalsFail) {
    oslo::_hlsl_info info;
    oslo::HLSLGenGlobals globals(info);
    std::map<std::string, oslo::OSOSymbol> symbols;
    oslo::OSOSymbol time;
    time.name = "time";
    time.symtype = oslo::kGlobal;
    time.type = OSL::TypeSpec(OIIO::TypeDesc::TypeFloat);
    symbols["time"] = time;
    oslo::OSOSymbol p = time;
    p.name = "P";
    symbols["P"] = p;
    // The global P maps to the state field.
    EXPECT_EQ(oslo::VariableName("P", symbols, globals), "state.position");
    EXPECT_FALSE(globals.failed);
    // The global time has no mapping, so it fails with an empty name and a message, just as a name
    // missing from the table does. The failed flag stays set for the calls after it.
    EXPECT_EQ(oslo::VariableName("time", symbols, globals), "");
    EXPECT_TRUE(globals.failed);
    EXPECT_EQ(info.messages.at("Unknown variable 'time'"), 1);
    EXPECT_EQ(oslo::VariableName("nowhere", symbols, globals), "");
    EXPECT_EQ(info.messages.at("Unknown variable 'nowhere'"), 1);
}

} // namespace
