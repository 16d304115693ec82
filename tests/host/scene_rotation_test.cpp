#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "host/scene/scene_save.h"
#include "tests/host/host_fixture.h"

// Rotations in saved scenes: the scene model holds radians, and a saved scene must give them
// back to the bit (degrees would not: radians -> degrees -> radians is off by a rounding step
// for many values), so that a reloaded scene simulates exactly as the one saved.
namespace veltra::host {
namespace {

using testing::DrivenScene;

struct SavedRotations : DrivenScene {};

TEST_F(SavedRotations, ASavedRotationReadsBackBitForBit) {
    Item& item = addMeshItem("Turning", makeBox({1, 1, 1}, 1, 1, 1));
    // Values chosen so that a trip through degrees changes at least one of them.
    const Vec3 keys[] = {{-5.1257269838245421, 0.1, -0.68299134617646562},
                         {std::numbers::pi / 3, 1e-300, 2.0000000000000004},
                         {0.7, -0.3, 123.456789}};
    bool degreesWouldLose = false;
    for (int i = 0; i < 3; ++i) {
        item.motion.rotation.setKey(0.1 * i + 0.05, keys[i]);
        for (double v : {keys[i].x, keys[i].y, keys[i].z})
            degreesWouldLose |= (v * (180.0 / std::numbers::pi)) * (std::numbers::pi / 180.0) != v;
    }
    ASSERT_TRUE(degreesWouldLose) << "the values must show the loss of a trip through degrees";

    const auto file = folder / "rotations.json";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(saveSceneFile(file, scene, *driver), "");
    const LoadedScene loaded = loadSceneFile(file);
    const Item* back = loaded.scene->findItemByName("Turning");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->motion.rotation.keys().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const MotionKey& k = back->motion.rotation.keys()[i];
        EXPECT_EQ(k.time, item.motion.rotation.keys()[i].time);
        EXPECT_EQ(k.value, keys[i]) << "key " << i;  // exact
    }
    for (double t : {0.0, 0.08, 0.15, 0.2, 0.31})
        EXPECT_EQ(back->motion.rotation.valueAt(t), item.motion.rotation.valueAt(t)) << t;
}

TEST_F(SavedRotations, RotationKeysTakeDegreesOrRadians) {
    const std::string text = R"({"version": 1, "objects": [{"name": "A", "motion": {"rotation": [
        {"frame": 0, "value": [90, 0, -45]},
        {"frame": 30, "radians": [0.25, -1.5, 3]}]}}]})";
    const LoadedScene loaded = loadSceneText(text, "rotations.json");
    const auto& keys = loaded.scene->findItemByName("A")->motion.rotation.keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_DOUBLE_EQ(keys[0].value.x, std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(keys[0].value.z, -std::numbers::pi / 4);
    EXPECT_EQ(keys[1].value, (Vec3{0.25, -1.5, 3}));
    EXPECT_EQ(keys[1].time, 1.0);

    // A key gives one or the other, and only rotations know radians.
    const std::string both = R"({"version": 1, "objects": [{"name": "A", "motion": {"rotation": [
        {"frame": 0, "value": [1, 2, 3], "radians": [1, 2, 3]}]}}]})";
    try {
        loadSceneText(both, "both.json");
        ADD_FAILURE() << "a key with degrees and radians was taken";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("objects[0].motion.rotation[0]"), std::string::npos) << e.what();
    }
    const std::string position = R"({"version": 1, "objects": [{"name": "A", "motion": {"position": [
        {"frame": 0, "radians": [1, 2, 3]}]}}]})";
    EXPECT_THROW(loadSceneText(position, "position.json"), SceneFileError);
}

}  // namespace
}  // namespace veltra::host
