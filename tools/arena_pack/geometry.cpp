// Shape builders: every shape ends in `quad` or `triangle`, which fix the winding.
#include "geometry.h"

#include <algorithm>
#include <cmath>

#include "noise.h"

namespace arena_art {

namespace {

// Appends triangles to the builder's one mesh, so shapes accumulate in call order, and whatever
// pushes vertices first reads the vertex count as the base of its indices. Flat faces go through
// quad or triangle, which push fresh corners sharing one normal. Cylinder sides, blobs and the
// inside sphere push a grid of shared vertices instead and index it through facing, which gives
// smooth shading. Each route picks the winding from the sign of a dot product with a wanted
// direction. Directions are normalised without a length check, so normals and axes must not be
// zero.
constexpr float kPi = 3.14159265358979f;

// Expects a unit vector, since the 0.95 test reads d.y as a cosine. A nearly vertical d switches
// the helper to x, because crossing it with y would give almost zero and normalising that is
// unstable. For d = (0, 1, 0) the result is (0, 0, -1).
glm::vec3 any_perpendicular(glm::vec3 d) {
    glm::vec3 up = std::abs(d.y) < 0.95f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    return glm::normalize(glm::cross(d, up));
}

}  // namespace

// v = 0 gives +y for every u. At v = 0.5, u = 0 gives +x and u = 0.25 gives +z, up to rounding.
// inside_sphere places its vertices with this function, so a change here shifts how the image sits
// on the sphere.
glm::vec3 sphere_direction(float u, float v) {
    float phi = u * 2.0f * kPi, theta = v * kPi;
    return {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
}

void Builder::facing(std::uint32_t a, std::uint32_t b, std::uint32_t c, glm::vec3 toward) {
    const auto& v = mesh.vertices;
    // The cross product's length is twice the triangle's area, but only the sign of the dot
    // product matters, so neither vector needs normalising. A tie keeps the given order.
    glm::vec3 n = glm::cross(v[b].position - v[a].position, v[c].position - v[a].position);
    if (glm::dot(n, toward) >= 0.0f) mesh.indices.insert(mesh.indices.end(), {a, b, c});
    else mesh.indices.insert(mesh.indices.end(), {a, c, b});
}

// The winding is judged from a, b and c alone and both triangles share the diagonal a-c, so d must
// lie on the far side of that diagonal from b.
void Builder::quad(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, glm::vec3 normal, glm::vec2 ua, glm::vec2 ub,
                   glm::vec2 uc, glm::vec2 ud, glm::vec3 color) {
    auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    glm::vec3 n = glm::normalize(normal);
    mesh.vertices.push_back({a, n, ua, color});
    mesh.vertices.push_back({b, n, ub, color});
    mesh.vertices.push_back({c, n, uc, color});
    mesh.vertices.push_back({d, n, ud, color});
    // Counter-clockwise seen from the side the normal points to.
    bool ccw = glm::dot(glm::cross(b - a, c - a), n) >= 0.0f;
    if (ccw) {
        // Swapping the last two indices of each triangle reverses it without moving the diagonal:
        // 0 1 2, 0 2 3 here becomes 0 2 1, 0 3 2 below.
        mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    } else {
        mesh.indices.insert(mesh.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
}

void Builder::triangle(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 normal, glm::vec3 color, glm::vec2 ua,
                       glm::vec2 ub, glm::vec2 uc) {
    auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    glm::vec3 n = glm::normalize(normal);
    mesh.vertices.push_back({a, n, ua, color});
    mesh.vertices.push_back({b, n, ub, color});
    mesh.vertices.push_back({c, n, uc, color});
    bool ccw = glm::dot(glm::cross(b - a, c - a), n) >= 0.0f;
    if (ccw) mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
    else mesh.indices.insert(mesh.indices.end(), {base, base + 2, base + 1});
}

void Builder::box(glm::vec3 lo, glm::vec3 hi, glm::vec3 color, std::uint32_t faces, const FaceUv& uv, float strip) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign : {-1, 1}) {
            // Must match FaceMask: axis 1 with sign +1 gives 1 << 3 = 8, which is kPosY.
            std::uint32_t bit = 1u << (axis * 2 + (sign > 0 ? 1 : 0));
            if (!(faces & bit)) continue;
            BoxFace face{axis, sign};
            // The face plane and its two spanning axes; for side faces the second one is y.
            int a1 = axis == 1 ? 0 : (axis == 0 ? 2 : 0);
            // The spanning pair (a1, a2) is (z, y) for x faces, (x, z) for y faces and (x, y) for
            // z faces.
            int a2 = axis == 1 ? 2 : 1;
            float plane = sign > 0 ? hi[axis] : lo[axis];
            glm::vec3 normal(0.0f);
            normal[axis] = static_cast<float>(sign);
            // Rows up a side face (strip > 0); top and bottom faces stay whole.
            int rows = 1;
            // A height of 14 with a strip of 3 gives ceil(4.67) = 5 rows of 2.8 each. The small
            // subtraction keeps a height that is a whole number of strips from gaining a row
            // through rounding, and max keeps a box of no height at one row.
            if (strip > 0.0f && axis != 1) rows = std::max(1, static_cast<int>(std::ceil((hi[a2] - lo[a2]) / strip - 1e-4f)));
            for (int r = 0; r < rows; ++r) {
                float s0 = lo[a2] + (hi[a2] - lo[a2]) * static_cast<float>(r) / static_cast<float>(rows);
                // The last row takes hi directly, so its edge meets the top face exactly. Inner
                // edges use the same expression as the next row's s0, so neighbouring rows meet
                // too.
                float s1 = r + 1 == rows ? hi[a2] : lo[a2] + (hi[a2] - lo[a2]) * static_cast<float>(r + 1) / static_cast<float>(rows);
                glm::vec3 p[4];
                // c1 and c2 together walk around the rectangle's edge, the corner order quad
                // needs.
                float c1[4] = {lo[a1], hi[a1], hi[a1], lo[a1]};
                float c2[4] = {s0, s0, s1, s1};
                for (int k = 0; k < 4; ++k) {
                    p[k][axis] = plane;
                    p[k][a1] = c1[k];
                    p[k][a2] = c2[k];
                }
                // Each row maps as if it were its own box, so bands restart per row.
                glm::vec3 rlo = lo, rhi = hi;
                rlo[a2] = s0;
                rhi[a2] = s1;
                // An empty std::function tests false here; calling it would throw.
                if (uv) {
                    quad(p[0], p[1], p[2], p[3], normal, uv(face, p[0], rlo, rhi), uv(face, p[1], rlo, rhi),
                         uv(face, p[2], rlo, rhi), uv(face, p[3], rlo, rhi), color);
                } else {
                    quad(p[0], p[1], p[2], p[3], normal, {}, {}, {}, {}, color);
                }
            }
        }
    }
}

void Builder::box(glm::vec3 lo, glm::vec3 hi, glm::vec3 color, std::uint32_t faces) { box(lo, hi, color, faces, FaceUv{}); }

void Builder::turned_box(glm::vec3 center, glm::vec3 half, float yaw, glm::vec3 color) {
    float c = std::cos(yaw), s = std::sin(yaw);
    // Positions are rotated and then moved to the centre, while dir only rotates, as normals must
    // not be shifted. A positive yaw turns +x towards +z.
    auto at = [&](float x, float y, float z) { return center + glm::vec3(x * c - z * s, y, x * s + z * c); };
    auto dir = [&](glm::vec3 d) { return glm::vec3(d.x * c - d.z * s, d.y, d.x * s + d.z * c); };
    float hx = half.x, hy = half.y, hz = half.z;
    quad(at(-hx, hy, -hz), at(hx, hy, -hz), at(hx, hy, hz), at(-hx, hy, hz), {0, 1, 0}, {}, {}, {}, {}, color);
    quad(at(-hx, -hy, -hz), at(hx, -hy, -hz), at(hx, -hy, hz), at(-hx, -hy, hz), {0, -1, 0}, {}, {}, {}, {}, color * 0.6f);
    quad(at(hx, -hy, -hz), at(hx, hy, -hz), at(hx, hy, hz), at(hx, -hy, hz), dir({1, 0, 0}), {}, {}, {}, {}, color);
    quad(at(-hx, -hy, -hz), at(-hx, hy, -hz), at(-hx, hy, hz), at(-hx, -hy, hz), dir({-1, 0, 0}), {}, {}, {}, {}, color);
    quad(at(-hx, -hy, hz), at(hx, -hy, hz), at(hx, hy, hz), at(-hx, hy, hz), dir({0, 0, 1}), {}, {}, {}, {}, color);
    quad(at(-hx, -hy, -hz), at(hx, -hy, -hz), at(hx, hy, -hz), at(-hx, hy, -hz), dir({0, 0, -1}), {}, {}, {}, {}, color);
}

void Builder::cylinder(glm::vec3 a, glm::vec3 b, float r0, float r1, int segments, glm::vec3 color, bool cap) {
    glm::vec3 axis = glm::normalize(b - a);
    glm::vec3 e1 = any_perpendicular(axis), e2 = glm::cross(axis, e1);
    // Tilts the side normals along the axis to suit the taper. Going from radius 3 to 0.3 over a
    // length of 1.4 gives a slope of about 1.93, so the normals lean mostly along the axis; equal
    // radii give 0. The two ends must differ, as the length is a divisor.
    float slope = (r0 - r1) / glm::length(b - a);
    auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    // Runs one step past the last segment, repeating the first column, so the index loop can reach
    // the next column without wrapping.
    for (int i = 0; i <= segments; ++i) {
        float t = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(segments);
        glm::vec3 radial = e1 * std::cos(t) + e2 * std::sin(t);
        glm::vec3 n = glm::normalize(radial + axis * slope);
        mesh.vertices.push_back({a + radial * r0, n, {}, color});
        mesh.vertices.push_back({b + radial * r1, n, {}, color});
    }
    for (int i = 0; i < segments; ++i) {
        // k and k + 1 are this column's vertices at a and b; k + 2 and k + 3 are the next
        // column's.
        std::uint32_t k = base + static_cast<std::uint32_t>(i) * 2;
        glm::vec3 out = mesh.vertices[k].normal + mesh.vertices[k + 2].normal;
        facing(k, k + 2, k + 3, out);
        facing(k, k + 3, k + 1, out);
    }
    // A cone ending in a point needs no cap, as its triangles would have no area. The cap has its
    // own vertices with the axis as normal, so the rim stays a hard edge; the end at a stays open.
    if (cap && r1 > 0.0f) {
        for (int i = 0; i < segments; ++i) {
            float t0 = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(segments);
            float t1 = 2.0f * kPi * static_cast<float>(i + 1) / static_cast<float>(segments);
            triangle(b, b + (e1 * std::cos(t0) + e2 * std::sin(t0)) * r1, b + (e1 * std::cos(t1) + e2 * std::sin(t1)) * r1,
                     axis, color);
        }
    }
}

void Builder::beam(glm::vec3 a, glm::vec3 b, float width, glm::vec3 color) {
    glm::vec3 axis = glm::normalize(b - a);
    glm::vec3 e1 = any_perpendicular(axis) * (width * 0.5f);
    glm::vec3 e2 = glm::normalize(glm::cross(axis, e1)) * (width * 0.5f);
    glm::vec3 side[4] = {e1 + e2, -e1 + e2, -e1 - e2, e1 - e2};
    for (int i = 0; i < 4; ++i) {
        glm::vec3 s0 = side[i], s1 = side[(i + 1) % 4];
        // Adjacent corners add up to the outward direction of the face between them: (e1 + e2) +
        // (-e1 + e2) = 2 e2.
        glm::vec3 n = glm::normalize(s0 + s1);
        quad(a + s0, a + s1, b + s1, b + s0, n, {}, {}, {}, {}, color);
    }
    quad(b + side[0], b + side[1], b + side[2], b + side[3], axis, {}, {}, {}, {}, color);
    quad(a + side[0], a + side[1], a + side[2], a + side[3], -axis, {}, {}, {}, {}, color);
}

void Builder::blob(glm::vec3 center, glm::vec3 radius, int rings, int segments, float lumps, std::uint32_t seed,
                   glm::vec3 top_color, glm::vec3 bottom_color) {
    auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    auto point = [&](int r, int s) {
        float theta = kPi * static_cast<float>(r) / static_cast<float>(rings);
        // The modulo gives the last column exactly the angle of column 0, so the seam's positions
        // coincide instead of differing by rounding.
        float phi = 2.0f * kPi * static_cast<float>(s % segments) / static_cast<float>(segments);
        glm::vec3 d(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
        // Poles and the seam share one lump value so the surface stays closed.
        std::uint32_t key = (r == 0 || r == rings) ? static_cast<std::uint32_t>(r) * 977u : static_cast<std::uint32_t>(r * 977 + s % segments);
        float bump = 1.0f + (unit(hash3(key, seed, 7)) - 0.5f) * 2.0f * lumps;
        return d * bump;
    };
    for (int r = 0; r <= rings; ++r) {
        for (int s = 0; s <= segments; ++s) {
            glm::vec3 d = point(r, s);
            // A bump can push d.y beyond 1 or -1, so the blend factor needs the clamp.
            float t = glm::clamp(d.y * 0.5f + 0.5f, 0.0f, 1.0f);
            // Dividing by the radius gives the normal direction of an ellipsoid, and normalising
            // cancels the bump. The lumps therefore change the outline but not the shading
            // normals.
            glm::vec3 n = glm::normalize(d / radius);
            mesh.vertices.push_back({center + d * radius, n, {}, glm::mix(bottom_color, top_color, t)});
        }
    }
    // Each ring holds segments + 1 vertices, so the stride must match the loop that pushed them.
    auto idx = [&](int r, int s) { return base + static_cast<std::uint32_t>(r * (segments + 1) + s); };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            std::uint32_t a = idx(r, s), b = idx(r, s + 1), c = idx(r + 1, s + 1), d = idx(r + 1, s);
            // Fronts face out. Pole quads collapse to one real triangle.
            glm::vec3 out = mesh.vertices[a].position + mesh.vertices[c].position - 2.0f * center;
            // On the last ring c and d are both the bottom pole, and on the first a and b are both
            // the top one, so the triangle using both is skipped. With 6 rings and 10 segments, 2
            // * 10 * 5 = 100 triangles remain.
            if (r != rings - 1) facing(a, c, d, out);
            if (r != 0) facing(a, b, c, out);
        }
    }
}

void Builder::inside_sphere(glm::vec3 center, float radius, int segments, int rings) {
    auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (int r = 0; r <= rings; ++r) {
        for (int s = 0; s <= segments; ++s) {
            float u = static_cast<float>(s) / static_cast<float>(segments);
            float v = static_cast<float>(r) / static_cast<float>(rings);
            glm::vec3 d = sphere_direction(u, v);
            // The last column has u = 1 rather than wrapping to 0, so the last segment does not
            // run the whole image backwards.
            mesh.vertices.push_back({center + d * radius, -d, {u, v}, glm::vec3(1.0f)});
        }
    }
    auto idx = [&](int r, int s) { return base + static_cast<std::uint32_t>(r * (segments + 1) + s); };
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            std::uint32_t a = idx(r, s), b = idx(r, s + 1), c = idx(r + 1, s + 1), d = idx(r + 1, s);
            // Fronts face the centre: the sky is seen from inside.
            glm::vec3 in = 2.0f * center - mesh.vertices[a].position - mesh.vertices[c].position;
            if (r != rings - 1) facing(a, c, d, in);
            if (r != 0) facing(a, b, c, in);
        }
    }
}

}  // namespace arena_art
