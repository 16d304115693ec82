#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sim/host_output.h"
#include "tests/emitter/panel_fixture.h"

namespace veltra::test {
namespace {

// ---- building ----

TEST_F(EmitterPanelTest, ActivationBuildsThePanelBoundToTheInstance) {
    EXPECT_EQ(panel->viewInstance, instance.get());
    // User data slot 0 must hold the same pointer as the view, since both are ways from a panel
    // back to its instance.
    EXPECT_EQ(panel->userData[0], instance.get());
    EXPECT_EQ(emitterPanelState.panel, panel->id()) << "the new panel is the tracked one";
    const LWXPanelHint* title = panel->firstHint(LWXPH_TITLE);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->text, "Quarv's Veltra Generator");
    // Every control has a value description of the same id.
    for (const LWXPanelControl& c : panel->controls) {
        EXPECT_NE(panel->value(c.cid), nullptr) << c.label;
    }
    // The total is fixed, so adding or removing a control means changing this number along with
    // it.
    EXPECT_EQ(panel->controls.size(), 50u);
}

TEST_F(EmitterPanelTest, ActivationRefusesAnotherVersionAndAMissingPanelService) {
    LWInterface ui{};
    ui.inst = instance.get();
    // The global function and the instance are the same as in the later calls, so the version
    // number alone can cause this refusal. It is reported with its own code, and ui.panel, null
    // from the zero initialisation, must still be null.
    EXPECT_EQ(veltraActivateEmitterInterface(3, host::Services::globalFunc(), &ui, nullptr),
              AFUNC_BADVERSION);
    EXPECT_EQ(ui.panel, nullptr);

    // Here the panel service can be found but yields no panel. The caller gets the same code as
    // when the service is absent altogether.
    panelService.refuseCreate = true;
    EXPECT_EQ(veltraActivateEmitterInterface(LWCUSTOMOBJ_IVERSION, host::Services::globalFunc(),
                                             &ui, nullptr),
              AFUNC_BADGLOBAL)
        << "a panel the host cannot build fails the set-up";
    // Creation has to work again before the next step, otherwise the last refusal could not be put
    // down to the withheld service.
    panelService.refuseCreate = false;

    services->withhold(LWXPANELFUNCS_GLOBAL);
    EXPECT_EQ(veltraActivateEmitterInterface(LWCUSTOMOBJ_IVERSION, host::Services::globalFunc(),
                                             &ui, nullptr),
              AFUNC_BADGLOBAL);
}

TEST_F(EmitterPanelTest, TabsComeInTheirOrderWithTheirGroupsControls) {
    const LWXPanelHint* tabs = panel->firstHint(LWXPH_TABS, pid::tabs);
    ASSERT_NE(tabs, nullptr);
    std::vector<std::string> labels;
    // The tabs hint holds group ids ended by a zero, not titles. Each title comes from the group's
    // own hint, so a tab without a matching group hint stops the test here.
    for (const unsigned int* g = tabs->ids; *g; ++g) {
        const LWXPanelHint* group = panel->firstHint(LWXPH_GROUP, *g);
        ASSERT_NE(group, nullptr);
        labels.emplace_back(group->text);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Particle", "Environment", "Vortex", "Simulation",
                                                "Color"}));
    // "Enable Veltra" stands above the tabs: it belongs to no group.
    for (const LWXPanelHint* group : panel->hintsOf(LWXPH_GROUP)) {
        // Group lists are zero-terminated as well. A control named in one of them would appear
        // under that tab instead of above the tabs.
        for (const unsigned int* c = group->ids; *c; ++c) EXPECT_NE(*c, pid::enableVeltra);
    }
    const LWXPanelHint* simulation = panel->firstHint(LWXPH_GROUP, pid::simulationGroup);
    std::vector<unsigned int> ids;
    for (const unsigned int* c = simulation->ids; *c; ++c) ids.push_back(*c);
    // Comparing vectors checks the order as well as the membership. The hidden partner of Auto
    // Range is absent from the list, so it takes no place in the tab.
    EXPECT_EQ(ids, (std::vector<unsigned int>{pid::startFrame, pid::endFrame, pid::autoRange,
                                              pid::randomSeed, pid::bakeParticles, pid::pfxExport}));
}

