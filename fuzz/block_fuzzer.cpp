// Fuzzes one server's scene-block loader (VELTRA_FUZZ_CLASS / VELTRA_FUZZ_SERVER) through the
// stand-in host's memory load states. The first byte picks the encoding (even: binary, odd:
// text); the rest is the block. After the load the instance must still save its block and
// take a new time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "host/services/states.h"
#include "texture/opacity_texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int mode = (data[0] & 1) ? LWIO_ASCII : LWIO_BINARY;
    const veltra::fuzz::InputHost input;
    veltra::fuzz::FuzzHost& fuzz = *input;
    const veltra::fuzz::ScopedServer attached(fuzz, VELTRA_FUZZ_CLASS, VELTRA_FUZZ_SERVER);
    if (!attached.ok()) {
        // A texture needs render services a stand-in host may not offer yet: its loader is
        // then fed directly.
        if (std::string(VELTRA_FUZZ_SERVER) != "VeltraOpacity") std::abort();
        veltra::host::MemoryLoadState direct(std::vector<std::uint8_t>(data + 1, data + size), mode);
        veltra::OpacityTexture texture;
        veltra::loadOpacityTexture(texture, *direct.state());
        veltra::host::MemorySaveState save(mode);
        veltra::saveOpacityTexture(texture, *save.state());
        return 0;
    }
    veltra::host::AttachedServer& server = attached.server();
    {
        veltra::host::MemoryLoadState load(std::vector<std::uint8_t>(data + 1, data + size), mode);
        server.handler->inst.load(server.instance, load.state());
    }
    std::string block;
    fuzz.driver->saveBlock(server, block, nullptr);
    fuzz.driver->goToFrame(1);
    return 0;
}
