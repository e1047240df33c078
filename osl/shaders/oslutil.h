// Utility functions that ship beside stdosl.h, for shaders that `#include "oslutil.h"`:
// wireframe edges of the geometry being shaded, and text drawn with a small bitmap font.
#ifndef OSLUTIL_H
#define OSLUTIL_H

// 1 where P lies within half a line width of an edge of the current face, else 0. edge_type
// names the face kind ("triangles", or "polygons"/"patches"); the width is in pixels when
// `raster` is set, else in common-space units.
float wireframe(string edge_type, float line_width, int raster)
{
    // Diffuse rays have footprints so wide that every point would count as an edge.
    if (raytype("path:diffuse"))
        return 0.0;
    int nverts = 0;
    point verts[64];
    if (edge_type == "triangles") {
        nverts = 3;
        if (!getattribute("geom:trianglevertices", verts))
            return 0.0;
    } else if (edge_type == "polygons" || edge_type == "patches") {
        getattribute("geom:numpolyvertices", nverts);
        if (nverts < 3 || !getattribute("geom:polyvertices", verts))
            return 0.0;
    }
    float width = 1;
    if (raster) {
        // The size of a pixel here: the derivatives of P projected onto the plane facing I,
        // averaged over both screen directions.
        float wx = length(Dx(P) - dot(Dx(P), I) * I);
        float wy = length(Dy(P) - dot(Dy(P), I) * I);
        width = (wx + wy) / 2;
    }
    // Each face draws its half of a shared edge; compare squared distances.
    width *= 0.5 * line_width;
    width *= width;
    for (int k = 0; k < nverts; k++) {
        int prev = k ? k - 1 : nverts - 1;
        vector along = verts[k] - verts[prev];
        vector to_p = P - verts[k];
        vector c = cross(along, to_p);
        // |c|^2 / |along|^2 is the squared distance from P to the edge's line.
        if (dot(c, c) < dot(along, along) * width)
            return 1;
    }
    return 0;
}

float wireframe(string edge_type, float line_width) { return wireframe(edge_type, line_width, 1); }
float wireframe(string edge_type) { return wireframe(edge_type, 1.0, 1); }
float wireframe() { return wireframe("polygons", 1.0, 1); }

// 1 where the texel (floor(s), floor(t)) of `str` drawn in an 8x14 pixel font is lit, else 0.
// With wrap_s / wrap_t the text repeats along s (every len*8 + 14 pixels) and t (every 28
// pixels); `jitter` shifts the repetition by its low bits (bits 0-3 along s, 16-19 along t).
float draw_string(string str, float s, float t, int wrap_s, int wrap_t, int jitter)
{
    // Pixel (col, row) of the cell of character `ch`. The font covers the 94 printable
    // characters from '!' to '~'; each glyph row is two hex digits whose bit k is column k + 1
    // (column 0 is the gap between characters).
    int glyph_pixel(int ch, int col, int row)
    {
        int g = ch - 33;
        int bit = col - 1;
        if (g < 0 || g > 93 || bit < 0 || bit > 6 || row < 0 || row > 13)
            return 0;
        int at = 2 * (14 * g + row);
        string font =
            "00080808080808080008080000000024242400000000000000000000"
            "001414147f14147f14141400000008083e4909093e4848493e080800"
            "000026291610080804344a32000000182424180c522222225c000000"
            "00080808080000000000000000000010080404020202020404081000"
            "000408101020202020101008040000000008492a1c2a490800000000"
            "0000000808087f080808000000000000000000000000000c0c080400"
            "0000000000007e000000000000000000000000000000000c0c000000"
            "404020201010080804040202000000003c4262524a4642423c000000"
            "000010181412101010101000000000003c424220100804027e000000"
            "00003c424040384040423c000000000020302824227e202020000000"
            "00007e02023e404040423c00000000003c02023e424242423c000000"
            "00007e402020101008080800000000003c4242423c4242423c000000"
            "00003c4242427c4040201c0000000000000018180000001818000000"
            "000000000c0c0000000c0c0804000000002010080402040810200000"
            "000000007e0000007e00000000000000000204081020100804020000"
            "003c424040201008000808000000003e41794545456559017e000000"
            "00003c4242427e4242424200000000003e4242423e4242423e000000"
            "00003c420202020202423c00000000001e224242424242221e000000"
            "00007e0202021e0202027e00000000007e0202021e02020202000000"
            "00003c420202724242423c0000000000424242427e42424242000000"
            "00001c080808080808081c000000000040404040404042423c000000"
            "00004222120a060a122242000000000002020202020202027e000000"
            "000041635549494141414100000000004246464a4a52526262000000"
            "00003c424242424242423c00000000003e4242423e02020202000000"
            "00003c424242425252225c40000000003e4242423e12224242000000"
            "00003c4202023c4040423c00000000007f0808080808080808000000"
            "000042424242424242423c0000000000424242422424241818000000"
            "00004141494949552222220000000000424224241824244242000000"
            "000041412222140808080800000000007e402010080402027e000000"
            "00380808080808080808083800000202040408081010202040400000"
            "001c1010101010101010101c00000008142200000000000000000000"
            "00000000000000000000007f00000002040800000000000000000000"
            "000000003c407c4242625c000000000202023a46424242423e000000"
            "000000003c42020202423c000000004040407c42424242625c000000"
            "000000003c42427e02027c00000000380404043c0404040404000000"
            "000000007c42424242625c40403c000202023a464242424242000000"
            "000808000e080808080838000000001010001810101010101010100e"
            "000202020222120e122242000000000c080808080808080870000000"
            "000000003f494949494949000000000000003e424242424242000000"
            "000000003c42424242423c000000000000003a46424242423e020202"
            "000000007c42424242625c404040000000003a460202020202000000"
            "000000003c02023c40403e000000000808083c080808080830000000"
            "000000004242424242625c0000000000000042424224241818000000"
            "00000000414149495522220000000000000042422418244242000000"
            "000000004242424242625c40403c000000007e20100804027e000000"
            "00700808080808070808080870000008080808080808080808080800"
            "000e101010101060101010100e000000000000464931000000000000";
        int hi = getchar(font, at) - 48;
        int lo = getchar(font, at + 1) - 48;
        if (lo > 9)
            lo -= 39;
        return ((16 * hi + lo) >> bit) & 1;
    }
    // a mod b, never negative.
    int wrap(int a, int b)
    {
        int m = a % b;
        return m < 0 ? m + b : m;
    }
    int cells = strlen(str) * 8;
    int height = 14;
    int x = int(floor(s));
    int y = int(floor(t));
    if (wrap_s)
        x = wrap(x + (jitter & 15), cells + height);
    if (wrap_t)
        y = wrap(y + ((jitter >> 16) & 15), height + height);
    int cell = x / 8;
    return float(glyph_pixel(getchar(str, cell), x - cell * 8, y));
}

#endif
