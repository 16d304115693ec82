#pragma once
// The scene file's text as JSON (scene_text.cpp), for its reader (scene_file.cpp).

#include <string>

#include <nlohmann/json.hpp>

namespace veltra::host::scene_text {

// The document of a scene file's text. Throws SceneFileError, named `name`, with the line and
// column of a text that is not JSON, or the line where arrays and objects nest deeper than
// kDeepestNesting.
nlohmann::json parseSceneJson(const std::string& text, const std::string& name);

// The line of the value at `path` (a path as the reader reports it, "objects[1].mesh.primitive")
// in a JSON text, 0 where the text holds no value there; a key given twice reports the line of
// its last value, the one the parser keeps. Only for text that parsed.
int lineOf(const std::string& text, const std::string& path);

}  // namespace veltra::host::scene_text
