// The vortex controller's scene block: the three envelopes by the host's envelope save and
// load, radius first, then area, then spin, with no version text in front.

#include <gtest/gtest.h>

#include <string>

#include "host/services/envelopes.h"
#include "host/services/states.h"
#include "tests/vortex/vortex_fixture.h"

namespace veltra::testing {
namespace {

class VortexBlockTest : public VortexFixture {
protected:
    // Distinct keys on each envelope, so that a swapped order shows.
    void animate(VortexController& c) {
        const double r0[1] = {0.11}, r1[1] = {0.33};
        const double a0[1] = {0.7}, a1[1] = {1.25}, a2[1] = {0.125};
        const double s0[1] = {-0.45};
        envelopeOf(c.radiusEnvelope).setKey(0.0, r0);
        envelopeOf(c.radiusEnvelope).setKey(2.0, r1);
        envelopeOf(c.areaEnvelope).setKey(0.0, a0);
        envelopeOf(c.areaEnvelope).setKey(1.0, a1);
        envelopeOf(c.areaEnvelope).setKey(3.0, a2);
        envelopeOf(c.spinEnvelope).setKey(0.5, s0);
    }

    static void expectSame(const host::Envelope& a, const host::Envelope& b) {
        ASSERT_EQ(a.valueType(), b.valueType());
        ASSERT_EQ(a.keys().size(), b.keys().size());
        for (std::size_t i = 0; i < a.keys().size(); ++i) {
            EXPECT_EQ(a.keys()[i].time, b.keys()[i].time);
            EXPECT_EQ(a.keys()[i].value, b.keys()[i].value);
        }
    }
};

class VortexPersistenceTest : public VortexBlockTest, public ::testing::WithParamInterface<int> {};

TEST_P(VortexPersistenceTest, SaveThenLoadRestoresEveryEnvelope) {
    VortexController* saved = attach(addItem("A"));
    VortexController* loaded = attach(addItem("B"));
    ASSERT_TRUE(saved && loaded);
    animate(*saved);

    host::MemorySaveState out(GetParam());
    ASSERT_EQ(inst.save(saved, out.state()), nullptr);
    host::MemoryLoadState in(out);
    ASSERT_EQ(inst.load(loaded, in.state()), nullptr);
    EXPECT_TRUE(in.atEnd()) << "the block is exactly the three envelopes";

    expectSame(envelopeOf(loaded->radiusEnvelope), envelopeOf(saved->radiusEnvelope));
    expectSame(envelopeOf(loaded->areaEnvelope), envelopeOf(saved->areaEnvelope));
    expectSame(envelopeOf(loaded->spinEnvelope), envelopeOf(saved->spinEnvelope));

    // Loading restores the envelopes only; the values and the record follow at the next new
    // time.
    EXPECT_DOUBLE_EQ(loaded->area, 0.5);
    EXPECT_DOUBLE_EQ(loaded->vortex->area, 0.5);
    rend.newTime(loaded, 30, 1.0);
    EXPECT_DOUBLE_EQ(loaded->area, 1.25);
    EXPECT_DOUBLE_EQ(loaded->radius, 0.22);  // halfway between 0.11 and 0.33
    EXPECT_DOUBLE_EQ(loaded->spin, -0.45);
    EXPECT_DOUBLE_EQ(loaded->vortex->area, 1.25);
}

// The block opens directly with the radius envelope: no version text, so an older or newer
// module reads the same three envelopes.
TEST_P(VortexPersistenceTest, BlockIsRadiusAreaSpinWithoutVersionText) {
    VortexController* saved = attach(addItem("A"));
    ASSERT_NE(saved, nullptr);
    animate(*saved);
    host::MemorySaveState out(GetParam());
    inst.save(saved, out.state());

    host::MemoryLoadState in(out);
    host::Envelope radius(LWVP_FLOAT), area(LWVP_FLOAT), spin(LWVP_FLOAT);
    ASSERT_EQ(radius.load(*in.state()), nullptr) << "the first value is an envelope";
    ASSERT_EQ(area.load(*in.state()), nullptr);
    ASSERT_EQ(spin.load(*in.state()), nullptr);
    EXPECT_TRUE(in.atEnd());
    expectSame(radius, envelopeOf(saved->radiusEnvelope));
    expectSame(area, envelopeOf(saved->areaEnvelope));
    expectSame(spin, envelopeOf(saved->spinEnvelope));
}

INSTANTIATE_TEST_SUITE_P(Encodings, VortexPersistenceTest, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const auto& info) {
                             return std::string(info.param == LWIO_BINARY ? "Binary" : "Text");
                         });

}  // namespace
}  // namespace veltra::testing
