// Writes the UI's icon atlas: 24 cells of 64 x 64 side by side, one alpha byte per pixel,
// rows of 1536 bytes. Every icon is drawn here from vector shapes, anti-aliased by coverage.
//   vantor-icon-atlas [--png <view.png>] <output>
// --png also writes a picture to look at (white icons on a dark ground, cells outlined).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "ui/icons.h"

namespace {

namespace icon = ui::icon;

constexpr int cell = ui::icon_cell_size;
constexpr int cells = ui::icon_cells;
constexpr int width = cell * cells;
constexpr float pi = 3.14159265f;

struct V {
    float x, y;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y}; }
V operator*(V a, float k) { return {a.x * k, a.y * k}; }
float dot(V a, V b) { return a.x * b.x + a.y * b.y; }
float len(V a) { return std::sqrt(dot(a, a)); }

// A shape is its signed distance in pixels: negative inside.
using Shape = std::function<float(V)>;

Shape circle(V c, float r) {
    return [=](V p) { return len(p - c) - r; };
}

Shape ring(V c, float r, float w) {
    return [=](V p) { return std::abs(len(p - c) - r) - w / 2; };
}

// A rectangle from its centre and half sizes, corners rounded by `round`.
Shape box(V c, V half, float round = 0.0f) {
    return [=](V p) {
        V q{std::abs(p.x - c.x) - half.x + round, std::abs(p.y - c.y) - half.y + round};
        V outside{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
        return len(outside) + std::min(std::max(q.x, q.y), 0.0f) - round;
    };
}

// A segment stroked `w` wide with round caps.
Shape stroke(V a, V b, float w) {
    return [=](V p) {
        V pa = p - a, ba = b - a;
        float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0f, 1.0f);
        return len(pa - ba * h) - w / 2;
    };
}

// An open polyline stroked `w` wide.
Shape polyline(std::vector<V> pts, float w) {
    return [=](V p) {
        float d = 1e9f;
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) d = std::min(d, stroke(pts[i], pts[i + 1], w)(p));
        return d;
    };
}

// A filled polygon (any simple polygon, either winding).
Shape polygon(std::vector<V> v) {
    return [=](V p) {
        float d = dot(p - v[0], p - v[0]);
        float s = 1.0f;
        for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
            V e = v[j] - v[i], w = p - v[i];
            V b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
            d = std::min(d, dot(b, b));
            bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
            if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
        }
        return s * std::sqrt(d);
    };
}

// An arc of radius r from angle a0 to a1 (radians, clockwise on screen from +x), stroked w wide.
Shape arc(V c, float r, float a0, float a1, float w) {
    return [=](V p) {
        V d = p - c;
        float a = std::atan2(d.y, d.x);
        // Bring the angle into [a0, a0 + 2 pi).
        while (a < a0) a += 2 * pi;
        while (a >= a0 + 2 * pi) a -= 2 * pi;
        if (a <= a1) return std::abs(len(d) - r) - w / 2;
        V e0 = c + V{std::cos(a0), std::sin(a0)} * r;
        V e1 = c + V{std::cos(a1), std::sin(a1)} * r;
        return std::min(len(p - e0), len(p - e1)) - w / 2;
    };
}

// Coverage of a pixel from the distance at its centre: exact for straight edges a pixel wide.
float coverage(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

struct Cell {
    std::array<float, cell * cell> a{};

    void add(const Shape& s) {
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                float& v = a[y * cell + x];
                v = std::max(v, coverage(s({x + 0.5f, y + 0.5f})));
            }
    }
    void cut(const Shape& s) {
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                float& v = a[y * cell + x];
                v = std::min(v, 1.0f - coverage(s({x + 0.5f, y + 0.5f})));
            }
    }
};

