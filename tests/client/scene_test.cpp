// The client's world on screen: the level and the portrait as the program builds them, read
// back from a real window. Each picture is also saved under the build folder for looking at.
#include "arena/arena.h"
#include "models/models.h"
#include "morvel_sim/arena.h"
#include "program_scene.h"

namespace {

using namespace scene;

// The menu view with no menu page over the pictures: outside a match, this screen draws no
// interface.
class Scene : public ProgramScene {
protected:
    void before_startup() override { game().menu.screen = Screen::Playing; }

    void place_camera(glm::vec3 eye, glm::vec3 target) {
        each_frame_ = [this, eye, target] {
            *world().get<engine::Transform>(camera()) = engine::Transform::looking_at(eye, target, {0, 1, 0});
        };
    }

    void show_only_record(std::size_t record) {
        auto scenery = world().with<Scenery>();
        for (std::size_t i = 0; i < scenery.size(); ++i) {
            world().insert(scenery[i], i == record ? engine::Visibility::Inherited : engine::Visibility::Hidden);
        }
    }
};

const Rgb kFog{182, 196, 206};
const Rgb kOverlay{66, 227, 210};

int brightness(Rgb c) { return c.r + c.g + c.b; }

TEST_F(Scene, MenuShowsSkyLevelAndThePortraitLitByItsLights) {
    // Time stands still, so the portrait does not breathe between pictures.
    app_.set_clock([] { return 10.0; });
    engine::Screenshot all = shot("menu");
    ASSERT_EQ(all.width, kWidth);

    // Sky at the top: bluer than it is red, and not the clear colour.
    Rgb top = pixel(all, {640, 8});
    EXPECT_GT(top.b, top.r) << top;
    EXPECT_FALSE(near(top, {43, 44, 47}, 6)) << top;

    each_frame_ = [this] {
        for (engine::Entity e : world().with<PortraitLight>()) world().insert(e, engine::Visibility::Hidden);
    };
    engine::Screenshot unlit = shot("menu-no-portrait-lights");
    each_frame_ = [this] {
        world().each<models::Part>([&](engine::Entity e, models::Part& p) {
            if (p.kind == models::PartKind::Body) world().insert(e, engine::Visibility::Hidden);
        });
    };
    engine::Screenshot empty = shot("menu-no-model");

    // The model: every pixel it changes. It stands right of centre, in front of the camera.
    std::size_t model = 0, brightened = 0;
    double sum_x = 0.0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Rgb a = pixel(all, {x, y});
            if (std::abs(brightness(a) - brightness(pixel(empty, {x, y}))) < 30 && near(a, pixel(empty, {x, y}), 10)) {
                continue;
            }
            ++model;
            sum_x += x;
            if (brightness(a) > brightness(pixel(unlit, {x, y})) + 24) ++brightened;
        }
    }
    ASSERT_GT(model, std::size_t{kWidth * kHeight / 20}) << "the portrait covers too little";
    EXPECT_GT(sum_x / static_cast<double>(model), kWidth / 2.0);
    // The portrait lights reach it (a rim from behind and a fill from the right), and nothing else.
    EXPECT_GT(brightened, model / 50) << brightened << " of " << model << " model pixels brightened";
    std::size_t elsewhere = 0;
    for (int y = 0; y < kHeight; y += 4) {
        for (int x = 0; x < kWidth / 3; x += 4) elsewhere += !near(pixel(all, {x, y}), pixel(unlit, {x, y}), 2);
    }
    EXPECT_EQ(elsewhere, 0u);
}

TEST_F(Scene, FarGroundFadesIntoTheFogBelowTheHorizon) {
    // From above the yard, looking out diagonally over the surroundings.
    place_camera({0, 25.0f, 0}, {150.0f, -13.0f, 150.0f});
    engine::Screenshot s = shot("horizon");
    std::size_t fog = 0, total = 0;
    for (int y = 270; y <= 300; y += 5) {
        for (int x = 0; x < kWidth; x += 8, ++total) fog += near(pixel(s, {x, y}), kFog, 24);
    }
    EXPECT_GT(fog, total / 2) << fog << " of " << total;
}