TEST_F(EmitterPanelTest, TheTwoNegationsAreHidden) {
    std::vector<unsigned int> hidden;
    for (const LWXPanelHint* h : panel->hintsOf(LWXPH_HIDDEN)) hidden.push_back(h->id);
    // The comparison is ordered, so swapping the two hide hints in the panel description also
    // fails here.
    EXPECT_EQ(hidden, (std::vector<unsigned int>{pid::noWindObject, pid::autoRangeOff}));
}

TEST_F(EmitterPanelTest, ChangingTabsRefreshesThePanel) {
    const int before = panel->refreshes;
    panel->notifyChange(pid::tabs, LWXPEVENT_VALUE);
    EXPECT_EQ(panel->refreshes, before + 1);
}

// ---- get and set ----

TEST_F(EmitterPanelTest, GetAnswersFieldsEnvelopesAndModuleSwitches) {
    EXPECT_EQ(panel->read(pid::birthRate), static_cast<void*>(instance->envelopes[EnvelopeIndex::birthRate]));
    EXPECT_EQ(panel->read(pid::vortexLifeSpan),
              static_cast<void*>(instance->envelopes[EnvelopeIndex::turbulenceLifeSpan]));
    EXPECT_EQ(panel->read(pid::windPower), static_cast<void*>(instance->envelopes[EnvelopeIndex::windPower]));
    EXPECT_EQ(panel->read(pid::startFrame), &instance->startFrame);
    EXPECT_EQ(panel->read(pid::dissolve), &instance->dissolve);
    EXPECT_EQ(panel->read(pid::keyColor), instance->keyColor.data());
    EXPECT_EQ(panel->read(pid::enableVeltra), &moduleSettings.simulationEnabled);
    EXPECT_EQ(panel->read(pid::showWindVectors), &moduleSettings.showWindVectors);
    EXPECT_EQ(panel->read(pid::bakeParticles), nullptr) << "buttons have no value";
    EXPECT_EQ(panel->read(pid::gradientPreview), nullptr);
    EXPECT_EQ(panel->read(0x9999), nullptr);
    EXPECT_EQ(emitterPanelGet(nullptr, pid::startFrame), nullptr);
}

TEST_F(EmitterPanelTest, SetStoresEveryPlainValue) {
    struct IntCase {
        unsigned int vid;
        std::int32_t* field;
        int value;
    };
    ObjectInstance& in = *instance;
    // Several of these controls are greyed on a new emitter: the frames by Auto Range, Local Wind
    // by the missing wind object, Propagation by the missing weight map. Their writes must still
    // succeed, because greying is a separate answer and set does not consult it.
    const IntCase ints[] = {
        {pid::startFrame, &in.startFrame, 12},       {pid::endFrame, &in.endFrame, 90},
        {pid::randomSeed, &in.randomSeed, -7},       {pid::appear, &in.appear, 3},
        {pid::moveVortexesLikeParticles, &in.moveVortexesLikeParticles, 1},
        {pid::localWind, &in.localWind, 1},          {pid::propagation, &in.propagation, 4},
        {pid::weightCutOff, &in.weightCutOff, 0},    {pid::showColorInViewports, &in.showColorInViewports, 0},
        {pid::useColorGradient, &in.useColorGradient, 1},
        {pid::showVortexes, &moduleSettings.showVortexes, 0},
        {pid::showWindVectors, &moduleSettings.showWindVectors, 0},
    };
    for (const IntCase& c : ints) {
        EXPECT_EQ(panel->writeInt(c.vid, c.value), LWXPRC_FULL) << std::hex << c.vid;
        // The field is read through its own pointer and not through the panel, so an id bound to
        // the wrong field in both get and set would still be noticed.
        EXPECT_EQ(*c.field, c.value) << std::hex << c.vid;
    }
    struct RealCase {
        unsigned int vid;
        double* field;
        double value;
    };
    // The 1.5 for the spin variation shows that a value above one is kept as it is. The exact
    // comparison below works because the double is stored without conversion.
    const RealCase reals[] = {{pid::dissolve, &in.dissolve, 0.45},
                              {pid::areaVariation, &in.areaVariation, 0.05},
                              {pid::lifeSpanVariation, &in.lifeSpanVariation, 0.75},
                              {pid::spinVariation, &in.spinVariation, 1.5}};
    for (const RealCase& c : reals) {
        EXPECT_EQ(panel->writeDouble(c.vid, c.value), LWXPRC_FULL) << std::hex << c.vid;
        EXPECT_EQ(*c.field, c.value) << std::hex << c.vid;
    }
}

