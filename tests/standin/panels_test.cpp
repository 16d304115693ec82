#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/panels/panels.h"
#include "host/services/services.h"

namespace veltra::host {
namespace {

// A small module-like panel, built only through the "LWXPanel" table as a module builds its
// panels: two groups as tabs, a label that repeats in both ("Life Span"), switches, a popup of
// strings and one of functions, a colour, a percent, a slider, a button and a preview.
enum : unsigned {
    kOn = 0x9001,        // "Active", iBoolean
    kCount = 0x9002,     // "Count", integer; enabled while Active is on
    kSpanA = 0x9003,     // "Life Span" in Alpha, float
    kSpanB = 0x9004,     // "Life Span" in Beta, float-env
    kMode = 0x9005,      // "Mode", popup of strings
    kTarget = 0x9006,    // "Target", popup of functions
    kTint = 0x9007,      // "Tint", color
    kAmount = 0x9008,    // "Amount", percent described as float
    kLevel = 0x9009,     // "Level", iSlider 0..100
    kGo = 0x900a,        // "Go", button
    kPreview = 0x900b,   // preview, empty label
    kAlpha = 0x9100,     // group
    kBeta = 0x9101,      // group
    kTabs = 0x9102,      // tab group
};

struct Event {
    std::string what;  // "change", "click", "draw", "mouse", "destroy", "set"
    unsigned cid = 0;
    unsigned vid = 0;
    int a = 0, b = 0;  // event code, or x / y, or width / height
};

struct ModuleSide {
    const LWXPanelFuncs* funcs = nullptr;
    LWXPanelID panel = nullptr;
    int on = 1;
    int count = 3;
    double spanA = 20.0;
    LWVParmID spanB = nullptr;
    int mode = 0;
    int target = 0;
    double tint[3] = {1.0, 0.5, 0.0};
    double amount = 0.25;
    int level = 10;
    std::vector<std::string> targets{"(none)", "Box", "Ball"};
    std::vector<Event> events;
    bool destroyOnClick = false;
    bool refreshOnClick = false;
};

ModuleSide* gModule = nullptr;

void* getValue(void* instance, unsigned vid) {
    auto* m = static_cast<ModuleSide*>(instance);
    switch (vid) {
        case kOn: return &m->on;
        case kCount: return &m->count;
        case kSpanA: return &m->spanA;
        case kSpanB: return m->spanB;
        case kMode: return &m->mode;
        case kTarget: return &m->target;
        case kTint: return m->tint;
        case kAmount: return &m->amount;
        case kLevel: return &m->level;
        default: return nullptr;
    }
}

int setValue(void* instance, unsigned vid, void* value) {
    auto* m = static_cast<ModuleSide*>(instance);
    m->events.push_back({"set", vid, vid, 0, 0});
    switch (vid) {
        case kOn:
            m->on = *static_cast<int*>(value);
            if (!m->on) m->count = 0;  // switching off clears the count: the whole panel changes
            return LWXPRC_FULL;
        case kCount:
            if (*static_cast<int*>(value) < 0) return LWXPRC_NONE;  // refused
            m->count = *static_cast<int*>(value);
            return LWXPRC_DFLT;
        case kSpanA: m->spanA = *static_cast<double*>(value); return LWXPRC_DFLT;
        case kMode:
            m->mode = *static_cast<int*>(value);
            m->count += 100;  // a side effect the DFLT answer does not announce
            return LWXPRC_DFLT;
        case kTarget: m->target = *static_cast<int*>(value); return LWXPRC_DFLT;
        case kTint:
            for (int i = 0; i < 3; ++i) m->tint[i] = static_cast<double*>(value)[i];
            return LWXPRC_DRAW;
        case kAmount: m->amount = *static_cast<double*>(value); return LWXPRC_DFLT;
        case kLevel: m->level = *static_cast<int*>(value); return LWXPRC_DFLT;
        default: return LWXPRC_NONE;
    }
}

void changed(LWXPanelID, unsigned cid, unsigned vid, int event) { gModule->events.push_back({"change", cid, vid, event, 0}); }
void destroyed(LWXPanelID) { gModule->events.push_back({"destroy", 0, 0, 0, 0}); }
void clicked(LWXPanelID panel, unsigned cid) {
    gModule->events.push_back({"click", cid, 0, 0, 0});
    if (gModule->destroyOnClick) gModule->funcs->destroy(panel);
}
int targetCount(LWXPanelID, unsigned) { return static_cast<int>(gModule->targets.size()); }
const char* targetName(LWXPanelID, unsigned, int index) {
    return index >= 0 && index < static_cast<int>(gModule->targets.size()) ? gModule->targets[static_cast<std::size_t>(index)].c_str() : nullptr;
}
// Paints a column in the module's tint at the preview's middle, and one white pixel at (0, 0).
void drawPreview(LWXPanelID, unsigned cid, LWXPDrAreaID area, int width, int height) {
    gModule->events.push_back({"draw", cid, 0, width, height});
    auto byte = [](double c) { return static_cast<int>(c * 255.0); };
    for (int y = 0; y < height; ++y)
        gModule->funcs->drawf->drawRGBPixel(area, byte(gModule->tint[0]), byte(gModule->tint[1]), byte(gModule->tint[2]), width / 2, y);
    gModule->funcs->drawf->drawRGBPixel(area, 255, 255, 255, 0, 0);
    gModule->funcs->drawf->drawRGBPixel(area, 255, 255, 255, width + 5, -3);  // clipped by the host
}
void mouse(LWXPanelID panel, unsigned cid, int x, int y) {
    gModule->events.push_back({"mouse", cid, 0, x, y});
    if (gModule->refreshOnClick) {
        gModule->funcs->viewRefresh(panel);  // as a gradient editor does after adding a key
        gModule->events.push_back({"mouse done", cid, 0, x, y});
    }
}

const unsigned kAlphaIds[] = {kSpanA, kMode, kTint, kAmount, kPreview, 0};
const unsigned kBetaIds[] = {kSpanB, kTarget, kLevel, kGo, 0};
const unsigned kTabIds[] = {kBeta, kAlpha, 0};
const unsigned kCountOnly[] = {kCount, 0};
const unsigned kRedrawOn[] = {kMode, 0};
const char* const kModes[] = {"soft", "hard", "linear", nullptr};

struct PanelFixture : ::testing::Test {
    Scene scene;
    std::unique_ptr<Services> host;
    std::unique_ptr<PanelService> panels;
    ModuleSide module;

