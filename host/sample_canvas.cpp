#include "host/sample_canvas.h"

#include <algorithm>

#include "plg.h"

namespace host {

namespace {

constexpr int width = PLG_CANVAS_WIDTH;
constexpr int height = PLG_CANVAS_HEIGHT;

struct colour {
    int r, g, b;
};

// Integer steps from a (num 0) to b (num equal to den), rounded towards a. Row 10 of the button
// face has red 110 + (24 - 110) * 10 / 19 = 110 - 45 = 65. den must not be 0.
colour mix(colour a, colour b, int num, int den) {
    return {a.r + (b.r - a.r) * num / den, a.g + (b.g - a.g) * num / den,
            a.b + (b.b - a.b) * num / den};
}

// Borrows the buffer, which must outlive it and hold a full canvas: set checks coordinates, not
// the buffer's size.
class painter {
  public:
    explicit painter(std::vector<std::uint8_t>& dib) : dib_(dib) {}

    void set(int x, int y, colour c) {
        // Shapes may overhang the canvas; the part outside is dropped here, pixel by pixel.
        if (x < 0 || x >= width || y < 0 || y >= height) return;
        // The row is flipped: y = height - 1 lands at byte 0, and y = 0 on the last stored row.
        std::uint8_t* p =
            dib_.data() + (std::size_t(x) + std::size_t(width) * (height - 1 - y)) * 3;
        p[0] = std::uint8_t(c.b);
        p[1] = std::uint8_t(c.g);
        p[2] = std::uint8_t(c.r);
    }

    void fill(int x, int y, int w, int h, colour c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j, c);
    }

    // Rows of a bitmap, most significant of `bits` bits first.
    void bitmap(int x, int y, const unsigned* rows, int count, int bits, colour c) {
        // Only set bits paint, so the background shows through the rest. With 5 bits, 0b10001
        // paints columns 0 and 4.
        for (int j = 0; j < count; ++j)
            for (int i = 0; i < bits; ++i)
                if (rows[j] >> (bits - 1 - i) & 1) set(x + i, y + j, c);
    }

  private:
    std::vector<std::uint8_t>& dib_;
};

constexpr colour panel{206, 210, 218};
constexpr colour panel_edge{118, 124, 142};
constexpr colour ink{28, 30, 44};
constexpr colour white{255, 255, 255};

// 5 x 7 capitals for the label.
constexpr unsigned glyph_k[7] = {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001};
constexpr unsigned glyph_e[7] = {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111};
constexpr unsigned glyph_y[7] = {0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100, 0b00100};
constexpr unsigned glyph_s[7] = {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110};

constexpr unsigned check_mark[10] = {
    0b0000000000, 0b0000000011, 0b0000000111, 0b0000001110, 0b1100011100,
    0b1110111000, 0b0111110000, 0b0011100000, 0b0001000000, 0b0000000000,
};

// The face: a rounded blue button with a lit top edge and a dark rim.
void draw_face_art(painter& p, int x0, int y0) {
    constexpr colour top{110, 186, 255}, bottom{24, 82, 196}, rim{16, 44, 112};
    // Dividing by 19, not 20, lets the last of the 20 rows reach the bottom colour exactly.
    for (int j = 0; j < 20; ++j) p.fill(x0, y0 + j, 50, 1, mix(top, bottom, j, 19));
    // The rim goes over the gradient, and the corners further down go over the rim, so this order
    // matters.
    p.fill(x0, y0, 50, 1, rim);
    p.fill(x0, y0 + 19, 50, 1, rim);
    p.fill(x0, y0, 1, 20, rim);
    p.fill(x0 + 49, y0, 1, 20, rim);
    p.fill(x0 + 2, y0 + 1, 46, 1, {196, 228, 255});
    // Corners in the panel's colour, so the copied face looks rounded.
    for (int cx : {x0, x0 + 49})
        for (int cy : {y0, y0 + 19}) p.set(cx, cy, panel);
}

// Dark lettering on white: the white multiplies to nothing.
void draw_label_art(painter& p, int x0, int y0) {
    p.fill(x0, y0, 40, 10, white);
    const unsigned* glyphs[] = {glyph_k, glyph_e, glyph_y, glyph_s};
    // Letters are 5 wide and 6 apart, leaving one blank column. The four cover columns 8 to 30 of
    // the 40 and rows 1 to 7 of the 10.
    for (int i = 0; i < 4; ++i) p.bitmap(x0 + 8 + i * 6, y0 + 1, glyphs[i], 7, 5, ink);
}

void draw_on_mark_art(painter& p, int x0, int y0) {
    p.fill(x0, y0, 10, 10, white);
    p.bitmap(x0, y0, check_mark, 10, 10, {0, 120, 48});
}

} // namespace