TEST_F(EmitterPanelTest, SetIgnoresUnknownIdsTheHiddenNegationsAndAMissingInstance) {
    int one = 1;
    EXPECT_EQ(emitterPanelSet(instance.get(), 0x9999, &one), LWXPRC_NONE);
    EXPECT_EQ(emitterPanelSet(instance.get(), pid::noWindObject, &one), LWXPRC_NONE);
    // The negation already stands at 1 here, so writing 1 alone could not show that it was
    // ignored. Writing 0 would change it if set accepted the id.
    int zero = 0;
    EXPECT_EQ(emitterPanelSet(instance.get(), pid::noWindObject, &zero), LWXPRC_NONE);
    EXPECT_EQ(instance->noWindObject, 1) << "the negation follows its partner only";
    EXPECT_EQ(emitterPanelSet(nullptr, pid::startFrame, &one), LWXPRC_NONE);
    EXPECT_EQ(emitterPanelSet(instance.get(), pid::startFrame, nullptr), LWXPRC_NONE);
    // Still zero after the call with a null instance and the call with a null value, so neither
    // reached this emitter.
    EXPECT_EQ(instance->startFrame, 0);
}

// The counts ("Birth Rate" and the two "Life Span") are written back whole after every change:
// the nearest whole number, halves away from zero. Every case runs on each of the three; the
// host and end-to-end tests type one value into each through the real module and a scene file.
struct CountCase {
    // The number put into the envelope before the change event, and below it the number expected
    // there afterwards.
    double typed;
    double kept;
};
std::string nameOf(const CountCase& c) {
    // Test names may hold letters, digits and underscores, so the point and the minus sign are
    // replaced. std::to_string prints six decimals: -1.2 becomes "Typedm1_200000". Two cases that
    // agree to six decimals would get the same name, which the framework rejects.
    std::string name = "Typed" + std::to_string(c.typed);
    for (char& ch : name) {
        if (ch == '.') ch = '_';
        if (ch == '-') ch = 'm';
    }
    return name;
}
// The framework finds this by argument-dependent lookup, so it has to stay in the namespace of
// CountCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << nameOf(c); }

class WholeCountTest : public EmitterPanelTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(WholeCountTest, EveryCountIsWrittenBackWhole) {
    const CountCase c = GetParam();
    const struct {
        unsigned int cid;
        EnvelopeIndex env;
    } counts[] = {{pid::birthRate, EnvelopeIndex::birthRate},
                  {pid::lifeSpan, EnvelopeIndex::lifeSpan},
                  {pid::vortexLifeSpan, EnvelopeIndex::turbulenceLifeSpan}};
    for (const auto& count : counts) {
        setEnvelopeValue(count.env, c.typed);
        panel->notifyChange(count.cid, LWXPEVENT_VALUE);
        EXPECT_EQ(envelopeValue(count.env), c.kept) << std::hex << count.cid << " typed " << c.typed;
    }
}

// 12.5 to 13 rules out rounding halves to the even number, which would give 12. -1.2 to -1 rules
// out rounding down, which would give -2, and 3.7 to 4 rules out cutting off the fraction. 0.2 to
// 0 shows that a count is not held at one or above.
INSTANTIATE_TEST_SUITE_P(Counts, WholeCountTest,
                         ::testing::Values(CountCase{12.3, 12.0}, CountCase{12.5, 13.0},
                                           CountCase{12.0, 12.0}, CountCase{3.7, 4.0},
                                           CountCase{12.49, 12.0}, CountCase{0.2, 0.0},
                                           CountCase{-1.2, -1.0}, CountCase{40.0, 40.0},
                                           CountCase{69.6, 70.0}, CountCase{7.2, 7.0},
                                           CountCase{40.7, 41.0}, CountCase{89.2, 89.0}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return nameOf(info.param); });

