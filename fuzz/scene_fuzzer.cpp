// Fuzzes the scene-file loader: the input is a scene file's text. A scene that loads is handed
// to the module as a saved scene is (every listed server attached, its block loaded) and shown
// at its frame. Faults must come as SceneFileError with a message; nothing else may escape.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_host.h"
#include "host/scene/scene_file.h"
#include "host/scene/scene_save.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    veltra::host::LoadedScene loaded;
    try {
        loaded = veltra::host::loadSceneText(text, "fuzz.json", veltra::fuzz::scratch());
    } catch (const veltra::host::SceneFileError& e) {
        if (std::string_view(e.what()).find("fuzz.json") == std::string_view::npos) __builtin_trap();  // unnamed fault
        return 0;
    }
    const veltra::fuzz::InputHost input;
    veltra::fuzz::FuzzHost& fuzz = *input;
    fuzz.standin->services.setScene(*loaded.scene);
    {
        veltra::host::Driver driver(*fuzz.module, fuzz.standin->services);
        veltra::host::restoreServers(loaded, driver);
        driver.goToFrame(loaded.scene->frame());
    }
    fuzz.standin->services.setScene(fuzz.scene);
    return 0;
}
