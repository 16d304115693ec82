// The collision object's scene block: its layout, the round trip in both encodings, and blocks
// of older versions that carry only the four switches.

#include <gtest/gtest.h>

#include <string>

#include "host/services/states.h"
#include "tests/collision/collision_object_fixture.h"

namespace veltra {
namespace {

using host::MemoryLoadState;
using host::MemorySaveState;

class CollisionPersistence : public testing::CollisionObjectFixture,
                             public ::testing::WithParamInterface<int> {
protected:
    // Non-default values everywhere, so that a value lost or swapped shows.
    static void setDistinct(CollisionMesh& m) {
        m.collisionEnabled = 0;
        m.staticObject = 0;
        m.killParticles = 1;
        m.simpleCollisions = 0;
        m.collisionBounce = 0.3;
        m.collisionSlide = 0.7;
    }
};

TEST_P(CollisionPersistence, SaveThenLoadRestoresEverySettingAtFloatPrecision) {
    CollisionInstance* saved = attach(addFloor("Saved"));
    setDistinct(*collisionMeshOf(*saved));
    MemorySaveState out(GetParam());
    EXPECT_EQ(inst.save(handleOf(saved), out.state()), nullptr);

    CollisionInstance* loaded = attach(addFloor("Loaded"));
    MemoryLoadState in(out);
    EXPECT_EQ(inst.load(handleOf(loaded), in.state()), nullptr);
    EXPECT_TRUE(in.atEnd()) << "the whole block is read, nothing more";

    const CollisionMesh& m = *collisionMeshOf(*loaded);
    EXPECT_EQ(m.collisionEnabled, 0);
    EXPECT_EQ(m.staticObject, 0);
    EXPECT_EQ(m.killParticles, 1);
    EXPECT_EQ(m.simpleCollisions, 0);
    EXPECT_EQ(m.collisionBounce, 0.30000001192092896) << "0.3 narrowed to a float and widened";
    EXPECT_EQ(m.collisionSlide, static_cast<double>(0.7f));
    EXPECT_EQ(loaded->killParticles, 1) << "the panel mirrors follow the loaded values";
    EXPECT_EQ(loaded->collisionBounce, m.collisionBounce);
}

INSTANTIATE_TEST_SUITE_P(Encodings, CollisionPersistence, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const auto& info) { return info.param == LWIO_BINARY ? "Binary" : "Text"; });

using CollisionBlock = testing::CollisionObjectFixture;

TEST_F(CollisionBlock, LayoutIsVersionFourSwitchesBounceSlide) {
    CollisionInstance* c = attach(addFloor("Floor"));
    CollisionMesh& m = *collisionMeshOf(*c);
    m.staticObject = 0;
    m.collisionBounce = 0.5;
    m.collisionSlide = 0.25;
    MemorySaveState out(LWIO_BINARY);
    inst.save(handleOf(c), out.state());

    MemoryLoadState in(out);
    char version[30];
    ASSERT_GT(in.readStr(version, sizeof version), 0);
    EXPECT_STREQ(version, "1, 1, 20, 1469");
    int32_t switches[4] = {-1, -1, -1, -1};
    ASSERT_EQ(in.readI4(switches, 4), 4);
    EXPECT_EQ(switches[0], 1) << "Enable Collisions";
    EXPECT_EQ(switches[1], 0) << "Static Object";
    EXPECT_EQ(switches[2], 0) << "Kill Particles";
    EXPECT_EQ(switches[3], 1) << "Simple Collisions";
    float factors[2] = {0, 0};
    ASSERT_EQ(in.readFP(factors, 2), 2);
    EXPECT_EQ(factors[0], 0.5f) << "bounce before slide";
    EXPECT_EQ(factors[1], 0.25f);
    EXPECT_TRUE(in.atEnd());
}

// A block as an older plugin wrote it: the version text and the four switches only.
void writeOlderBlock(MemorySaveState& out, const char* version) {
    out.writeStr(version);
    const int32_t switches[4] = {0, 0, 1, 0};
    for (int32_t v : switches) out.writeI4(&v, 1);
}

struct OlderVersion {
    const char* name;
    const char* text;
};
void PrintTo(const OlderVersion& v, std::ostream* os) { *os << v.text; }

class CollisionOlderBlock : public testing::CollisionObjectFixture,
                            public ::testing::WithParamInterface<OlderVersion> {};

TEST_P(CollisionOlderBlock, RestoresOnlyTheSwitchesAndKeepsBounceAndSlide) {
    CollisionInstance* c = attach(addFloor("Floor"));
    CollisionMesh& m = *collisionMeshOf(*c);
    m.collisionBounce = 0.25;
    m.collisionSlide = 0.5;
    MemorySaveState out(LWIO_ASCII);
    writeOlderBlock(out, GetParam().text);
    // Whatever follows the block in the scene is not the block's: it must stay unread.
    const float following[2] = {7.0f, 8.0f};
    out.writeFP(following, 2);
    MemoryLoadState in(out);
    EXPECT_EQ(inst.load(handleOf(c), in.state()), nullptr) << "older collision blocks are not refused";
    float next[2] = {0, 0};
    EXPECT_EQ(in.readFP(next, 2), 2) << "the load stopped after the four switches";
    EXPECT_EQ(next[0], 7.0f);
    EXPECT_EQ(m.collisionEnabled, 0);
    EXPECT_EQ(m.staticObject, 0);
    EXPECT_EQ(m.killParticles, 1);
    EXPECT_EQ(m.simpleCollisions, 0);
    EXPECT_EQ(m.collisionBounce, 0.25);
    EXPECT_EQ(m.collisionSlide, 0.5);
    EXPECT_EQ(c->collisionBounce, 0.25) << "the mirror shows the kept value";
}

INSTANTIATE_TEST_SUITE_P(Versions, CollisionOlderBlock,
                         ::testing::Values(OlderVersion{"Version19", "1, 1, 19, 1469"},
                                           OlderVersion{"Version13", "1, 1, 13, 1469"},
                                           OlderVersion{"NoThreeCommas", "1, 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollisionBlock, ABlockCutShortKeepsWhatItLacks) {
    CollisionInstance* c = attach(addFloor("Floor"));
    CollisionMesh& m = *collisionMeshOf(*c);
    m.simpleCollisions = 0;
    m.collisionSlide = 0.5;
    MemorySaveState out(LWIO_BINARY);
    out.writeStr("1, 1, 20, 1469");
    const int32_t two[2] = {1, 0};
    out.writeI4(two, 2);  // enable, static; nothing after
    MemoryLoadState in(out);
    EXPECT_EQ(inst.load(handleOf(c), in.state()), nullptr);
    EXPECT_EQ(m.collisionEnabled, 1);
    EXPECT_EQ(m.staticObject, 0);
    EXPECT_EQ(m.killParticles, 0);
    EXPECT_EQ(m.simpleCollisions, 0);
    EXPECT_EQ(m.collisionSlide, 0.5);
}

TEST_F(CollisionBlock, LoadingOtherSwitchesStartsTheBuildOver) {
    CollisionInstance* c = attach(addFloor("Floor"));
    refreshAll(hostServices.objectFuncs);
    ASSERT_NE(collisionMeshOf(*c)->polygons, nullptr);
    MemorySaveState same(LWIO_BINARY);
    inst.save(handleOf(c), same.state());
    MemoryLoadState again(same);
    inst.load(handleOf(c), again.state());
    EXPECT_NE(collisionMeshOf(*c)->polygons, nullptr) << "the same settings keep the build";

    MemorySaveState out(LWIO_BINARY);
    writeOlderBlock(out, "1, 1, 19, 1469");  // enable and static off
    MemoryLoadState in(out);
    inst.load(handleOf(c), in.state());
    EXPECT_EQ(collisionMeshOf(*c)->polygons, nullptr);
}

}  // namespace
}  // namespace veltra
