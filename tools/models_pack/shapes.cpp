// The solids of the player models and their placement.
#include "shapes.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

namespace models_art {

namespace {

// Generators here append vertices to a fresh MeshData and then index them, so a mesh is complete
// only once the vertices and their normals exist: add_triangle reads those normals to decide the
// winding. Boxes, ellipsoids, lathed surfaces and rings lay out rows of vertices for add_grid,
// while blade calls add_triangle itself. Capsules and cylinders only build a profile, let lathe
// turn it about y, and move the result into position with aim_y and transformed. No state is kept
// between calls; meshes are returned by value, and tint alone edits one in place.
constexpr float pi = 3.14159265358979f;

// Adds the triangle (a, b, c) wound so that it faces the way its vertex normals point.
// Generators then need not track which way each grid runs. Slivers of no area (the
// collapsed quads at a pole or a crease) are dropped.
void add_triangle(MeshData& m, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const auto& va = m.vertices[a];
    const auto& vb = m.vertices[b];
    const auto& vc = m.vertices[c];
    // The length of n is twice the triangle's area, so the limit below drops anything under about
    // 5e-9 square units.
    glm::vec3 n = glm::cross(vb.position - va.position, vc.position - va.position);
    if (glm::dot(n, n) < 1e-16f) return;
    if (glm::dot(n, va.normal + vb.normal + vc.normal) < 0.0f) std::swap(b, c);
    m.indices.insert(m.indices.end(), {a, b, c});
}

// Adds the two triangles of every cell of a rows x cols grid of vertices stored row by
// row from `first`.
void add_grid(MeshData& m, std::uint32_t first, int rows, int cols) {
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < cols; ++c) {
            // Vertices must lie row after row with exactly `cols` per row, or these offsets reach
            // into the wrong row. Both triangles share the diagonal from i00 to i11.
            auto i00 = first + static_cast<std::uint32_t>(r * cols + c);
            auto i01 = i00 + 1;
            auto i10 = i00 + static_cast<std::uint32_t>(cols);
            auto i11 = i10 + 1;
            add_triangle(m, i00, i10, i11);
            add_triangle(m, i00, i11, i01);
        }
    }
}

// The positions along one axis of a rounded box's face grid: `segments` steps across each
// rounded edge and one across the flat middle.
std::vector<float> box_steps(float h, float r, int segments) {
    // Yields 2 * (segments + 1) values: h = 0.5, r = 0.1 and 2 segments give -0.5, -0.45, -0.4,
    // 0.4, 0.45, 0.5. When r equals h the two middle values meet at 0, and the empty cells between
    // them vanish in add_triangle. `segments` must be at least 1, as it divides.
    std::vector<float> out;
    for (int i = 0; i <= segments; ++i) out.push_back(-h + r * static_cast<float>(i) / segments);
    for (int i = 0; i <= segments; ++i) out.push_back(h - r + r * static_cast<float>(i) / segments);
    return out;
}

// One ring of a lathe: radius, height, the normal in the (radius, height) plane and the
// distance along the profile.
struct Ring {
    float r, y;
    glm::vec2 n;
    float along;
};

glm::vec2 segment_normal(const ProfilePoint& a, const ProfilePoint& b) {
    glm::vec2 t(b.radius - a.radius, b.y - a.y);
    float len = glm::length(t);
    if (len <= 0.0f) return {1.0f, 0.0f};
    t /= len;
    // A quarter turn of the tangent. Going down a straight wall, t = (0, -1) gives (1, 0), away
    // from the axis; a profile listed bottom to top would turn both normals and winding inward.
    return {-t.y, t.x};
}

}  // namespace