    void SetUp() override {
        host = std::make_unique<Services>(scene);
        host->setEchoMessages(false);
        panels = std::make_unique<PanelService>(*host);
        gModule = &module;
        module.funcs = static_cast<const LWXPanelFuncs*>(Services::globalFunc()(LWXPANELFUNCS_GLOBAL, GFUSE_TRANSIENT));
        ASSERT_NE(module.funcs, nullptr);
        auto* vparm = static_cast<const LWVParmFuncs*>(Services::globalFunc()(LWVPARMFUNCS_GLOBAL, GFUSE_TRANSIENT));
        ASSERT_NE(vparm, nullptr);
        module.spanB = vparm->create(LWVP_FLOAT, LWVPDT_NOTXTR);
        double thirty = 30.0;
        vparm->setVal(module.spanB, 0.0, &thirty);
        build();
    }
    void TearDown() override {
        panels.reset();
        gModule = nullptr;
    }

    // The panel built the way a module builds it; the tables are temporaries, which the host
    // must have copied.
    void build() {
        std::vector<LWXPanelControl> controls{
            {kOn, "Active", "iBoolean"},     {kCount, "Count", "integer"},    {kSpanA, "Life Span", "float"},
            {kSpanB, "Life Span", "float-env"}, {kMode, "Mode", "iPopChoice"}, {kTarget, "Target", "iPopChoice"},
            {kTint, "Tint", "color"},        {kAmount, "Amount", "percent"},  {kLevel, "Level", "iSlider"},
            {kGo, "Go", "vButton"},          {kPreview, "", "dThumbnail"},    {0, nullptr, nullptr}};
        module.panel = module.funcs->create(LWXP_VIEW, controls.data());
        ASSERT_NE(module.panel, nullptr);
        controls.assign(controls.size(), {0xdead, "garbage", "garbage"});
        std::vector<LWXPanelDataDesc> data{
            {kOn, "Active", "integer"},  {kCount, "Count", "integer"}, {kSpanA, "Life Span", "float"},
            {kSpanB, "Life Span", "float-env"}, {kMode, "Mode", "integer"}, {kTarget, "Target", "integer"},
            {kTint, "Tint", "color"},    {kAmount, "Amount", "float"}, {kLevel, "Level", "integer"},
            {kGo, "Go", "vButton"},      {kPreview, "", "dThumbnail"}, {0, nullptr, nullptr}};
        std::vector<LWXPanelHint> hints(16);
        int n = 0;
        hints[n].kind = LWXPH_TITLE, hints[n++].text = "Test Panel";
        hints[n].kind = LWXPH_CHANGE_NOTIFY, hints[n++].changeNotify = changed;
        hints[n].kind = LWXPH_GROUP, hints[n].id = kAlpha, hints[n].text = "Alpha", hints[n++].ids = kAlphaIds;
        hints[n].kind = LWXPH_GROUP, hints[n].id = kBeta, hints[n].text = "Beta", hints[n++].ids = kBetaIds;
        hints[n].kind = LWXPH_TABS, hints[n].id = kTabs, hints[n++].ids = kTabIds;
        hints[n].kind = LWXPH_ENABLE, hints[n].id = kOn, hints[n].text = "Switched off", hints[n++].ids = kCountOnly;
        hints[n].kind = LWXPH_POP_STRINGS, hints[n].id = kMode, hints[n++].strings = kModes;
        hints[n].kind = LWXPH_POP_FUNCS, hints[n].id = kTarget, hints[n].popCount = targetCount, hints[n++].popName = targetName;
        hints[n].kind = LWXPH_BUTTON, hints[n].id = kGo, hints[n++].buttonClick = clicked;
        hints[n].kind = LWXPH_DRAW, hints[n].id = kPreview, hints[n++].draw = drawPreview;
        hints[n].kind = LWXPH_MOUSE, hints[n].id = kPreview, hints[n++].mouse = mouse;
        hints[n].kind = LWXPH_REDRAW, hints[n].id = kPreview, hints[n++].ids = kRedrawOn;
        hints[n].kind = LWXPH_RANGE, hints[n].id = kLevel, hints[n].min = 0, hints[n].max = 100, hints[n++].step = 1;
        hints[n].kind = LWXPH_LAYOUT_MARK, hints[n++].id = kSpanA;
        hints[n].kind = LWXPH_DESTROY_NOTIFY, hints[n++].destroyNotify = destroyed;
        hints[n].kind = LWXPH_END;
        module.funcs->hint(module.panel, hints.data());
        module.funcs->setData(module.panel, 0, &module);
        module.funcs->describe(module.panel, data.data(), getValue, setValue);
        module.funcs->viewInst(module.panel, &module);
    }

