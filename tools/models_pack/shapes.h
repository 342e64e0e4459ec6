// Simple solids the player models are built from: bevelled boxes, ellipsoids, surfaces of
// revolution (capsules, cylinders, rims), flat star blades for the flashes, and placing them.
// Every solid is an indexed triangle list in its own frame (metres), counter-clockwise
// outside, with smooth normals where the surface is round, UVs inside one atlas tile and a
// tint in the vertex colour.
#pragma once

#include <span>

#include <glm/glm.hpp>

#include "pack_writer.h"

namespace models_art {

using packs::MeshData;

// A rectangle of the atlas in UV units (v = 0 is the top row of the image).
struct UvRect {
    glm::vec2 min{0.0f};
    glm::vec2 max{1.0f};

    glm::vec2 at(float s, float t) const { return min + (max - min) * glm::vec2(s, t); }
    // The part of this rectangle from (s0, t0) to (s1, t1), in its own 0..1 units.
    UvRect sub(float s0, float t0, float s1, float t1) const { return {at(s0, t0), at(s1, t1)}; }
};

// How a solid is painted: where its UVs land and the colour its vertices multiply by.
struct Skin {
    UvRect uv;
    glm::vec3 tint{1.0f};
};

// Box of half extents `half` whose edges and corners are rounded by `radius`, with
// `segments` steps across each rounded edge. Each face shows the whole skin rectangle,
// upright on the side faces.
MeshData rounded_box(glm::vec3 half, float radius, int segments, const Skin& skin);

// Ellipsoid with the given radii, `around` steps of longitude and `down` steps of
// latitude, between the polar angles theta0 and theta1 (0 at +y, pi at -y) and the
// longitudes phi0 and phi1 (0 at +z, pi/2 at +x, pi at -z): a partial range leaves an open
// patch, as for a helmet shell or goggles. u runs around, v from top to bottom.
MeshData ellipsoid(glm::vec3 radii, int around, int down, const Skin& skin, float theta0 = 0.0f,
                   float theta1 = 3.14159265f, float phi0 = 0.0f, float phi1 = 6.28318531f);

// One point of a profile turned about the y axis: a radius at a height. A hard point is a
// crease (two rings of vertices with the normals of the two sides).
struct ProfilePoint {
    float radius;
    float y;
    bool hard = false;
};

// Surface of revolution about y from a profile listed from top to bottom; a radius of 0
// at either end closes that end. The cross-section is scaled by `section` (x, z) into an
// ellipse. u runs around from +z (where the seam lies: the back of a solid facing -z), v
// along the profile.
MeshData lathe(std::span<const ProfilePoint> profile, int around, const Skin& skin,
               glm::vec2 section = glm::vec2(1.0f));

// Tapered capsule from point a (radius ra) to point b (radius rb), rounded at both ends
// with `along` steps across each end and `around` steps around.
MeshData capsule(glm::vec3 a, glm::vec3 b, float ra, float rb, int around, int along, const Skin& skin);

// Tapered cylinder from a (radius ra) to b (radius rb) with flat ends, edges creased.
MeshData cylinder(glm::vec3 a, glm::vec3 b, float ra, float rb, int around, const Skin& skin);

// Flat, two-sided quad-shaped blade (kite) in the plane spanned by `width_dir` and the
// line from `base` to `tip`: the widest point `widest` (0..1) of the way, `half_width`
// across. Four triangles (two per side); used by the flashes.
MeshData blade(glm::vec3 base, glm::vec3 tip, glm::vec3 width_dir, float half_width, float widest,
               glm::vec3 color);

// Two-sided flat ring (or disc when inner is 0) in the xy plane, facing both +z and -z.
MeshData ring(float inner, float outer, int around, glm::vec3 color);

// `mesh` with every vertex moved by `m` (normals by its inverse transpose; a mirroring
// matrix also reverses the winding so that outside stays counter-clockwise).
MeshData transformed(const MeshData& mesh, const glm::mat4& m);

// Translation to `at` after turning about x, then y, then z by the given angles (radians):
// the matrix T * Rz * Ry * Rx.
glm::mat4 place(glm::vec3 at, glm::vec3 angles = glm::vec3(0.0f));

// Rotation that takes +y to the direction of `dir`, keeping `toward` (for the local +z,
// where a solid's UV seam lies opposite) as close as it can.
glm::mat4 aim_y(glm::vec3 dir, glm::vec3 toward = glm::vec3(0.0f, 0.0f, 1.0f));

// Multiplies the vertex colours by `tint`.
void tint(MeshData& mesh, glm::vec3 tint);

}  // namespace models_art