MeshData rounded_box(glm::vec3 half, float radius, int segments, const Skin& skin) {
    MeshData m;
    // A radius beyond the smallest half extent would make `inner` negative and invert the clamp
    // range below.
    radius = std::min({radius, half.x, half.y, half.z});
    // With no rounding, one step suffices: box_steps then gives -h, -h, h, h, and only the middle
    // cell has area.
    if (radius <= 0.0f) segments = 1;
    glm::vec3 inner = half - glm::vec3(radius);
    for (int axis = 0; axis < 3; ++axis) {
        // The two axes across the face: for side faces the second one is y, so that the
        // texture stands upright.
        int i = axis == 0 ? 2 : 0;
        int j = axis == 1 ? 2 : 1;
        auto si = box_steps(half[i], radius, segments);
        auto sj = box_steps(half[j], radius, segments);
        for (float sign : {-1.0f, 1.0f}) {
            // Each face gets its own vertices, so UVs can differ along the edges where faces meet.
            auto first = static_cast<std::uint32_t>(m.vertices.size());
            for (float qj : sj) {
                for (float qi : si) {
                    glm::vec3 q(0.0f);
                    q[axis] = sign * half[axis];
                    q[i] = qi;
                    q[j] = qj;
                    // The surface is the inner box grown by `radius`: c is the nearest inner point
                    // and the vertex is pushed out from it. With half 0.5 and radius 0.1, the edge
                    // point (0.5, 0.5, 0) has c = (0.4, 0.4, 0) and lands near (0.471, 0.471, 0).
                    // The adjoining face computes the same point and normal, so no gap or shading
                    // break appears.
                    glm::vec3 c = glm::clamp(q, -inner, inner);
                    glm::vec3 d = q - c;
                    glm::vec3 n = glm::length(d) > 0.0f ? glm::normalize(d) : glm::vec3(0.0f);
                    // Here q equals c, so there is no direction to normalize and the face's own
                    // axis serves as the normal.
                    if (radius <= 0.0f) {
                        n = glm::vec3(0.0f);
                        n[axis] = sign;
                    }
                    packs::Vertex v;
                    v.position = radius > 0.0f ? c + n * radius : q;
                    v.normal = n;
                    float s = (qi + half[i]) / (2.0f * half[i]);
                    // Side faces flip t because v = 0 is the image's top row, which belongs at +y.
                    // Half extents must be nonzero for these divisions.
                    float t = axis == 1 ? (qj + half[j]) / (2.0f * half[j]) : (half[j] - qj) / (2.0f * half[j]);
                    v.uv = skin.uv.at(s, t);
                    v.color = skin.tint;
                    m.vertices.push_back(v);
                }
            }
            add_grid(m, first, static_cast<int>(sj.size()), static_cast<int>(si.size()));
        }
    }
    return m;
}

MeshData ellipsoid(glm::vec3 radii, int around, int down, const Skin& skin, float theta0, float theta1, float phi0,
                   float phi1) {
    MeshData m;
    for (int r = 0; r <= down; ++r) {
        float v = static_cast<float>(r) / down;
        float theta = theta0 + (theta1 - theta0) * v;
        // The extra column repeats the first position on a full turn, letting u reach 1 at the
        // seam instead of running back to 0 within one cell.
        for (int c = 0; c <= around; ++c) {
            float u = static_cast<float>(c) / around;
            float phi = phi0 + (phi1 - phi0) * u;
            glm::vec3 unit(std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi));
            packs::Vertex vx;
            vx.position = unit * radii;
            // Dividing by the radii gives the true ellipsoid normal; `unit` alone fits only a
            // sphere. For radii (0.1, 0.2, 0.1) and unit (0.707, 0.707, 0) it is (0.894, 0.447,
            // 0), leaning towards the flatter side. No radius may be zero.
            vx.normal = glm::normalize(unit / radii);
            vx.uv = skin.uv.at(u, v);
            vx.color = skin.tint;
            m.vertices.push_back(vx);
        }
    }
    add_grid(m, 0, down + 1, around + 1);
    return m;
}

