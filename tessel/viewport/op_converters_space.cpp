// Converters of matrices and coordinate-space transforms. Space names are strings, hence
// integers in the viewport, so each op compares its space argument with the hashes of the
// spaces the host has matrices for.
#include "op_converter_support.h"

namespace oslo {

namespace {

// Code that depends on "object" space (or on a space only known at run time) depends on the
// object and must not be shared between objects.
void MarkObjectDependence(OpConverterParams& p, size_t spaceArg) {
    std::string space;
    if (!IsConstantString(p, spaceArg, &space) || space == "object")
        p.globals.features |= kFeatureNonConsolidatable;
}

// "if(H == to) {" or "else if(H == to) {" on its own line.
std::string SpaceTest(OpConverterParams& p, bool first, const char* space, const std::string& to) {
    return std::string(first ? "" : NewLine(p) + "else ") + "if(" + HashText(space) + " == " + to +
           ") {";
}

bool ConvertMatrix(OpConverterParams& p) {
    if (ArgCount(p) == 17) {
        p.out << Arg(p, 0) << " = float4x4(";
        for (size_t i = 1; i < 17; ++i) p.out << (i > 1 ? ", " : "") << Arg(p, i);
        p.out << ");";
        return true;
    }
    if (ArgCount(p) != 3) return false;
    const std::string r = Arg(p, 0), to = Arg(p, 2);
    p.out << SpaceTest(p, true, "object", to) << r << " = ksg_matWorldInverse;}"
          << SpaceTest(p, false, "camera", to) << r << " = ksg_matView;}"
          << SpaceTest(p, false, "screen", to) << r << " = ksg_matViewProj;} "
          << SpaceTest(p, false, "NDC", to) << r << " = ksg_matViewProj;} "
          << SpaceTest(p, false, "raster", to) << r << " = ksg_matViewProj;}";
    MarkObjectDependence(p, 2);
    RecordUnsupported(p.info, "'matrix(string, string)' only implemented for object space.");
    return true;
}

bool ConvertGetMatrix(OpConverterParams& p) {
    if (ArgCount(p) != 4) return false;
    const std::string f = Arg(p, 0), to = Arg(p, 2), m = Arg(p, 3);
    p.out << SpaceTest(p, true, "object", to) << m << " = ksg_matWorldInverse; " << f << " = 1; }"
          << SpaceTest(p, false, "camera", to) << m << " = ksg_matView; " << f << " = 1; }"
          << SpaceTest(p, false, "screen", to) << m << " = ksg_matViewProj; " << f << " = 1; }"
          << SpaceTest(p, false, "NDC", to) << f << " = 0; }" << SpaceTest(p, false, "raster", to)
          << f << " = 0; }";
    MarkObjectDependence(p, 2);
    RecordUnsupported(p.info,
                      "'getmatrix(string, string, matrix)' only implemented for object space.");
    return true;
}

enum class Kind { Point, Vector, Normal };

// r from `from` space into the common space: the object and camera matrices the host has; the
// common, world and shader spaces need nothing, and other names leave r as it is.
void FromSpace(OpConverterParams& p, Kind kind, const std::string& r, size_t fromArg) {
    const std::string from = Arg(p, fromArg);
    std::string space;
    if (IsConstantString(p, fromArg, &space) &&
        (space == "common" || space == "world" || space == "shader"))
        return;
    std::string object, camera;
    switch (kind) {
    case Kind::Point:
        object = " = mul(float4(" + r + ", 1.f), ksg_matWorld).xyz;";
        camera = " = mul(float4(" + r + ", 1.f), ksg_matViewInverse).xyz;";
        break;
    case Kind::Vector:
        object = " = mul(" + r + ", (float3x3)ksg_matWorld);";
        camera = " = mul(" + r + ", (float3x3)ksg_matViewInverse);";
        break;
    case Kind::Normal:
        // By the inverse transpose: the transpose of the world-to-space matrix.
        object = " = mul((float3x3)ksg_matWorldInverse, " + r + ");";
        camera = " = mul((float3x3)ksg_matView, " + r + ");";
        break;
    }
    p.out << SpaceTest(p, true, "object", from) << r << object << "}"
          << SpaceTest(p, false, "camera", from) << r << camera << "}";
    MarkObjectDependence(p, fromArg);
}

// transform(result, [from,] to, point): from `from` (when given) into the common space, then
// into `to`.
void TransformPointToSpace(OpConverterParams& p, size_t fromArg, size_t toArg, size_t pointArg) {
    const std::string r = Arg(p, 0), to = Arg(p, toArg);
    const std::string screen =
        " float4 screenpos_xyzw_tmp = mul(float4(" + r + ", 1.f), ksg_matViewProj); ";
    const std::string projected = "(screenpos_xyzw_tmp.xyz / screenpos_xyzw_tmp.w)";
    const std::string ndc = projected + " * float3(0.5f,-0.5f,1.f) + float3(0.5f,0.5f,0.f)";
    p.out << r << " = " << Arg(p, pointArg) << ";";
    if (fromArg) FromSpace(p, Kind::Point, r, fromArg);
    p.out << SpaceTest(p, true, "object", to) << r << " = mul(float4(" << r
          << ", 1.f), ksg_matWorldInverse).xyz;}" << SpaceTest(p, false, "camera", to) << r
          << " = mul(float4(" << r << ", 1.f), ksg_matView).xyz;}"
          << SpaceTest(p, false, "screen", to) << screen << r
          << " = screenpos_xyzw_tmp.xyz / screenpos_xyzw_tmp.w; }" << SpaceTest(p, false, "NDC", to)
          << screen << r << " = " << ndc << "; }" << SpaceTest(p, false, "raster", to) << screen
          << r << " = (" << ndc << ") * float3(__image_x_resolution, __image_y_resolution, 1.f); }";
    MarkObjectDependence(p, toArg);
}

bool ConvertTransform(OpConverterParams& p) {
    if (ArgCount(p) == 4) {
        TransformPointToSpace(p, 1, 2, 3);
        return true;
    }
    if (ArgCount(p) != 3) return false;
    // transform(to, point) names a space instead of a matrix.
    if (ArgSymbol(p, 1) && ArgSymbol(p, 1)->type.is_string()) {
        TransformPointToSpace(p, 0, 1, 2);
        return true;
    }
    // A point a projective matrix sends to infinity (w = 0) comes out as the origin, as on the
    // CPU, rather than as infinities.
    p.out << "{ float4 transform_xyzw_tmp = mul( float4(" << Arg(p, 2) << ", 1.f), " << Arg(p, 1)
          << "); " << Arg(p, 0)
          << " = transform_xyzw_tmp.w != 0.0 ? transform_xyzw_tmp.xyz / transform_xyzw_tmp.w : "
             "float3(0.0, 0.0, 0.0); }";
    return true;
}

void TransformVectorToSpace(OpConverterParams& p, Kind kind, size_t fromArg, size_t toArg,
                            size_t vectorArg) {
    const std::string r = Arg(p, 0), to = Arg(p, toArg);
    p.out << r << " = " << Arg(p, vectorArg) << ";";
    if (fromArg) FromSpace(p, kind, r, fromArg);
    if (kind == Kind::Normal)
        p.out << SpaceTest(p, true, "object", to) << r << " = mul((float3x3)ksg_matWorld, " << r
              << ");}" << SpaceTest(p, false, "camera", to) << r
              << " = mul((float3x3)ksg_matViewInverse, " << r << ");}";
    else
        p.out << SpaceTest(p, true, "object", to) << r << " = mul(" << r
              << ", (float3x3)ksg_matWorldInverse);}" << SpaceTest(p, false, "camera", to) << r
              << " = mul(" << r << ", (float3x3)ksg_matView);}";
    MarkObjectDependence(p, toArg);
}

// Vectors go through the matrix without its translation; normals through its inverse
// transpose, so that they stay perpendicular to transformed surfaces.
OpConverter TransformDirection(Kind kind) {
    return [kind](OpConverterParams& p) {
        if (ArgCount(p) == 4) {
            TransformVectorToSpace(p, kind, 1, 2, 3);
            return true;
        }
        if (ArgCount(p) != 3) return false;
        if (ArgSymbol(p, 1) && ArgSymbol(p, 1)->type.is_string()) {
            TransformVectorToSpace(p, kind, 0, 1, 2);
            return true;
        }
        if (kind == Kind::Normal) {
            p.out << Arg(p, 0) << " = mul((float3x3)ksg_inverse(" << Arg(p, 1) << "), " << Arg(p, 2)
                  << ");";
            p.globals.features |= kFeatureMatrixInverse;
        } else {
            p.out << Arg(p, 0) << " = mul(" << Arg(p, 2) << ", (float3x3)" << Arg(p, 1) << ");";
        }
        return true;
    };
}

// point, vector and normal: from three components, or from a space name and three components
// given in that space, transformed into the common (world) space. The viewport has matrices for
// object and camera space; other names leave the components as they are.
OpConverter Triple(const char* kind) {
    const std::string what = kind;
    return [what](OpConverterParams& p) {
        const size_t count = ArgCount(p);
        if (count != 4 && count != 5) return false;
        const size_t first = count - 3;
        const std::string r = Arg(p, 0);
        p.out << r << " = float3(" << Arg(p, first) << ", " << Arg(p, first + 1) << ", "
              << Arg(p, first + 2) << ");";
        if (count == 4) return true;
        const std::string from = Arg(p, 1);
        // Rows of the object-to-world and camera-to-world matrices; normals use the inverse
        // transposes, which are the transposes of the world-to-object and world-to-camera ones.
        std::string object, camera;
        if (what == "point") {
            object = r + " = mul(float4(" + r + ", 1.f), ksg_matWorld).xyz;";
            camera = r + " = mul(float4(" + r + ", 1.f), ksg_matViewInverse).xyz;";
        } else if (what == "vector") {
            object = r + " = mul(" + r + ", (float3x3)ksg_matWorld);";
            camera = r + " = mul(" + r + ", (float3x3)ksg_matViewInverse);";
        } else {
            object = r + " = mul((float3x3)ksg_matWorldInverse, " + r + ");";
            camera = r + " = mul((float3x3)ksg_matView, " + r + ");";
        }
        // "shader" space, like "world", needs nothing: the host renders maps with no shader
        // transformation of their own, so their shader space is the common space.
        p.out << SpaceTest(p, true, "object", from) << object << "}"
              << SpaceTest(p, false, "camera", from) << camera << "}";
        std::string space;
        if (IsConstantString(p, 1, &space) && space != "object" && space != "camera" &&
            space != "world" && space != "common" && space != "shader")
            RecordUnsupported(p.info, "'" + what +
                                          "(string, ...)' only implemented for object, "
                                          "shader, camera and world space.");
        MarkObjectDependence(p, 1);
        return true;
    };
}

} // namespace

void AddSpaceConverters(std::map<std::string, OpConverter>& c) {
    c["matrix"] = ConvertMatrix;
    c["getmatrix"] = ConvertGetMatrix;
    c["transform"] = ConvertTransform;
    c["transformv"] = TransformDirection(Kind::Vector);
    c["transformn"] = TransformDirection(Kind::Normal);
    c["point"] = Triple("point");
    c["vector"] = Triple("vector");
    c["normal"] = Triple("normal");
}

} // namespace oslo
