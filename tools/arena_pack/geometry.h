// Shape builders for the arena meshes: quads and boxes with chosen texture mappings, and the
// simple solids (cylinders, cones, blobs, spheres) of the vertex-coloured scenery.
#pragma once

#include <cstdint>
#include <functional>

#include <glm/glm.hpp>

#include "pack_writer.h"

namespace arena_art {

// One face of an axis-aligned box: the axis of its normal (0 x, 1 y, 2 z) and the side (+1/-1).
struct BoxFace {
    int axis;
    int sign;
};

// Texture coordinates of a box corner: the face, the corner's position and the box bounds.
using FaceUv = std::function<glm::vec2(BoxFace face, glm::vec3 p, glm::vec3 lo, glm::vec3 hi)>;

// Which faces of a box to emit.
enum FaceMask : std::uint32_t {
    kNegX = 1, kPosX = 2, kNegY = 4, kPosY = 8, kNegZ = 16, kPosZ = 32,
    kAllFaces = 63,
    kNoBottom = 63 & ~4u,
};

// The direction from the sphere's centre of the texture coordinate (u, v) of `inside_sphere`.
glm::vec3 sphere_direction(float u, float v);

class Builder {
public:
    packs::MeshData mesh;

    // A quad a-b-c-d (in order around its edge) facing `normal`: the winding is chosen so the
    // front (counter-clockwise) side is the one `normal` points to.
    void quad(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, glm::vec3 normal, glm::vec2 ua, glm::vec2 ub,
              glm::vec2 uc, glm::vec2 ud, glm::vec3 color);
    // One triangle facing `normal` (flat shaded).
    void triangle(glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 normal, glm::vec3 color,
                  glm::vec2 ua = {}, glm::vec2 ub = {}, glm::vec2 uc = {});
    // The faces of the box lo..hi (outward normals) with `uv` giving the texture coordinates.
    // Faces are split into rows no taller than `strip` (0 = no split) so atlas bands can be
    // reused up a tall wall.
    void box(glm::vec3 lo, glm::vec3 hi, glm::vec3 color, std::uint32_t faces, const FaceUv& uv, float strip = 0.0f);
    // A box without texture mapping.
    void box(glm::vec3 lo, glm::vec3 hi, glm::vec3 color, std::uint32_t faces = kAllFaces);
    // A box turned by `yaw` (radians) about the vertical through its centre.
    void turned_box(glm::vec3 center, glm::vec3 half, float yaw, glm::vec3 color);
    // A smooth-sided open cylinder (or cone when r1 differs), from `a` to `b`, with a cap on top.
    void cylinder(glm::vec3 a, glm::vec3 b, float r0, float r1, int segments, glm::vec3 color, bool cap = true);
    // A beam of square section `width` from `a` to `b`.
    void beam(glm::vec3 a, glm::vec3 b, float width, glm::vec3 color);
    // A lumpy ellipsoid (tree crowns, bushes, stones): `radius` per axis, surface pushed in and out
    // by up to `lumps` of the radius, with colours darkening towards the bottom.
    void blob(glm::vec3 center, glm::vec3 radius, int rings, int segments, float lumps, std::uint32_t seed,
              glm::vec3 top_color, glm::vec3 bottom_color);
    // A UV sphere of `radius` around `center` seen from inside (fronts face the centre), with
    // equirectangular coordinates: u = azimuth / 2pi from +x towards +z, v = polar angle / pi from +y.
    void inside_sphere(glm::vec3 center, float radius, int segments, int rings);

    std::size_t triangles() const { return mesh.indices.size() / 3; }

private:
    // Appends triangle (a, b, c) of existing vertices, wound counter-clockwise seen from `toward`.
    void facing(std::uint32_t a, std::uint32_t b, std::uint32_t c, glm::vec3 toward);
};

}  // namespace arena_art