MeshData lathe(std::span<const ProfilePoint> profile, int around, const Skin& skin, glm::vec2 section) {
    std::vector<Ring> rings;
    float along = 0.0f;
    auto n = profile.size();
    for (std::size_t k = 0; k < n; ++k) {
        const ProfilePoint& p = profile[k];
        if (k > 0) along += glm::length(glm::vec2(p.radius - profile[k - 1].radius, p.y - profile[k - 1].y));
        // A missing neighbour counts as a zero vector, so at an open end the sum below is just the
        // normal of the one adjoining segment.
        glm::vec2 before = k > 0 ? segment_normal(profile[k - 1], p) : glm::vec2(0.0f);
        glm::vec2 after = k + 1 < n ? segment_normal(p, profile[k + 1]) : glm::vec2(0.0f);
        bool end = k == 0 || k + 1 == n;
        // Testing `<=` also catches the capsule's last point, where the sine of pi can round to
        // slightly below zero.
        if (end && p.radius <= 0.0f) {
            // A closed end: the pole's normal points straight along the axis.
            glm::vec2 side = k == 0 ? after : before;
            rings.push_back({0.0f, p.y, {0.0f, side.y >= 0.0f ? 1.0f : -1.0f}, along});
        } else if (p.hard && !end) {
            // Both rings share position and `along`, so the cells between them have no area and
            // are dropped, leaving a sharp edge with continuous v.
            rings.push_back({p.radius, p.y, before, along});
            rings.push_back({p.radius, p.y, after, along});
        } else {
            glm::vec2 sum = before + after;
            // The normals cancel when the profile doubles straight back on itself; the fallback
            // avoids normalizing zero.
            rings.push_back({p.radius, p.y, glm::length(sum) > 0.0f ? glm::normalize(sum) : glm::vec2(1, 0), along});
        }
    }
    MeshData m;
    for (const Ring& ring : rings) {
        float v = along > 0.0f ? ring.along / along : 0.0f;
        for (int c = 0; c <= around; ++c) {
            float u = static_cast<float>(c) / around;
            float phi = 2.0f * pi * u;
            float sx = std::sin(phi);
            float cz = std::cos(phi);
            packs::Vertex vx;
            vx.position = {ring.r * section.x * sx, ring.y, ring.r * section.y * cz};
            // Normals scale by the inverse of `section`, since stretching a surface along x tilts
            // its normals away from x. Both components must be nonzero.
            vx.normal = glm::normalize(glm::vec3(ring.n.x * sx / section.x, ring.n.y, ring.n.x * cz / section.y));
            vx.uv = skin.uv.at(u, v);
            vx.color = skin.tint;
            m.vertices.push_back(vx);
        }
    }
    add_grid(m, 0, static_cast<int>(rings.size()), around + 1);
    return m;
}

MeshData capsule(glm::vec3 a, glm::vec3 b, float ra, float rb, int around, int along, const Skin& skin) {
    // The points must differ, because aim_y normalizes b - a. The solid reaches ra beyond a and rb
    // beyond b.
    float length = glm::length(b - a);
    std::vector<ProfilePoint> profile;
    // The cap at b comes first because lathe expects the top first. Its last point, (rb, length),
    // is followed by (ra, 0) from the other cap, and that single segment forms the tapered side.
    for (int i = 0; i <= along; ++i) {
        float theta = 0.5f * pi * static_cast<float>(i) / along;
        profile.push_back({rb * std::sin(theta), length + rb * std::cos(theta)});
    }
    for (int i = 0; i <= along; ++i) {
        float theta = 0.5f * pi + 0.5f * pi * static_cast<float>(i) / along;
        profile.push_back({ra * std::sin(theta), ra * std::cos(theta)});
    }
    // The rotation applies first, then the translation, so local y = 0 lands on a and y = length
    // on b.
    return transformed(lathe(profile, around, skin), glm::translate(glm::mat4(1.0f), a) * aim_y(b - a));
}

MeshData cylinder(glm::vec3 a, glm::vec3 b, float ra, float rb, int around, const Skin& skin) {
    float length = glm::length(b - a);
    // The hard rims keep the flat caps' axial normals from blending with those of the side. As in
    // capsule, b is the top and must differ from a.
    const ProfilePoint profile[] = {{0.0f, length}, {rb, length, true}, {ra, 0.0f, true}, {0.0f, 0.0f}};
    return transformed(lathe(profile, around, skin), glm::translate(glm::mat4(1.0f), a) * aim_y(b - a));
}