TEST_F(EmitterPanelTest, OtherEnvelopesStayFractional) {
    setEnvelopeValue(EnvelopeIndex::maxSpeed, 0.37);
    panel->notifyChange(pid::maxSpeed, LWXPEVENT_VALUE);
    EXPECT_EQ(envelopeValue(EnvelopeIndex::maxSpeed), 0.37);
}

TEST_F(EmitterPanelTest, AKeyedCountIsMadeWholeAtTheInstancesTime) {
    // Keys 10 at 0 s and 30 at 2 s: at 1.03 s the envelope reads 20.3, its key there becomes 20;
    // the keys elsewhere keep their values.
    host::Envelope* e = services->envelope(instance->envelopes[EnvelopeIndex::birthRate]);
    ASSERT_NE(e, nullptr);
    const double ten = 10.0, thirty = 30.0;
    e->setKey(0.0, &ten);
    e->setKey(2.0, &thirty);
    instance->time = 1.03;
    panel->notifyChange(pid::birthRate, LWXPEVENT_VALUE);
    EXPECT_DOUBLE_EQ(envelopeValue(EnvelopeIndex::birthRate), 20.0);
    double v = 0.0;
    e->value(0.0, &v);
    EXPECT_EQ(v, 10.0);
    e->value(2.0, &v);
    EXPECT_EQ(v, 30.0);
}

TEST_F(EmitterPanelTest, ValueChangesAndButtonHitsTellTheHost) {
    const std::size_t before = instanceUpdatesFor(*instance);
    // A drag sends a stream of these events, and none of them counts as an update. The value event
    // and the button hit after it add one each, hence the two at the end.
    panel->notifyChange(pid::dissolve, LWXPEVENT_TRACK);
    EXPECT_EQ(instanceUpdatesFor(*instance), before) << "dragging alone does not";
    panel->notifyChange(pid::dissolve, LWXPEVENT_VALUE);
    panel->notifyChange(pid::presets, LWXPEVENT_HIT);
    EXPECT_EQ(instanceUpdatesFor(*instance), before + 2);
}

// ---- enable rules and the negations ----

// "Start Frame" and "End Frame" are greyed with "Autorange is turned on" while Auto Range is on
// (any value but 0) and take typed values once it is off; nothing else follows Auto Range. The
// host test switches it through the real module once.
struct AutoRangeCase {
    const char* name;
    std::vector<int> written;  // values written into "Auto Range", in order, after a new panel
    // The state expected after the last write; the writes before it merely set up the switch being
    // tested.
    bool framesEnabled;
};
void PrintTo(const AutoRangeCase& c, std::ostream* os) { *os << c.name; }

class AutoRangeTest : public EmitterPanelTest, public ::testing::WithParamInterface<AutoRangeCase> {};

TEST_P(AutoRangeTest, GreysTheFramesWhileItIsOn) {
    // The case that writes nothing rests on this starting value, so a changed default should stop
    // the test here instead of failing in a puzzling way later.
    ASSERT_EQ(instance->autoRange, 1) << "on for a new emitter";
    for (int v : GetParam().written) panel->writeInt(pid::autoRange, v);
    for (unsigned int frame : {pid::startFrame, pid::endFrame}) {
        // Declared inside the loop so that a reason left over from the first frame control cannot
        // satisfy the check on the second.
        std::string why;
        EXPECT_EQ(panel->enabled(frame, &why), GetParam().framesEnabled) << std::hex << frame;
        if (!GetParam().framesEnabled) {
            EXPECT_EQ(why, "Autorange is turned on") << std::hex << frame;
        }
    }
    EXPECT_TRUE(panel->enabled(pid::randomSeed)) << "only the frames follow Auto Range";
    if (GetParam().framesEnabled) {
        panel->writeInt(pid::startFrame, 10);
        panel->writeInt(pid::endFrame, 120);
        EXPECT_EQ(instance->startFrame, 10);
        EXPECT_EQ(instance->endFrame, 120);
    }
}

