#pragma once
// The variations of a wedge: `--vary "Burner/Random Seed=1:8"` names a server setting of the
// scene as scene files do (the object's name, then the panel's own label, the label of a group
// qualified by its group: "Burner/Particle/Life Span") and the values it takes:
//   A:B        every whole number from A to B (A <= B)
//   A:B:STEP   every STEP-th one (STEP > 0), from A up to B
//   x,y,z      a list: numbers, true/false, texts (a popup's entry, "50%")
//   [v, ...]   a JSON list, for values that hold commas (vectors: [[0.5,0,0],[1,0,0]])
// An object that carries several servers takes the server's name between: "Burner/VeltraCollision
// /Collision bounce" (without it the label goes to the one server whose settings already give it).
// Every combination of the values is one variation; the first --vary changes slowest.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra::tools {

struct Vary {
    std::string setting;                  // "Burner/Random Seed", as given (spaces around trimmed)
    std::vector<nlohmann::json> values;   // in the order given
};

// The most variations one wedge makes.
inline constexpr std::size_t kMostVariations = 10000;

// "SETTING=VALUES" (the last '=' parts them: values never hold one). Answers an empty text or
// the fault.
std::string parseVary(const std::string& text, Vary& out);
// VALUES alone.
std::string parseVaryValues(const std::string& text, std::vector<nlohmann::json>& out);

// Where a setting goes in a scene document.
struct SettingPlace {
    std::size_t object = 0;
    std::size_t server = 0;
    std::string label;
    std::string place;  // objects[0].servers[1].settings["Heat Power"], as the scene's faults name it
};

// Finds the object and server the setting names in the scene (a parsed scene file). Answers an
// empty text or the fault.
std::string locateSetting(const nlohmann::json& scene, const std::string& setting, SettingPlace& out);

// Every combination of the values, the first Vary's changing slowest; empty when one has no value.
// Answers an empty text or the fault (more than kMostVariations).
std::string combine(const std::vector<Vary>& varies, std::vector<std::vector<nlohmann::json>>& out);

// A value as a tile's label and a message show it: 3, 0.5, linear, [0.5, 0, 0].
std::string valueText(const nlohmann::json& value);

}  // namespace veltra::tools
