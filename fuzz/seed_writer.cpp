// Writes the seed corpora under fuzz/corpus/: for each block target the block a fresh instance
// saves, in both encodings; a small .vlp with a gradient and two frames; saved scenes with every
// server; a small LWO2 object. Run it once when a format changes:
//   build-fuzz/fuzz/veltra_fuzz_seeds fuzz/corpus

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "host/scene/scene_save.h"
#include "host/services/states.h"
#include "texture/opacity_texture.h"

namespace {

namespace fs = std::filesystem;
using namespace veltra;

// Creates the target's folders first, since a file stream does not make them, and opens in binary
// mode so that no platform changes line ends in the seed.
void writeFile(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes two seeds for one target, one per encoding. A new host for each pass means the instance
// is saved as created, with nothing carried over from the pass before.
void writeBlocks(const fs::path& root, const char* target, const char* className, const char* server) {
    for (int mode : {LWIO_BINARY, LWIO_ASCII}) {
        fuzz::FuzzHost fuzz;
        host::MemorySaveState save(mode);
        const host::DriverResult r = fuzz.driver->attach(*fuzz.plane, className, server);
        if (r.ok) {
            // Calls the server's own save callback on the instance just attached, so the seed
            // holds what the module writes, caught in memory.
            r.server->handler->inst.save(r.server->instance, save.state());
        } else {
            OpacityTexture texture;  // a stand-in host without render services
            saveOpacityTexture(texture, *save.state());
        }
        // The seed is one byte for the encoding, 1 for text and 0 for binary, followed by the
        // saved block: a block of 10 bytes gives a file of 11.
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(mode == LWIO_ASCII ? 1 : 0)};
        bytes.insert(bytes.end(), save.bytes().begin(), save.bytes().end());
        writeFile(root / target / (mode == LWIO_ASCII ? "default.text" : "default.binary"), bytes);
    }
}

// The values go out one after another without field names, so their order and width are the
// format. Changing a write here shifts the meaning of what follows it.
void writeVlp(const fs::path& root) {
    host::MemorySaveState s(LWIO_BINARY);
    // The helpers take their value by copy so that literals and expressions have an address to
    // hand to the array writers.
    auto i4 = [&](std::int32_t v) { s.writeI4(&v, 1); };
    auto f4 = [&](float v) { s.writeFP(&v, 1); };
    i4(2);  // version
    i4(1);  // with a gradient
    i4(0);  // colour mixing
    i4(2);  // keys
    // Two keys, at the ends of the range: after the name come 0, 1, 0.5, 0 for the first and 1, 0,
    // 0.5, 1 for the second.
    for (float age : {0.0f, 1.0f}) {
        s.writeStr("color_data");
        f4(age);
        f4(1.0f - age);
        f4(0.5f);
        f4(age);
    }
    i4(2);  // frames
    for (std::int32_t frame : {0, 1}) {
        i4(frame);
        // The particle count, which must match the loop below: frame 0 announces and writes one
        // particle, frame 1 two.
        i4(frame + 1);
        for (std::int32_t p = 0; p <= frame; ++p) {
            // The last particle of frame 1, for example, is written as 1, 0.1, 0.2, -0.3, 1, 30,
            // 0.75.
            i4(p);
            f4(0.1f * static_cast<float>(p));
            f4(0.2f * static_cast<float>(frame));
            f4(-0.3f);
            i4(frame);
            i4(30);
            f4(0.75f);
        }
    }
    writeFile(root / "vlp" / "two_frames.vlp", s.bytes());
    // A player block naming that file, relative to the source folder that CI fuzzes from.
    host::MemorySaveState block(LWIO_BINARY);
    block.writeStr("fuzz/corpus/vlp/two_frames.vlp");
    const std::int32_t offsetAndShow[2] = {5, 0};
    block.writeI4(offsetAndShow, 2);
    // The same leading encoding byte as in writeBlocks, here 0 because the block is binary.
    std::vector<std::uint8_t> bytes{0};
    bytes.insert(bytes.end(), block.bytes().begin(), block.bytes().end());
    writeFile(root / "player_block" / "with_file.binary", bytes);
    host::MemorySaveState plain(LWIO_BINARY);
    // Follows the order above: version 2, gradient flag 0, one frame, numbered 5, with no
    // particles. With the flag at 0 the mixing value and the keys are left out altogether.
    const std::int32_t noGradient[] = {2, 0, 1, 5, 0};
    plain.writeI4(noGradient, 5);
    writeFile(root / "vlp" / "no_gradient.vlp", plain.bytes());
}

void writeScenes(const fs::path& root) {
    fuzz::FuzzHost fuzz;
    fuzz.attach(LWCUSTOMOBJ_HCLASS, "VeltraGenerator");
    fuzz.attach(LWCUSTOMOBJ_HCLASS, "VeltraCollision");
    fuzz.attach(LWCUSTOMOBJ_HCLASS, "VeltraVortex");
    fuzz.attach(LWCUSTOMOBJ_HCLASS, "VeltraPlayer");
    fuzz.driver->attach(*fuzz.plane, LWTEXTURE_HCLASS, "VeltraOpacity");  // when the host can
    host::Item& box = fuzz.scene.addItem("Box");
    box.mesh = std::make_unique<host::Mesh>(host::makeBox({1, 1, 1}, 1, 1, 1));
    const nlohmann::json doc = host::sceneDocument(fuzz.scene, *fuzz.driver, {}, nullptr);
    const std::string saved = doc.dump();
    writeFile(root / "scene" / "saved.json", std::vector<std::uint8_t>(saved.begin(), saved.end()));
    const std::string small = R"({"version": 1, "fps": 24, "preview": {"start": 0, "end": 10},
 "objects": [
  {"name": "Disc", "mesh": {"primitive": "disc", "radius": 1, "sides": 6, "center": [0, 1, 0]},
   "motion": {"position": [{"frame": 0, "value": [0, 0, 0]}, {"frame": 10, "value": [1, 0, 0]}]},
   "weightMaps": [{"name": "Heat", "ramp": {"axis": "y", "start": 0, "end": 1}}]},
  {"name": "Tri", "mesh": {"points": [[0, 0, 0], [1, 0, 0], [0, 0, 1]],
   "polygons": [[0, 1, 2], {"type": "curve", "vertices": [0, 1]}]},
   "weightMaps": [{"name": "W", "values": [0.5, null, 1]}]},
  {"name": "Ball", "mesh": {"primitive": "sphere", "radius": 0.5, "sides": 6, "rings": 4}},
  {"name": "Null"}
 ]})";
    writeFile(root / "scene" / "small.json", std::vector<std::uint8_t>(small.begin(), small.end()));
    // The loader's other branches: a box, a rotation in radians, a constant weight map, and a
    // mesh named by a file (not there: the mutations find the folder and special-file cases).
    const std::string shapes = R"({"version": 1, "fps": 25, "frame": 2,
 "objects": [
  {"name": "Crate", "mesh": {"primitive": "box", "size": [2, 1, 0.5], "segments": [2, 1, 1], "center": [0, 0.5, 0]},
   "motion": {"rotation": [{"frame": 0, "radians": [0, 1.5707963267948966, 0]}, {"time": 1, "value": [0, 45, 0]}],
              "scale": [{"frame": 0, "value": [1, 2, 1]}]},
   "weightMaps": [{"name": "Even", "constant": 0.25}]}
 ]})";
    writeFile(root / "scene" / "shapes.json", std::vector<std::uint8_t>(shapes.begin(), shapes.end()));
    // Meshes named by a file that is missing, a folder (the scene's own), a device, and a file
    // the importer cannot read; and a box with too few segment counts.
    const std::pair<const char*, const char*> refused[] = {
        {"mesh_file.json", R"({"file": "missing.lwo"})"},
        {"mesh_folder.json", R"({"file": "."})"},
        {"mesh_device.json", R"({"file": "/dev/null"})"},
        {"mesh_unreadable.json", R"({"file": "/proc/self/stat"})"},
        {"box_segments.json", R"({"primitive": "box", "segments": [1, 1]})"},
    };
    for (const auto& [file, mesh] : refused) {
        const std::string text = std::string(R"({"version": 1, "objects": [{"name": "M", "mesh": )") + mesh + "}]}";
        writeFile(root / "scene" / file, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
}

// Builds an IFF file in memory. The static helpers append big-endian values to a buffer of the
// caller's, chunk() adds such a buffer to the body, and bytes() puts the file header in front.
struct Lwo {
    std::vector<std::uint8_t> body;
    static void u2(std::vector<std::uint8_t>& b, unsigned v) {
        // High byte first: 0x0104 becomes 01 04. Bits above the sixteenth are dropped by the
        // casts.
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    static void u4(std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    static void f4(std::vector<std::uint8_t>& b, float f) {
        std::uint32_t u;
        // Copying the bits avoids reading a float through an integer pointer, which C++ does not
        // define.
        std::memcpy(&u, &f, 4);
        u4(b, u);
    }
    // Copies exactly four characters and no terminator, so the tag must have at least four.
    static void id(std::vector<std::uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }
    void chunk(const char* tag, const std::vector<std::uint8_t>& d) {
        id(body, tag);
        u4(body, static_cast<std::uint32_t>(d.size()));
        body.insert(body.end(), d.begin(), d.end());
        // IFF chunks start at even offsets. The pad byte is not counted in the length: 5 bytes of
        // data are announced as 5 and take 6.
        if (d.size() % 2) body.push_back(0);
    }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        id(out, "FORM");
        // The FORM length covers the LWO2 tag and the body, but not the eight bytes of FORM and
        // the length itself.
        u4(out, static_cast<std::uint32_t>(body.size() + 4));
        id(out, "LWO2");
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

void writeLwo(const fs::path& root) {
    Lwo f;
    std::vector<std::uint8_t> d;
    Lwo::u2(d, 0);
    Lwo::u2(d, 0);
    for (int i = 0; i < 3; ++i) Lwo::f4(d, 0);
    d.push_back(0);
    d.push_back(0);
    f.chunk("LAYR", d);
    d.clear();
    const float pts[][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {5, 5, 5}};
    for (const auto& p : pts)
        for (float c : p) Lwo::f4(d, c);
    f.chunk("PNTS", d);
    d.clear();
    Lwo::id(d, "FACE");
    Lwo::u2(d, 4);
    for (unsigned v : {0u, 1u, 2u, 3u}) Lwo::u2(d, v);
    f.chunk("POLS", d);
    d.clear();
    Lwo::id(d, "CURV");
    Lwo::u2(d, 2);
    Lwo::u2(d, 0);
    Lwo::u2(d, 4);
    f.chunk("POLS", d);
    // One point's weight in the map "Heat".
    auto heat = [&f](unsigned point, float weight) {
        std::vector<std::uint8_t> m;
        Lwo::id(m, "WGHT");
        Lwo::u2(m, 1);
        for (char c : {'H', 'e', 'a', 't', '\0', '\0'}) m.push_back(static_cast<std::uint8_t>(c));
        Lwo::u2(m, point);
        Lwo::f4(m, weight);
        f.chunk("VMAP", m);
    };
    heat(2, 1.0f);
    writeFile(root / "lwo" / "quad.lwo", f.bytes());
    // A second chunk for the same weight map adds to it (a map split over two VMAP chunks).
    heat(3, 0.5f);
    writeFile(root / "lwo" / "split_map.lwo", f.bytes());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    writeBlocks(root, "emitter_block", LWCUSTOMOBJ_HCLASS, "VeltraGenerator");
    writeBlocks(root, "collision_block", LWCUSTOMOBJ_HCLASS, "VeltraCollision");
    writeBlocks(root, "vortex_block", LWCUSTOMOBJ_HCLASS, "VeltraVortex");
    writeBlocks(root, "player_block", LWCUSTOMOBJ_HCLASS, "VeltraPlayer");
    writeBlocks(root, "texture_block", LWTEXTURE_HCLASS, "VeltraOpacity");
    writeVlp(root);
    writeScenes(root);
    writeLwo(root);
    return 0;
}