// The artwork. Shapes stay inside [6, 58] so each cell keeps a transparent margin of at
// least 6 pixels: linear filtering never reaches a neighbour's pixels.
void draw(int k, Cell& c) {
    const V mid{32, 32};
    switch (k) {
        case icon::ranked:  // ranked: a sight reticle
            c.add(ring(mid, 19, 5));
            for (V d : {V{1, 0}, V{-1, 0}, V{0, 1}, V{0, -1}}) c.add(stroke(mid + d * 12, mid + d * 26, 5));
            c.add(circle(mid, 4));
            break;
        case icon::private_match:  // private match: a padlock
            c.add(box({32, 39}, {17, 14}, 4));
            c.add(arc({32, 26}, 11, pi, 2 * pi, 6));
            c.add(stroke({21, 26}, {21, 28}, 6));
            c.add(stroke({43, 26}, {43, 28}, 6));
            c.cut(circle({32, 36}, 4));
            c.cut(stroke({32, 37}, {32, 45}, 4));
            break;
        case icon::practice:  // practice: a bot's head
            c.add(box({32, 36}, {20, 16}, 6));
            c.add(stroke({32, 20}, {32, 12}, 4));
            c.add(circle({32, 10}, 4));
            c.add(box({9, 36}, {3, 7}, 2));
            c.add(box({55, 36}, {3, 7}, 2));
            c.cut(circle({24, 33}, 4.5f));
            c.cut(circle({40, 33}, 4.5f));
            c.cut(box({32, 44}, {8, 2}, 1));
            break;
        case icon::leaderboard:  // leaderboard and the first-to rule: a trophy
            c.add(polygon({{16, 10}, {48, 10}, {47, 24}, {42, 33}, {35, 37}, {29, 37}, {22, 33}, {17, 24}}));
            c.add(arc({17, 19}, 7, pi * 0.5f, pi * 1.5f, 4));
            c.add(arc({47, 19}, 7, -pi * 0.5f, pi * 0.5f, 4));
            c.add(box({32, 43}, {3.5f, 6}));
            c.add(box({32, 52}, {12, 4}, 1.5f));
            break;
        case icon::play:  // play: a rounded triangle
            c.add([](V p) { return polygon({{22, 14}, {22, 50}, {50, 32}})(p) - 3.0f; });
            break;
        case icon::round_length:  // round length: a stopwatch
            c.add(ring({32, 35}, 19, 5));
            c.add(box({32, 11}, {6, 3}, 1));
            c.add(stroke({32, 14}, {32, 17}, 4));
            c.add(stroke({47, 18}, {50, 15}, 4));
            c.add(stroke({32, 35}, {32, 24}, 4.5f));
            c.add(stroke({32, 35}, {40, 39}, 4.5f));
            break;
        case icon::sound_on:  // sound on: a speaker and two waves
        case icon::sound_off:  // sound off: a speaker and a cross
            c.add(polygon({{8, 25}, {17, 25}, {30, 13}, {30, 51}, {17, 39}, {8, 39}}));
            if (k == icon::sound_on) {
                c.add(arc({30, 32}, 10, -pi * 0.3f, pi * 0.3f, 4.5f));
                c.add(arc({30, 32}, 19, -pi * 0.3f, pi * 0.3f, 4.5f));
            } else {
                c.add(stroke({39, 24}, {55, 40}, 5));
                c.add(stroke({55, 24}, {39, 40}, 5));
            }
            break;
        case icon::name_mark:  // the mark beside the player name: a small caret
            c.add(polygon({{16, 24}, {48, 24}, {32, 42}}));
            break;
        case icon::profile:  // profile: head and shoulders
            c.add(circle({32, 22}, 11));
            c.add([](V p) {
                // The shoulders: the top half of an ellipse, cut flat at the bottom.
                V q{(p.x - 32) / 21, (p.y - 56) / 19};
                float e = (len(q) - 1.0f) * 19.0f;
                return std::max(e, p.y - 54.0f);
            });
            break;
        case icon::settings: {  // settings: a gear
            Shape body = circle(mid, 17);
            c.add(body);
            for (int i = 0; i < 8; ++i) {
                float a = i * pi / 4;
                V d{std::cos(a), std::sin(a)};
                c.add(stroke(mid + d * 14, mid + d * 22, 8));
            }
            c.cut(circle(mid, 7));
            break;
        }
        case icon::fullscreen:  // fullscreen: four corner brackets
            c.add(polyline({{10, 22}, {10, 10}, {22, 10}}, 5));
            c.add(polyline({{42, 10}, {54, 10}, {54, 22}}, 5));
            c.add(polyline({{54, 42}, {54, 54}, {42, 54}}, 5));
            c.add(polyline({{22, 54}, {10, 54}, {10, 42}}, 5));
            break;
        case icon::controls:  // controls: a keyboard
            c.add(box(mid, {25, 15}, 4));
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 5; ++col) c.cut(box({15.0f + col * 8.5f, 24.0f + row * 8.0f}, {2.5f, 2.5f}, 0.8f));
            c.cut(box({32, 41}, {13, 2.5f}, 0.8f));
            break;
        case icon::map:  // map: a folded sheet
            c.add(polygon({{8, 16}, {23, 10}, {41, 16}, {56, 10}, {56, 48}, {41, 54}, {23, 48}, {8, 54}}));
            c.cut(stroke({23, 13}, {23, 47}, 2.5f));
            c.cut(stroke({41, 19}, {41, 51}, 2.5f));
            break;
        case icon::chevron:  // right chevron
            c.add(polyline({{24, 14}, {42, 32}, {24, 50}}, 7));
            break;
        case icon::arrow:  // the arrow on primary buttons
            c.add(stroke({12, 32}, {48, 32}, 6));
            c.add(polyline({{34, 16}, {50, 32}, {34, 48}}, 6));
            break;
        case icon::health:  // health: a cross
            c.add(box(mid, {8, 22}, 2.5f));
            c.add(box(mid, {22, 8}, 2.5f));
            break;
        case icon::close:  // close: a cross of strokes
            c.add(stroke({16, 16}, {48, 48}, 6));
            c.add(stroke({48, 16}, {16, 48}, 6));
            break;
        case icon::dedicated:  // dedicated server: two rack units with their lights
            c.add(box({32, 21}, {22, 10}, 3));
            c.add(box({32, 43}, {22, 10}, 3));
            c.cut(circle({19, 21}, 3));
            c.cut(circle({19, 43}, 3));
            c.cut(box({38, 21}, {9, 1.6f}));
            c.cut(box({38, 43}, {9, 1.6f}));
            break;
        case icon::peer_to_peer:  // peer to peer: two nodes joined
            c.add(stroke({17, 43}, {47, 21}, 4.5f));
            c.add(circle({17, 43}, 10));
            c.add(circle({47, 21}, 10));
            c.cut(circle({17, 43}, 4.5f));
            c.cut(circle({47, 21}, 4.5f));
            break;
        case icon::refresh:  // refresh: a circular arrow
            c.add(arc(mid, 18, -pi * 0.25f, pi * 1.5f, 5.5f));
            c.add(polygon({{34, 5}, {47, 14}, {34, 23}}));
            break;
        default:  // cells 16, 19 and 23 are not drawn
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, png;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--png" && i + 1 < argc) {
            png = argv[++i];
        } else if (out.empty() && !a.empty() && a[0] != '-') {
            out = a;
        } else {
            out.clear();
            break;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: vantor-icon-atlas [--png <view.png>] <output>\n");
        return 2;
    }

    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(width) * cell, 0);
    for (int k = 0; k < cells; ++k) {
        Cell c;
        draw(k, c);
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                alpha[static_cast<std::size_t>(y) * width + k * cell + x] =
                    static_cast<std::uint8_t>(std::lround(c.a[y * cell + x] * 255.0f));
            }
    }

    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f || std::fwrite(alpha.data(), 1, alpha.size(), f) != alpha.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "vantor-icon-atlas: cannot write %s\n", out.c_str());
        return 1;
    }

    if (!png.empty()) {
        // White over a dark ground, with the cell borders marked, at twice the size.
        constexpr int zoom = 2;
        int pw = width * zoom, ph = cell * zoom;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pw) * ph * 3);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                float a = alpha[static_cast<std::size_t>(y / zoom) * width + x / zoom] / 255.0f;
                bool border = (x / zoom) % cell == 0;
                float ground = border ? 90.0f : 24.0f;
                auto v = static_cast<std::uint8_t>(ground + (250.0f - ground) * a);
                std::size_t o = (static_cast<std::size_t>(y) * pw + x) * 3;
                rgb[o] = v;
                rgb[o + 1] = v;
                rgb[o + 2] = static_cast<std::uint8_t>(std::min(255.0f, v + (border ? 40.0f : 0.0f)));
            }
        if (!stbi_write_png(png.c_str(), pw, ph, 3, rgb.data(), pw * 3)) {
            std::fprintf(stderr, "vantor-icon-atlas: cannot write %s\n", png.c_str());
            return 1;
        }
    }
    return 0;
}