    Panel& panel() {
        Panel* p = panels->panel(module.panel);
        EXPECT_NE(p, nullptr);
        return *p;
    }
    int count(const std::string& what) const {
        int n = 0;
        for (const auto& e : module.events) n += e.what == what ? 1 : 0;
        return n;
    }
};

TEST_F(PanelFixture, PanelIsListedWithItsTitleInstanceAndUserData) {
    ASSERT_EQ(panels->panels().size(), 1u);
    EXPECT_EQ(panels->panelTitled("Test Panel"), &panel());
    EXPECT_EQ(panel().instance(), &module);
    EXPECT_EQ(module.funcs->getData(module.panel, 0), &module);
    EXPECT_EQ(module.funcs->getData(module.panel, kCount), nullptr);  // never set
    // The control table was copied: the garbage written over it afterwards is not seen.
    EXPECT_EQ(panel().controls().size(), 11u);
    EXPECT_EQ(panel().control(kOn)->label, "Active");
}

TEST_F(PanelFixture, RepeatedLabelIsFoundThroughItsGroup) {
    EXPECT_EQ(panel().find("Alpha/Life Span"), kSpanA);
    EXPECT_EQ(panel().find("Beta/Life Span"), kSpanB);
    EXPECT_EQ(panel().find("Count"), kCount);
    EXPECT_EQ(panel().find("#0x900b"), kPreview);  // the preview has no label
    EXPECT_EQ(panel().pathOf(kSpanB), "Beta/Life Span");
    EXPECT_EQ(panel().pathOf(kCount), "Count");
    try {
        panel().find("Life Span");
        FAIL() << "an ambiguous label was accepted";
    } catch (const PanelError& e) {
        EXPECT_NE(std::string(e.what()).find("Alpha/Life Span, Beta/Life Span"), std::string::npos) << e.what();
    }
    EXPECT_THROW(panel().find("Gamma/Life Span"), PanelError);
    EXPECT_THROW(panel().find("Nothing"), PanelError);
}

// Typed texts reach the module's set in the get form and read back through get.
struct TypedCase {
    const char* label;
    const char* text;
    const char* shown;  // what the panel shows after the set
};

TEST_F(PanelFixture, TypedValuesRoundTripThroughSetAndGet) {
    const TypedCase cases[] = {
        {"Count", "12", "12"},
        {"Alpha/Life Span", "7.5", "7.5"},
        {"Amount", "50%", "50%"},         // a percent typed with its sign is the fraction 0.5
        {"Amount", "0.125", "12.5%"},     // a plain number is the fraction itself
        {"Tint", "0.1, 0.2 0.3", "0.1 0.2 0.3"},
        {"Mode", "linear", "linear"},     // by entry name
        {"Mode", "1", "hard"},            // by index
        {"Target", "Ball", "Ball"},       // entries from the count / name functions
        {"Level", "250", "100"},          // a slider stops at its range
        {"Active", "off", "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " = " + c.text);
        module.events.clear();
        panel().set(c.label, c.text);
        EXPECT_EQ(panel().valueText(panel().find(c.label)), c.shown);
        ASSERT_EQ(count("set"), 1);
        ASSERT_EQ(module.events.back().what, "change");  // the notification follows the set
        EXPECT_EQ(module.events.back().cid, panel().find(c.label));
        EXPECT_EQ(module.events.back().vid, panel().find(c.label));
        EXPECT_EQ(module.events.back().a, LWXPEVENT_VALUE);
    }
    EXPECT_EQ(module.count, 0);  // switching Active off cleared it
    EXPECT_DOUBLE_EQ(module.spanA, 7.5);
    EXPECT_DOUBLE_EQ(module.amount, 0.125);
    EXPECT_DOUBLE_EQ(module.tint[2], 0.3);
    EXPECT_EQ(module.mode, 1);
    EXPECT_EQ(module.target, 2);
    EXPECT_EQ(module.level, 100);
    EXPECT_EQ(panel().read("Count").integer, 0);
}

TEST_F(PanelFixture, TextsThatDoNotFitAreRefusedBeforeTheModuleSeesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"Count", "12.5"}, {"Count", "twelve"}, {"Amount", "1 2"}, {"Tint", "0.5"},
        {"Mode", "bogus"}, {"Mode", "3"},       {"Target", "-1"},  {"Active", "maybe"},
        {"Beta/Life Span", "nan"},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(std::string(label) + " = " + text);
        EXPECT_THROW(panel().set(label, text), PanelError);
    }
    EXPECT_TRUE(module.events.empty());
    EXPECT_THROW(panel().set("Go", "1"), PanelError);  // a button holds no value
}

TEST_F(PanelFixture, SetThatChangesNothingDeliversNoNotification) {
    EXPECT_EQ(panel().set("Count", "-4"), LWXPRC_NONE);
    EXPECT_EQ(count("set"), 1);
    EXPECT_EQ(count("change"), 0);
    EXPECT_EQ(module.count, 3);
}

TEST_F(PanelFixture, FullRefreshRereadsEveryValueAndDefaultOnlyTheEditedOne) {
    panel().set("Mode", "hard");  // DFLT, with a side effect on Count the panel is not told of
    EXPECT_EQ(module.count, 103);
    EXPECT_EQ(panel().shown(kCount).integer, 3);   // still the old reading
    EXPECT_EQ(panel().read(kCount).integer, 103);  // get answers the new value
    panel().set("Active", "off");  // FULL: everything read again
    EXPECT_EQ(panel().shown(kCount).integer, 0);
    EXPECT_EQ(panel().refreshCount(), 1);
}

TEST_F(PanelFixture, EnvelopeIsEditedByTheHostAtTheCurrentTime) {
    scene.setFrame(15);
    EXPECT_EQ(panel().valueText(kSpanB), "30");
    EXPECT_EQ(panel().set("Beta/Life Span", "12.3"), LWXPRC_DFLT);
    EXPECT_EQ(count("set"), 0);  // the host edits the envelope itself
    ASSERT_EQ(count("change"), 1);
    EXPECT_EQ(module.events.back().cid, kSpanB);
    double v = 0.0;
    host->envelope(module.spanB)->value(scene.time(), &v);
    EXPECT_DOUBLE_EQ(v, 12.3);
    EXPECT_EQ(panel().valueText(kSpanB), "12.3");
}

TEST_F(PanelFixture, EnableHintDisablesItsControlsWithTheHintsText) {
    EXPECT_TRUE(panel().enableState("Count").enabled);
    panel().set("Active", "off");
    EnableState state = panel().enableState("Count");
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.reason, "Switched off");
    EXPECT_TRUE(panel().enableState("Mode").enabled);  // not listed by the hint
    try {
        panel().set("Count", "5");
        FAIL() << "a disabled control took a value";
    } catch (const PanelError& e) {
        EXPECT_NE(std::string(e.what()).find("Switched off"), std::string::npos);
    }
    EXPECT_NE(panel().print().find("Count: 0  (disabled: Switched off)"), std::string::npos) << panel().print();
    panel().enforceEnableRules = false;  // as scene loading does
    panel().set("Count", "5");
    EXPECT_EQ(module.count, 5);
    module.on = 1;  // changed elsewhere: the state follows get, not a cached reading
    EXPECT_TRUE(panel().enableState("Count").enabled);
}

