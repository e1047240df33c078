// isconnected() of a whole struct parameter: the compiler passes the struct itself, and the
// group answers for the struct through its fields.
#include "../runtime/runtime_test_support.h"
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>

using compiler_test::CollectingHandler;
using compiler_test::compileOrFail;

namespace {

const char* kUpSrc = "struct pair { float a; float b; };\n"
                     "shader up (output float x = 0.25) { x = 0.75; }\n";
// c reports the whole struct p and d the unconnected float; got reads p.b, which the connection
// fills from up's x.
const char* kDownSrc = "struct pair { float a; float b; };\n"
                       "shader down (pair p = {0, 0}, float plain = 0, output int c = -1,\n"
                       "             output int d = -1, output float got = 0) {\n"
                       "    c = isconnected (p); d = isconnected (plain); got = p.b;\n"
                       "}\n";

std::string compiled(const char* src) {
    CollectingHandler eh;
    std::string oso = compileOrFail(src, eh);
    EXPECT_FALSE(oso.empty()) << eh.firstError();
    return oso;
}

class StructIsconnected : public runtime_test::ShadingFixture {
protected:
    // Both sources are compiled when the fixture is built, before any group exists.
    StructIsconnected()
        : ShadingFixture({{"up", compiled(kUpSrc).c_str()}, {"down", compiled(kDownSrc).c_str()}}) {
    }
};

TEST_F(StructIsconnected, AStructIsConnectedThroughAnyOfItsFields) {
    OSL::ShaderGroupRef g = ss.ShaderGroupBegin("");
    ASSERT_TRUE(ss.Shader(*g, "surface", "up", "u1"));
    ASSERT_TRUE(ss.Shader(*g, "surface", "down", "d1"));
    // Only the field p.b is connected, not p as a whole.
    ASSERT_TRUE(ss.ConnectShaders(*g, "u1", "x", "d1", "p.b"));
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    // One connected field is enough for isconnected(p) to report 1, while plain stays 0 and p.b
    // carries up's 0.75.
    EXPECT_EQ(run<int>(*g, "c"), 1);
    EXPECT_EQ(run<int>(*g, "d"), 0);
    EXPECT_FLOAT_EQ(run<float>(*g, "got"), 0.75f);

    // A group of the down layer alone has no connections, so the struct reports 0.
    OSL::ShaderGroupRef lone = single("down");
    EXPECT_EQ(run<int>(*lone, "c"), 0);
}

} // namespace
