// Converters of colour construction and colour-space transforms, which call the conversion
// functions of the host's utility include.
#include "op_converter_support.h"

namespace oslo {

namespace {

enum class Direction { ToRGB, FromRGB };

const char* const kSpaces[] = {"hsv", "hsl", "YIQ", "XYZ"};

std::string ConversionName(const std::string& space, Direction direction) {
    return direction == Direction::ToRGB ? space + "_to_rgb" : "rgb_to_" + space;
}

// `value` converted between RGB and the colour space of argument i. A constant space picks its
// function (none for RGB; a space the viewport does not know is reported and treated as RGB). A
// space only known at run time is a string hash there, so the code compares it with each
// space's and converts by the one it matches (none for any other).
std::string Converted(OpConverterParams& p, size_t i, Direction direction,
                      const std::string& value) {
    std::string space;
    if (IsConstantString(p, i, &space)) {
        if (space == "rgb" || space == "RGB") return "(" + value + ")";
        for (const char* known : kSpaces)
            if (space == known) {
                p.globals.features |= kFeatureUtil;
                return ConversionName(space, direction) + "(" + value + ")";
            }
        RecordUnsupported(p.info, "Unsupported color space '" + space + "', using 'rgb'");
        return "(" + value + ")";
    }
    p.globals.features |= kFeatureUtil;
    const std::string name = Arg(p, i);
    std::string chain;
    for (const char* known : kSpaces)
        chain += "(" + name + " == " + HashText(known) + ") ? " + ConversionName(known, direction) +
                 "(" + value + ") : ";
    return "(" + chain + "(" + value + "))";
}

bool ConvertColor(OpConverterParams& p) {
    const size_t count = ArgCount(p);
    if (count != 4 && count != 5) return false;
    const size_t x = count - 3;
    const std::string components =
        "float3 (" + Arg(p, x) + ", " + Arg(p, x + 1) + ", " + Arg(p, x + 2) + ")";
    const std::string value =
        count == 5 ? Converted(p, 1, Direction::ToRGB, components) : "(" + components + ")";
    p.out << Arg(p, 0) << " = " << value << ";";
    return true;
}

bool ConvertTransformColor(OpConverterParams& p) {
    if (ArgCount(p) != 4) return false;
    const std::string rgb = Converted(p, 1, Direction::ToRGB, Arg(p, 3));
    p.out << Arg(p, 0) << " = " << Converted(p, 2, Direction::FromRGB, rgb) << ";";
    p.globals.features |= kFeatureUtil;
    return true;
}

} // namespace

void AddColorConverters(std::map<std::string, OpConverter>& c) {
    c["color"] = ConvertColor;
    c["transformc"] = ConvertTransformColor;
}

} // namespace oslo
