// The wedge's --vary texts: the values a text gives, the faults it is refused with, where a
// setting lands in a scene, and the order of the combinations.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/wedge/vary.h"

namespace veltra::tools {
namespace {

using nlohmann::json;

struct ValuesCase {
    const char* name;
    const char* text;
    json values;         // expected values (an array), when accepted
    const char* fault;   // a part of the fault, when refused
};

void PrintTo(const ValuesCase& c, std::ostream* os) { *os << c.name; }

class VaryValues : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(VaryValues, GivesTheValuesOrTheFault) {
    const ValuesCase& c = GetParam();
    Vary v;
    const std::string fault = parseVary(std::string("Burner/Heat Power=") + c.text, v);
    if (c.fault) {
        EXPECT_NE(fault.find(c.fault), std::string::npos) << "fault: " << fault;
        return;
    }
    ASSERT_EQ(fault, "");
    EXPECT_EQ(v.setting, "Burner/Heat Power");
    EXPECT_EQ(json(v.values), c.values);
    // Whole numbers stay whole, decimals stay decimals: the scene file says 1, not 1.0.
    for (std::size_t i = 0; i < v.values.size(); ++i) EXPECT_EQ(v.values[i].type(), c.values[i].type()) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VaryValues,
    ::testing::Values(
        ValuesCase{"Range", "1:8", json{1, 2, 3, 4, 5, 6, 7, 8}, nullptr},
        ValuesCase{"RangeOfOne", "4:4", json{4}, nullptr},
        ValuesCase{"NegativeRange", "-2:1", json{-2, -1, 0, 1}, nullptr},
        // The step need not land on B: the values stop before passing it.
        ValuesCase{"Stepped", "0:10:4", json{0, 4, 8}, nullptr},
        ValuesCase{"SteppedOntoTheEnd", "1:7:3", json{1, 4, 7}, nullptr},
        ValuesCase{"SpacesAround", " 1 : 3 ", json{1, 2, 3}, nullptr},
        ValuesCase{"Decimals", "0.5,1.0", json{0.5, 1.0}, nullptr},
        ValuesCase{"MixedList", "2, 0.25 ,1e-3", json{2, 0.25, 0.001}, nullptr},
        ValuesCase{"Switches", "true,false", json{true, false}, nullptr},
        ValuesCase{"Texts", "soft,hard,linear", json{"soft", "hard", "linear"}, nullptr},
        ValuesCase{"Percent", "50%,75%", json{"50%", "75%"}, nullptr},
        ValuesCase{"OneValue", "0.3", json{0.3}, nullptr},
        ValuesCase{"JsonVectors", "[[0.5,0,0],[1,0,0]]", json{json{0.5, 0, 0}, json{1, 0, 0}}, nullptr},
        ValuesCase{"Empty", "", json(), "no values"},
        ValuesCase{"Backwards", "8:1", json(), "holds no value"},
        ValuesCase{"ZeroStep", "1:8:0", json(), "step must be above 0"},
        ValuesCase{"NegativeStep", "8:1:-1", json(), "step must be above 0"},
        ValuesCase{"DecimalRange", "0.5:1.5", json(), "a range takes whole numbers"},
        ValuesCase{"NotARange", "1:x", json(), "not a range"},
        ValuesCase{"ThreeColons", "1:2:3:4", json(), "not a range"},
        ValuesCase{"EmptyItem", "1,,2", json(), "empty value"},
        ValuesCase{"TrailingComma", "1,2,", json(), "empty value"},
        ValuesCase{"EmptyJsonList", "[]", json(), "holds no value"},
        ValuesCase{"BadJson", "[1,2", json(), "not a JSON list"},
        // A range is counted before its values are made.
        ValuesCase{"HugeRange", "1:9000000000000", json(), "more than a wedge makes"}),
    [](const ::testing::TestParamInfo<ValuesCase>& info) { return std::string(info.param.name); });

TEST(VarySetting, IsRefusedWithoutTheObjectOrTheEquals) {
    Vary v;
    EXPECT_NE(parseVary("Burner/Heat Power", v).find("is not SETTING=VALUES"), std::string::npos);
    EXPECT_NE(parseVary("=1:2", v).find("names no setting"), std::string::npos);
    EXPECT_NE(parseVary("Heat Power=1:2", v).find("names no object"), std::string::npos);
    // The last '=' parts the setting from its values: an object's name may hold one.
    ASSERT_EQ(parseVary("Pot=1/Birth Rate=3", v), "");
    EXPECT_EQ(v.setting, "Pot=1/Birth Rate");
    EXPECT_EQ(json(v.values), json{3});
}

const json& scene() {
    static const json s = json::parse(R"({
      "version": 1,
      "objects": [
        {"name": "Burner", "servers": [{"server": "VeltraGenerator", "settings": {"Birth Rate": 20}}]},
        {"name": "Burner/Left", "servers": [{"server": "VeltraGenerator"}]},
        {"name": "Lid", "servers": [{"server": "VeltraGenerator", "settings": {"Birth Rate": 5}},
                                    {"server": "VeltraCollision", "settings": {"Collision bounce": 0.5}}]},
        {"name": "Pot", "servers": [{"server": "VeltraGenerator"}, {"name": "VeltraCollision"}]},
        {"name": "Marker"}
      ]})");
    return s;
}

struct PlaceCase {
    const char* setting;
    const char* place;  // expected, when found
    const char* label;
    const char* fault;  // a part of the fault, when refused
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.setting; }

class SettingPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SettingPlaces, LandOnTheServerTheyName) {
    const PlaceCase& c = GetParam();
    SettingPlace p;
    const std::string fault = locateSetting(scene(), c.setting, p);
    if (c.fault) {
        EXPECT_NE(fault.find(c.fault), std::string::npos) << "fault: " << fault;
        return;
    }
    ASSERT_EQ(fault, "");
    EXPECT_EQ(p.place, c.place);
    EXPECT_EQ(p.label, c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SettingPlaces,
    ::testing::Values(
        PlaceCase{"Burner/Heat Power", R"(objects[0].servers[0].settings["Heat Power"])", "Heat Power", nullptr},
        // A group's label keeps its group.
        PlaceCase{"Burner/Particle/Life Span", R"(objects[0].servers[0].settings["Particle/Life Span"])",
                  "Particle/Life Span", nullptr},
        // The longest object name wins: "Burner/Left" is an object of its own.
        PlaceCase{"Burner/Left/Birth Rate", R"(objects[1].servers[0].settings["Birth Rate"])", "Birth Rate", nullptr},
        PlaceCase{"Lid/VeltraCollision/Collision slide", R"(objects[2].servers[1].settings["Collision slide"])",
                  "Collision slide", nullptr},
        PlaceCase{"Lid/VeltraGenerator/Heat Power", R"(objects[2].servers[0].settings["Heat Power"])", "Heat Power",
                  nullptr},
        // Without the server's name, the one server whose settings already give the label.
        PlaceCase{"Lid/Collision bounce", R"(objects[2].servers[1].settings["Collision bounce"])", "Collision bounce",
                  nullptr},
        PlaceCase{"Pot/VeltraCollision/Kill Particles", R"(objects[3].servers[1].settings["Kill Particles"])",
                  "Kill Particles", nullptr},
        PlaceCase{"Lid/Heat Power", nullptr, nullptr, "carries several servers"},
        PlaceCase{"Burnr/Heat Power", nullptr, nullptr, "no object \"Burnr\" (its objects: Burner, Burner/Left, Lid"},
        PlaceCase{"Marker/Heat Power", nullptr, nullptr, "carries no server"},
        PlaceCase{"Lid/VeltraCollision/", nullptr, nullptr, "names no label"}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return "Case" + std::to_string(info.index); });

TEST(VaryCombine, TheFirstSettingChangesSlowest) {
    std::vector<Vary> varies = {{"A/x", {1, 2}}, {"A/y", {"p", "q", "r"}}};
    std::vector<std::vector<json>> out;
    ASSERT_EQ(combine(varies, out), "");
    const std::vector<std::vector<json>> expected = {{1, "p"}, {1, "q"}, {1, "r"}, {2, "p"}, {2, "q"}, {2, "r"}};
    EXPECT_EQ(out, expected);
}

TEST(VaryCombine, RefusesMoreThanAWedgeMakes) {
    std::vector<Vary> varies = {{"A/x", std::vector<json>(200, 1)}, {"A/y", std::vector<json>(200, 2)}};
    std::vector<std::vector<json>> out;
    EXPECT_NE(combine(varies, out).find("40000 combinations"), std::string::npos);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace veltra::tools