TEST_F(PanelFixture, PopupEntriesComeFromStringsOrFunctions) {
    EXPECT_EQ(panel().popupEntries("Mode"), (std::vector<std::string>{"soft", "hard", "linear"}));
    EXPECT_EQ(panel().popupEntries("Target"), (std::vector<std::string>{"(none)", "Box", "Ball"}));
    module.targets.push_back("Cone");  // the functions are asked every time
    EXPECT_EQ(panel().popupEntries("Target").size(), 4u);
    EXPECT_TRUE(panel().popupEntries("Count").empty());
}

TEST_F(PanelFixture, ButtonPressCallsItsActionThenTheHitNotification) {
    panel().press("Go");
    ASSERT_EQ(module.events.size(), 2u);
    EXPECT_EQ(module.events[0].what, "click");
    EXPECT_EQ(module.events[0].cid, kGo);
    EXPECT_EQ(module.events[1].what, "change");
    EXPECT_EQ(module.events[1].cid, kGo);
    EXPECT_EQ(module.events[1].a, LWXPEVENT_HIT);
    EXPECT_THROW(panel().press("Count"), PanelError);
}

TEST_F(PanelFixture, TabChoiceDeliversTheTabGroupsChange) {
    panel().chooseTab("Alpha");
    ASSERT_EQ(count("change"), 1);
    EXPECT_EQ(module.events.back().cid, kTabs);
    EXPECT_THROW(panel().chooseTab("Gamma"), PanelError);
}