TEST_F(Scene, CoverBoxesStandWhereTheSimulationsBoxesAre) {
    // Only the cover, over a flat colour, with no fog.
    world().remove<engine::DistanceFog>(camera());
    world().get<engine::Camera>(camera())->clear_color = engine::Color::srgb_u8(255, 0, 255);
    place_camera({0.3f, 1.0f, 14.0f}, {0.3f, 1.2f, 0.0f});
    auto baseline = each_frame_;
    each_frame_ = [this, baseline] {
        baseline();
        show_only_record(7);
    };
    engine::Screenshot s = shot("cover");
    const Rgb background{255, 0, 255};
    // The centre block's near top corners and the middle of its top edge.
    const morvel::Aabb& block = morvel::arena::geometry()[0];
    for (glm::vec3 corner : {glm::vec3(block.min_x, block.max_y, block.max_z), glm::vec3(block.max_x, block.max_y, block.max_z),
                             glm::vec3(0.0f, block.max_y, block.max_z)}) {
        glm::vec2 p = project(corner);
        float inward = corner.x < 0 ? 3.0f : corner.x > 0 ? -3.0f : 0.0f;
        Rgb inside = pixel(s, p + glm::vec2(inward, 3.0f));
        Rgb above = pixel(s, p + glm::vec2(0.0f, -3.0f));
        EXPECT_FALSE(near(inside, background, 20)) << "inside " << inside << " at " << p.x << ", " << p.y;
        EXPECT_TRUE(near(above, background, 0)) << "above " << above << " at " << p.x << ", " << p.y;
    }
    // A crate's side: the near bottom corner of the crate at (-8.5, 0.8, 12.55) seen from the side.
    place_camera({-3.0f, 1.2f, 12.55f}, {-9.0f, 1.2f, 12.55f});
    engine::Screenshot side = shot("cover-crate");
    const morvel::Aabb& crate = morvel::arena::geometry()[4];  // (-6.9, 0.8, 12.55)
    glm::vec2 top = project({crate.max_x, crate.max_y, 12.55f});
    EXPECT_FALSE(near(pixel(side, top + glm::vec2(0, 3)), background, 20));
    // The face reaches its side edge (screen left: +z is to the camera's left).
    glm::vec2 edge = project({crate.max_x, 0.8f, crate.max_z});
    EXPECT_FALSE(near(pixel(side, edge + glm::vec2(3, 0)), background, 20));
}

TEST_F(Scene, WireframeTwoDrawsOverlayEdgesOverTheFog) {
    place_camera({0, 1.6f, 15.0f}, {0, 1.2f, 0.0f});
    game().console.mat_wireframe = 2;
    engine::Screenshot s = shot("wireframe-2");
    std::size_t fog = 0, overlay = 0, other = 0;
    for (int y = 0; y < s.height; y += 2) {
        for (int x = 0; x < s.width; x += 2) {
            Rgb c = pixel(s, {x, y});
            if (near(c, kFog, 3)) {
                ++fog;
            } else if (near(c, kOverlay, 40)) {
                ++overlay;
            } else {
                ++other;
            }
        }
    }
    const std::size_t total = fog + overlay + other;
    EXPECT_GT(fog, total / 3) << fog << " fog, " << overlay << " overlay, " << other << " other";
    EXPECT_GT(overlay, total / 100) << fog << " fog, " << overlay << " overlay, " << other << " other";

    game().console.mat_wireframe = 0;
    engine::Screenshot normal = shot("wireframe-0");
    std::size_t overlay_after = 0;
    for (int y = 0; y < normal.height; y += 2) {
        for (int x = 0; x < normal.width; x += 2) overlay_after += near(pixel(normal, {x, y}), kOverlay, 12);
    }
    EXPECT_LT(overlay_after, overlay / 10);
}

}  // namespace