// The value 2 catches a rule that compares with 1 instead of testing for anything but zero.
// Writing 0 twice catches one that flips the state on each write.
INSTANTIATE_TEST_SUITE_P(Switching, AutoRangeTest,
                         ::testing::Values(AutoRangeCase{"OnForANewEmitter", {}, false},
                                           AutoRangeCase{"SwitchedOff", {0}, true},
                                           AutoRangeCase{"SwitchedOnAgain", {0, 1}, false},
                                           AutoRangeCase{"AnyValueButZeroIsOn", {0, 2}, false},
                                           AutoRangeCase{"OffTwiceStaysOff", {0, 0}, true}),
                         [](const ::testing::TestParamInfo<AutoRangeCase>& info) { return std::string(info.param.name); });

TEST_F(EmitterPanelTest, NegationsAreAlwaysTheOppositeOfTheirPartners) {
    // The sequence crosses between zero and other values in both directions, and also goes
    // straight from 3 to 1. The negative value has to stay last, because the check after the loop
    // reads what it left behind.
    for (int v : {0, 3, 1, 0, 2, 0, -4}) {
        panel->writeInt(pid::windObject, v);
        // The partner is read back instead of using v, since set may store something else. Writing
        // -4 as the wind object stores 0, so the negation must be 1 although v itself is not zero.
        EXPECT_EQ(panel->readInt(pid::noWindObject), panel->readInt(pid::windObject) == 0 ? 1 : 0)
            << "wind object " << v;
        panel->writeInt(pid::autoRange, v);
        EXPECT_EQ(panel->readInt(pid::autoRangeOff), panel->readInt(pid::autoRange) == 0 ? 1 : 0)
            << "auto range " << v;
    }
    EXPECT_EQ(instance->windObjectIndex, 0) << "a negative index means no wind object";
}

TEST_F(EmitterPanelTest, WindObjectControlsNeedAWindObject) {
    std::string why;
    EXPECT_FALSE(panel->enabled(pid::localWind, &why));
    EXPECT_EQ(why, "No wind controlled by object");
    EXPECT_FALSE(panel->enabled(pid::windPower));
    // Index 0 stands for no object, so 2 is the second object in the scene. Both controls follow
    // from this one write, without a change event.
    panel->writeInt(pid::windObject, 2);
    EXPECT_TRUE(panel->enabled(pid::localWind));
    EXPECT_TRUE(panel->enabled(pid::windPower));
}

TEST_F(EmitterPanelTest, GradientControlsNeedUseColorGradient) {
    // These six controls share one condition and one reason text. A new control that depends on
    // the gradient belongs in this list too.
    const unsigned int gradientControls[] = {pid::keyColor, pid::age, pid::gradientPreview,
                                             pid::showColorInViewports, pid::colorMixing,
                                             pid::addGradientToPresets};
    for (unsigned int cid : gradientControls) {
        std::string why;
        EXPECT_FALSE(panel->enabled(cid, &why)) << std::hex << cid;
        EXPECT_EQ(why, "Color Gradient is disabled");
    }
    EXPECT_TRUE(panel->enabled(pid::clearGradient)) << "clearing is always possible";
    panel->writeInt(pid::useColorGradient, 1);
    for (unsigned int cid : gradientControls) EXPECT_TRUE(panel->enabled(cid)) << std::hex << cid;
}

// ---- popups ----

TEST_F(EmitterPanelTest, WeightMapPopupListsTheScenesWeightMaps) {
    EXPECT_EQ(panel->popup(pid::weightMap),
              (std::vector<std::string>{"(none)", "heat", "smoke", "wet"}));
}