TEST_F(PanelFixture, PreviewIsDrawnByTheModuleIntoABufferOfItsSize) {
    panel().setPreviewSize(kPreview, 40, 20);
    const RgbImage& image = panel().drawPreview(kPreview);
    ASSERT_EQ(count("draw"), 1);
    EXPECT_EQ(module.events.back().a, 40);
    EXPECT_EQ(module.events.back().b, 20);
    ASSERT_EQ(image.width(), 40);
    ASSERT_EQ(image.height(), 20);
    // Tint (1, 0.5, 0) in column 20: (255, 127, 0); the rest keeps the panel's grey.
    EXPECT_EQ(image.at(20, 7), (Rgb{255, 127, 0}));
    EXPECT_EQ(image.at(0, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(image.at(19, 7), (Rgb{96, 96, 96}));
    EXPECT_EQ(image.at(39, 19), (Rgb{96, 96, 96}));

    std::string path = (std::filesystem::temp_directory_path() / "veltra_panel_preview_test.png").string();
    panel().writePreviewPng(kPreview, path);
    RgbImage back;
    ASSERT_EQ(readPng(path, back), "");
    EXPECT_EQ(back.width(), 40);
    EXPECT_EQ(back.bytes(), panel().preview(kPreview)->image.bytes());
    std::filesystem::remove(path);
}

TEST_F(PanelFixture, ClickIsDeliveredAtItsPixelEvenBeforeAnyDrawing) {
    panel().click("#0x900b", 0, 0);  // nothing drawn yet: the host still knows the area's size
    panel().drawPreview(kPreview);
    panel().click(kPreview, 150, 59);
    std::vector<Event> mice;
    for (const auto& e : module.events)
        if (e.what == "mouse") mice.push_back(e);
    ASSERT_EQ(mice.size(), 2u);
    EXPECT_EQ(mice[1].cid, kPreview);
    EXPECT_EQ(mice[1].a, 150);
    EXPECT_EQ(mice[1].b, 59);
    EXPECT_THROW(panel().click(kPreview, 200, 10), PanelError);  // default area is 200 x 60
    EXPECT_THROW(panel().click(kPreview, 5, -1), PanelError);
    EXPECT_THROW(panel().click("Count", 1, 1), PanelError);
}

TEST_F(PanelFixture, OpenPanelRedrawsPreviewOnTheValuesItFollows) {
    EXPECT_EQ(module.funcs->open(module.panel), 1);
    EXPECT_EQ(count("draw"), 1);  // opening draws the preview
    panel().set("Count", "4");
    EXPECT_EQ(count("draw"), 1);  // not a value the preview follows
    panel().set("Mode", "soft");
    EXPECT_EQ(count("draw"), 2);
    module.funcs->viewRefresh(module.panel);
    EXPECT_EQ(count("draw"), 3);
}

// A refresh asked for inside a callback is not a drawing inside that callback: the preview is
// drawn again once the click has returned.
TEST_F(PanelFixture, RefreshAskedForDuringAClickRedrawsAfterIt) {
    panel().open();
    module.refreshOnClick = true;
    module.events.clear();
    panel().click(kPreview, 10, 30);
    ASSERT_EQ(module.events.size(), 3u);
    EXPECT_EQ(module.events[0].what, "mouse");
    EXPECT_EQ(module.events[1].what, "mouse done");
    EXPECT_EQ(module.events[2].what, "draw");
    EXPECT_EQ(panel().refreshCount(), 1);
}

TEST_F(PanelFixture, FormSetShowsAValueWithoutCallingSet) {
    int shownCount = 42;
    module.funcs->formSet(module.panel, kCount, &shownCount);
    EXPECT_EQ(panel().shown(kCount).integer, 42);
    EXPECT_EQ(module.count, 3);
    EXPECT_EQ(count("set"), 0);
    module.funcs->viewRefresh(module.panel);  // the next reading replaces it
    EXPECT_EQ(panel().shown(kCount).integer, 3);
}

TEST_F(PanelFixture, PrintShowsTitleTabsGroupsValuesAndMarks) {
    std::string text = panel().print();
    EXPECT_EQ(text.find("Panel \"Test Panel\""), 0u) << text;
    EXPECT_NE(text.find("  Active: on\n  Count: 3\n"), std::string::npos) << text;  // ungrouped first
    EXPECT_NE(text.find("Tabs: Beta | Alpha"), std::string::npos) << text;
    EXPECT_LT(text.find("[Beta]"), text.find("[Alpha]"));
    EXPECT_NE(text.find("    Life Span: 20\n    ----\n    Mode: soft\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Tint: 1 0.5 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Amount: 25%\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Target: (none)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Go [button]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#0x900b [preview 200x60]"), std::string::npos) << text;
}

TEST_F(PanelFixture, DestroyDeliversTheDestroyNotificationOnce) {
    module.funcs->destroy(module.panel);
    EXPECT_EQ(count("destroy"), 1);
    EXPECT_TRUE(panels->panels().empty());
    module.funcs->destroy(module.panel);  // a stale handle is ignored
    module.funcs->viewRefresh(module.panel);
    EXPECT_EQ(module.funcs->getData(module.panel, 0), nullptr);
    EXPECT_EQ(count("destroy"), 1);
}

TEST_F(PanelFixture, PanelDestroyedByItsOwnButtonIsReleasedAfterTheAction) {
    module.destroyOnClick = true;
    panel().press("Go");
    EXPECT_EQ(count("destroy"), 1);
    EXPECT_EQ(count("change"), 0);  // no notification to a panel that is gone
    EXPECT_TRUE(panels->panels().empty());
}

TEST_F(PanelFixture, HostClosingEveryPanelNotifiesEach) {
    build();  // a second panel on the same instance
    EXPECT_EQ(panels->panels().size(), 2u);
    panels->destroyAll();
    EXPECT_EQ(count("destroy"), 2);
}

TEST(PanelCreation, RefusesWhatCannotBeBuilt) {
    Scene scene;
    Services host(scene);
    PanelService panels(host);
    const LWXPanelFuncs* funcs = panels.table();
    const LWXPanelControl repeated[] = {{1, "A", "integer"}, {1, "B", "integer"}, {0, nullptr, nullptr}};
    const LWXPanelControl fine[] = {{1, "A", "integer"}, {0, nullptr, nullptr}};
    EXPECT_EQ(funcs->create(LWXP_VIEW, repeated), nullptr);  // one id, two controls
    EXPECT_EQ(funcs->create(LWXP_VIEW, nullptr), nullptr);
    EXPECT_EQ(funcs->create(LWXP_VIEW + 1, fine), nullptr);   // only view panels
    EXPECT_NE(funcs->create(LWXP_VIEW, fine), nullptr);
    EXPECT_EQ(panels.panels().size(), 1u);
    EXPECT_EQ(Services::globalFunc()(LWXPANELFUNCS_GLOBAL, GFUSE_TRANSIENT), funcs);
}

}  // namespace
}  // namespace veltra::host
