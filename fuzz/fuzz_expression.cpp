// Fuzz target: expression controller text, parsed and evaluated at a few times.
#include <trelm/core/mstr.h>
#include <trelm/params/expression_control.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace TrelmSDK;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto* control = new ExprFloatControl();
    control->SetReportErrors(false);
    if (control->SetExpression(FromUTF8(text))) {
        for (TimeValue t : {0, 160, -4800, 1 << 30}) (void)control->Evaluate(t);
    }
    control->DeleteThis();
    return 0;
}