TEST_F(EmitterPanelTest, ChoosingAWeightMapNamesItAndNoneForgetsIt) {
    std::string why;
    EXPECT_FALSE(panel->enabled(pid::propagation, &why));
    EXPECT_EQ(why, "No Weight Map Selected");
    EXPECT_FALSE(panel->enabled(pid::weightCutOff));

    // The popup's first entry is "(none)", so index 3 is the third weight map, "wet". Choosing it
    // stores the index and the name together, and the two enable answers change with them.
    panel->writeInt(pid::weightMap, 3);
    EXPECT_EQ(instance->weightMapIndex, 3);
    ASSERT_NE(instance->weightMapName, nullptr);
    EXPECT_STREQ(instance->weightMapName.get(), "wet");
    EXPECT_TRUE(panel->enabled(pid::propagation));
    EXPECT_TRUE(panel->enabled(pid::weightCutOff));

    panel->writeInt(pid::weightMap, 0);
    EXPECT_EQ(instance->weightMapIndex, 0);
    EXPECT_EQ(instance->weightMapName, nullptr) << "as on a new emitter";
    EXPECT_FALSE(panel->enabled(pid::propagation));
}

TEST_F(EmitterPanelTest, TheWeightMapNameIsACopyTakenAtSelection) {
    panel->writeInt(pid::weightMap, 1);
    // Index 1 is the map at position 0 of the mesh. Renaming it after the choice must not reach
    // the instance, which keeps its own text.
    emitterItem->mesh->weightMaps[0].name = "renamed";
    EXPECT_STREQ(instance->weightMapName.get(), "heat");
}

TEST_F(EmitterPanelTest, AWeightMapIndexPastTheListMeansNone) {
    // A valid choice comes first so that there is something to drop. With three maps the last
    // valid index is 3, and 9 must clear both the index and the name instead of leaving "smoke" in
    // place.
    panel->writeInt(pid::weightMap, 2);
    panel->writeInt(pid::weightMap, 9);
    EXPECT_EQ(instance->weightMapIndex, 0);
    EXPECT_EQ(instance->weightMapName, nullptr);
}

TEST_F(EmitterPanelTest, WindObjectPopupListsTheObjectsInHostOrder) {
    EXPECT_EQ(panel->popup(pid::windObject),
              (std::vector<std::string>{"(none)", "Emitter", "Ground", "Fan"}))
        << "the light is not an object";
    // The item is added after the list has been read once, so a list built a single time and kept
    // would lack it.
    scene.addItem("Late");
    EXPECT_EQ(panel->popup(pid::windObject).back(), "Late") << "the list follows the scene";
}

TEST_F(EmitterPanelTest, ColorMixingOffersThreeBlendsAndRecolours) {
    EXPECT_EQ(panel->popup(pid::colorMixing), (std::vector<std::string>{"soft", "hard", "linear"}));
    // The block has to exist before the write, as the mark for recolouring is set on it. Index 2
    // is "linear", the third blend.
    ParticleBlock& block = cachedBlock();
    panel->writeInt(pid::colorMixing, 2);
    EXPECT_EQ(instance->colorMixing, 2);
    EXPECT_EQ(block.colorsDirty, 1);
    const LWXPanelHint* redraw = panel->firstHint(LWXPH_REDRAW, pid::gradientPreview);
    ASSERT_NE(redraw, nullptr);
    // The hint ties the preview to the controls whose change redraws it. Color Mixing is expected
    // first in its list.
    EXPECT_EQ(redraw->ids[0], pid::colorMixing);
}

// ---- module-wide switches ----

class HostSwitchTest : public EmitterPanelTest, public ::testing::WithParamInterface<unsigned int> {
protected:
    // Two systems on the emitter, one on the fan, each with particles. The first and the
    // fan's stand for systems the module fills (an emitter's, a player's); the second is
    // another tool's.
    void fillSystems() {
        const LWPSysFuncs* ps = hostServices.particleFuncs;
        for (host::Item* item : {emitterItem, emitterItem, fanItem}) {
            LWPSysID sys = ps->create(0x3931, LWPST_PRTCL);
            // The size is read before the new system is appended, so it equals the index of the
            // current one. The second, index 1, stays unregistered.
            if (systems.size() != 1) registerFilledSystem(sys);
            ps->attach(sys, host::Scene::idOf(*item));
            for (int i = 0; i < 3; ++i) ps->addParticle(sys);
            systems.push_back(sys);
        }
    }
    int countOf(std::size_t i) const { return services->particleSystem(systems[i])->count(); }
    std::vector<LWPSysID> systems;
};