std::vector<std::uint8_t> sample_canvas() {
    std::vector<std::uint8_t> dib(PLG_CANVAS_BYTES);
    painter p(dib);
    // The host's background: a dark gradient with faint bands.
    for (int y = 0; y < height; ++y) {
        colour c = mix({22, 26, 44}, {44, 52, 78}, y, height - 1);
        // Rows 0 to 3 of every eight are taken a twelfth of the way to black: a blue of 44 becomes
        // 41.
        if (y / 4 % 2 == 0) c = mix(c, {0, 0, 0}, 1, 12);
        p.fill(0, y, width, 1, c);
    }
    // The sub-menu strip with two other items and an empty slot for the button.
    p.fill(0, submenu_top + 8, width, 44, panel);
    p.fill(0, submenu_top + 8, width, 1, panel_edge);
    p.fill(0, submenu_bottom - 9, width, 1, panel_edge);
    for (int x : {12, 96}) {
        p.fill(x, 820, 70, 20, {178, 184, 196});
        p.fill(x + 8, 828, 54, 3, {120, 126, 140});
    }
    p.fill(180, 820, 50, 20, {190, 194, 204});
    // The artwork the plug-in draws from.
    draw_face_art(p, 150, 240);
    draw_label_art(p, 150, 550);
    draw_on_mark_art(p, 220, 160);
    return dib;
}

// Both canvases must be full size. At scale 3 the picture is (2 * 240 + 4) * 3 = 1452 wide and 60
// * 3 = 180 high.
rgb_image side_by_side(const std::vector<std::uint8_t>& left,
                       const std::vector<std::uint8_t>& right, int scale) {
    constexpr int gap = 4;
    const int rows = submenu_bottom - submenu_top;
    const rgb_image a = dib_to_rgb(left, width, height);
    const rgb_image b = dib_to_rgb(right, width, height);
    rgb_image out;
    out.width = (2 * width + gap) * scale;
    out.height = rows * scale;
    out.rgb.assign(std::size_t(out.width) * out.height * 3, 0);
    for (int y = 0; y < out.height; ++y) {
        // Integer division repeats each source row scale times: at scale 3, output rows 0 to 2 all
        // come from canvas row 800.
        const int sy = submenu_top + y / scale;
        for (int x = 0; x < out.width; ++x) {
            const int sx = x / scale;
            // Columns 0 to 239 come from the left canvas and 244 to 483 from the right; 240 to 243
            // are the gap and have no source.
            const rgb_image* from = sx < width ? &a : sx >= width + gap ? &b : nullptr;
            std::uint8_t* to = out.rgb.data() + (std::size_t(y) * out.width + x) * 3;
            if (from == nullptr) {
                std::fill(to, to + 3, std::uint8_t(40));
                continue;
            }
            const int px = sx < width ? sx : sx - width - gap;
            const std::uint8_t* c = from->rgb.data() + (std::size_t(sy) * width + px) * 3;
            std::copy(c, c + 3, to);
        }
    }
    return out;
}

} // namespace host