MeshData blade(glm::vec3 base, glm::vec3 tip, glm::vec3 width_dir, float half_width, float widest, glm::vec3 color) {
    glm::vec3 mid = base + (tip - base) * widest;
    glm::vec3 side = glm::normalize(width_dir) * half_width;
    // `width_dir` must not run parallel to the blade, or this cross product is zero and has no
    // direction.
    glm::vec3 n = glm::normalize(glm::cross(side, tip - base));
    MeshData m;
    const glm::vec3 points[4] = {base, mid + side, tip, mid - side};
    // Each side needs its own four vertices for its opposite normal, from which add_triangle
    // derives the reversed winding.
    for (float facing : {1.0f, -1.0f}) {
        auto first = static_cast<std::uint32_t>(m.vertices.size());
        for (const glm::vec3& p : points) m.vertices.push_back({p, n * facing, {0.5f, 0.5f}, color});
        add_triangle(m, first, first + 1, first + 2);
        add_triangle(m, first, first + 2, first + 3);
    }
    return m;
}

MeshData ring(float inner, float outer, int around, glm::vec3 color) {
    MeshData m;
    for (float facing : {1.0f, -1.0f}) {
        auto first = static_cast<std::uint32_t>(m.vertices.size());
        // With inner = 0 the first row collapses onto the centre, and one triangle of each cell is
        // dropped, leaving a fan.
        for (float r : {inner, outer}) {
            for (int c = 0; c <= around; ++c) {
                float phi = 2.0f * pi * static_cast<float>(c) / around;
                m.vertices.push_back({{r * std::cos(phi), r * std::sin(phi), 0.0f}, {0, 0, facing}, {0.5f, 0.5f}, color});
            }
        }
        add_grid(m, first, 2, around + 1);
    }
    return m;
}

MeshData transformed(const MeshData& mesh, const glm::mat4& m) {
    MeshData out = mesh;
    glm::mat3 linear(m);
    // Under uneven scaling the plain matrix would tilt normals off the surface. The linear part
    // must be invertible.
    glm::mat3 normal_matrix = glm::transpose(glm::inverse(linear));
    for (auto& v : out.vertices) {
        v.position = glm::vec3(m * glm::vec4(v.position, 1.0f));
        v.normal = glm::normalize(normal_matrix * v.normal);
    }
    // A mirror such as scale (-1, 1, 1) has determinant -1 and reverses the winding seen from
    // outside. Indices are copied here without passing through add_triangle, so they are swapped
    // explicitly.
    if (glm::determinant(linear) < 0.0f) {
        for (std::size_t i = 0; i + 2 < out.indices.size(); i += 3) std::swap(out.indices[i + 1], out.indices[i + 2]);
    }
    return out;
}

glm::mat4 place(glm::vec3 at, glm::vec3 angles) {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), at);
    // glm::rotate multiplies on the right, so the last call, about x, acts on a vertex first.
    // Reordering these lines changes the pose.
    m = glm::rotate(m, angles.z, glm::vec3(0, 0, 1));
    m = glm::rotate(m, angles.y, glm::vec3(0, 1, 0));
    m = glm::rotate(m, angles.x, glm::vec3(1, 0, 0));
    return m;
}

glm::mat4 aim_y(glm::vec3 dir, glm::vec3 toward) {
    glm::vec3 y = glm::normalize(dir);
    // Removing the part of `toward` along y leaves the closest direction perpendicular to the
    // axis.
    glm::vec3 z = toward - y * glm::dot(toward, y);
    if (glm::length(z) < 1e-4f) {
        // `toward` runs along the axis: any side will do.
        glm::vec3 other = std::abs(y.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
        z = other - y * glm::dot(other, y);
    }
    z = glm::normalize(z);
    // This order makes a right-handed frame with determinant +1, so transformed leaves the winding
    // alone.
    glm::vec3 x = glm::cross(y, z);
    return glm::mat4(glm::vec4(x, 0), glm::vec4(y, 0), glm::vec4(z, 0), glm::vec4(0, 0, 0, 1));
}

void tint(MeshData& mesh, glm::vec3 tint) {
    // Repeated calls compound: tinting by 0.5 twice leaves a quarter of the original colour.
    for (auto& v : mesh.vertices) v.color *= tint;
}

}  // namespace models_art