TEST_P(HostSwitchTest, SwitchingOffClearsTheSystemsTheModuleFills) {
    fillSystems();
    panel->writeInt(pid::enableVeltra, 1);
    panel->writeInt(pid::showHostParticles, 1);
    // Three systems with three particles each give nine. This also proves that the systems are
    // full before the switch goes off, so the zeros below mean something.
    EXPECT_EQ(countOf(0) + countOf(1) + countOf(2), 9) << "switching on clears nothing";
    const std::size_t before = instanceUpdatesFor(*instance);
    int off = 0;
    // Set is called directly and no change event follows it, so the single extra update counted
    // below can come from set alone.
    EXPECT_EQ(emitterPanelSet(instance.get(), GetParam(), &off), LWXPRC_FULL);
    EXPECT_EQ(*static_cast<int*>(panel->read(GetParam())), 0);
    EXPECT_EQ(countOf(0), 0) << "the emitter's first system";
    EXPECT_EQ(countOf(1), 3) << "another tool's system on the same item is left alone";
    // The fan is a different item from the emitter being edited, so clearing has to go through the
    // registered systems and not just those on this emitter.
    EXPECT_EQ(countOf(2), 0) << "the fan's system";
    EXPECT_EQ(instanceUpdatesFor(*instance), before + 1) << "the host is told by set itself";
    // Each switch is its own: "Show LW Particles" off leaves the simulation on, and the other
    // way round.
    const unsigned int other = GetParam() == pid::enableVeltra ? pid::showHostParticles : pid::enableVeltra;
    EXPECT_EQ(*static_cast<int*>(panel->read(other)), 1);
}

INSTANTIATE_TEST_SUITE_P(Switches, HostSwitchTest,
                         ::testing::Values(pid::enableVeltra, pid::showHostParticles),
                         [](const ::testing::TestParamInfo<unsigned int>& info) {
                             // The parameter is a bare control id, so the names are chosen here to
                             // make a failing case readable. Another switch in the list would need
                             // its own name, or it would share "ShowLWParticles".
                             return std::string(info.param == pid::enableVeltra ? "EnableVeltra"
                                                                                : "ShowLWParticles");
                         });

TEST_F(EmitterPanelTest, DisplaySwitchesAreModuleWide) {
    // This second instance has no panel and was never written to. Reading the switch through it
    // shows that the value does not live in the instance.
    ObjectInstance other;
    panel->writeInt(pid::showVortexes, 0);
    EXPECT_EQ(*static_cast<int*>(emitterPanelGet(&other, pid::showVortexes)), 0);
    panel->writeInt(pid::enableVeltra, 1);
    EXPECT_EQ(moduleSettings.simulationEnabled, 1);
}

// ---- buttons and destruction ----

TEST_F(EmitterPanelTest, BakeAndExportRefuseAnEmitterWithoutComputedFrames) {
    for (unsigned int button : {pid::bakeParticles, pid::pfxExport}) {
        // Cleared for each button, so the one message expected afterwards belongs to the button
        // just pressed and not to the one before.
        services->clearMessages();
        ASSERT_TRUE(panel->press(button)) << std::hex << button;
        ASSERT_EQ(services->messages().size(), 1u);
        EXPECT_EQ(services->messages()[0].line1, "Compute particle movements first");
    }
}

TEST_F(EmitterPanelTest, DestroyForgetsTheTrackedPanel) {
    hostServices.panelFuncs->destroy(panel->id());
    // A pointer left here would name a panel the host has already destroyed.
    EXPECT_EQ(emitterPanelState.panel, nullptr);
}

TEST_F(EmitterPanelTest, DestroyOfAnOlderPanelKeepsTheTrackedOne) {
    FakePanel* first = panel;
    LWInterface ui{};
    ui.inst = instance.get();
    // This makes a second panel for the same instance, and the tracking moves to it. The destroy
    // notification of the first must therefore compare panels before it clears the tracked one, or
    // the newer panel would be lost while still open.
    ASSERT_EQ(setUpEmitterInterface(&ui), AFUNC_OK);
    hostServices.panelFuncs->destroy(first->id());
    EXPECT_EQ(emitterPanelState.panel, ui.panel) << "one emitter panel is tracked: the last one";
}

}  // namespace
}  // namespace veltra::test
