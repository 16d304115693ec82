#include "host/exports/point_file.h"

#include <cstdint>
#include <cstring>

#include "host/services/output_file.h"

namespace veltra::host {
namespace {

// Little-endian bytes whatever the machine's order.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putFloat(std::string& out, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}

}  // namespace

std::string writePointFile(const std::filesystem::path& file, const std::vector<HostParticle>& particles,
                           const std::string& comment) {
    std::string text = "ply\nformat binary_little_endian 1.0\n";
    std::string line;
    for (char ch : comment) {
        if (ch == '\n' || ch == '\r') {
            if (!line.empty()) text += "comment " + line + "\n";
            line.clear();
        } else {
            line += ch;
        }
    }
    if (!line.empty()) text += "comment " + line + "\n";
    text += "element vertex " + std::to_string(particles.size()) + "\n";
    for (const char* p : {"float x", "float y", "float z", "uchar red", "uchar green", "uchar blue", "uchar alpha",
                          "int id", "float age", "float life", "float vx", "float vy", "float vz"})
        text += std::string("property ") + p + "\n";
    text += "end_header\n";
    text.reserve(text.size() + particles.size() * 44);
    for (const HostParticle& p : particles) {
        for (float c : p.position) putFloat(text, c);
        for (std::uint8_t c : p.rgba) text.push_back(static_cast<char>(c));
        put32(text, static_cast<std::uint32_t>(p.id));
        putFloat(text, p.age);
        putFloat(text, 1.0f - p.age);
        for (float c : p.velocity) putFloat(text, c);
    }
    return writeWholeFile(file, text);
}

}  // namespace veltra::host
