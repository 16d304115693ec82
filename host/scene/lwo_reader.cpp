#include "host/scene/lwo_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/scene/scene_file.h"

namespace veltra::host {
namespace {

// Reads big-endian values from a byte range and moves forward as it goes. It keeps references to
// the bytes and the name, so both must outlive it.
class Cursor {
public:
    Cursor(const std::vector<std::uint8_t>& b, std::size_t begin, std::size_t end, const std::string& name)
        : b_(b), pos_(begin), end_(end), name_(name) {}
    bool done() const { return pos_ >= end_; }
    std::size_t pos() const { return pos_; }
    [[noreturn]] void fail(const std::string& what) const {
        throw SceneFileError("mesh file \"" + name_ + "\": " + what + " at byte " + std::to_string(pos_));
    }
    void need(std::size_t n) const {
        // The second test matters because skipping a pad byte can leave pos_ one past end_, where
        // the unsigned subtraction wraps to a huge number.
        if (end_ - pos_ < n || pos_ > end_) fail("data cut short");
    }
    std::uint16_t u2() {
        need(2);
        const std::uint16_t v = static_cast<std::uint16_t>((b_[pos_] << 8) | b_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::uint32_t u4() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | b_[pos_ + i];
        pos_ += 4;
        return v;
    }
    float f4() {
        const std::uint32_t u = u4();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    std::string id4() {
        need(4);
        std::string s(reinterpret_cast<const char*>(&b_[pos_]), 4);
        pos_ += 4;
        return s;
    }
    // A zero-terminated name padded to an even length.
    std::string s0() {
        const std::size_t start = pos_;
        std::string s;
        while (pos_ < end_ && b_[pos_] != 0) s += static_cast<char>(b_[pos_++]);
        if (pos_ >= end_) fail("unterminated name");
        ++pos_;
        // The terminating zero counts towards the length: "abc" fills 4 bytes and needs no
        // padding, "ab" fills 3 and skips one more.
        if ((pos_ - start) % 2) ++pos_;
        return s;
    }
    // A point index: two bytes, or four when the first byte is 0xFF.
    std::uint32_t vx() {
        need(1);
        // The marker byte is masked off, so FF 01 02 03 gives 0x010203 = 66051.
        if (b_[pos_] == 0xFF) return u4() & 0x00FFFFFFu;
        return u2();
    }

private:
    const std::vector<std::uint8_t>& b_;
    std::size_t pos_, end_;
    const std::string& name_;
};

bool polygonType(const std::string& id, PolygonType& out) {
    if (id == "FACE") out = PolygonType::Face;
    else if (id == "PTCH" || id == "SUBD") out = PolygonType::Patch;
    else if (id == "CURV") out = PolygonType::Curve;
    else if (id == "BONE") out = PolygonType::Bone;
    else if (id == "MBAL") out = PolygonType::Metaball;
    else return false;
    return true;
}

}  // namespace

Mesh readLwo(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    Cursor head(bytes, 0, bytes.size(), name);
    if (head.id4() != "FORM") head.fail("not an IFF file");
    const std::uint32_t formSize = head.u4();
    const std::string kind = head.id4();
    if (kind == "LWOB") head.fail("the old LWOB format is not read (save it as LWO2)");
    if (kind != "LWO2") head.fail("not a LightWave object");
    // A file shorter than its header says was cut short; read on, it would load without the
    // chunks it lost (a cut at a chunk boundary leaves nothing else to notice).
    if (bytes.size() < 8 + static_cast<std::size_t>(formSize))
        throw SceneFileError("mesh file \"" + name + "\": the file ends at byte " + std::to_string(bytes.size()) +
                             " but its header says it holds " + std::to_string(8 + static_cast<std::size_t>(formSize)) +
                             ": it was cut short");
    const std::size_t end = 8 + static_cast<std::size_t>(formSize);

    Mesh mesh;
    std::size_t layerBase = 0;  // index of the current layer's first point
    std::size_t pos = head.pos();
    while (pos < end) {
        Cursor c(bytes, pos, end, name);
        const std::string tag = c.id4();
        const std::uint32_t size = c.u4();
        const std::size_t dataStart = c.pos();
        c.need(size);
        Cursor d(bytes, dataStart, dataStart + size, name);
        if (tag == "LAYR") {
            layerBase = mesh.points.size();
        } else if (tag == "PNTS") {
            if (size % 12) d.fail("point list of odd size");
            while (!d.done()) {
                const float x = d.f4(), y = d.f4(), z = d.f4();
                mesh.points.push_back({x, y, z});
            }
            for (WeightMap& w : mesh.weightMaps) w.values.resize(mesh.points.size());
        } else if (tag == "POLS") {
            PolygonType type = PolygonType::Face;
            const bool known = polygonType(d.id4(), type);
            while (!d.done()) {
                Polygon p;
                p.type = type;
                const int n = d.u2() & 0x03FF;
                for (int i = 0; i < n; ++i) {
                    const std::size_t index = layerBase + d.vx();
                    if (index >= mesh.points.size()) d.fail("polygon point " + std::to_string(index) + " does not exist");
                    p.vertices.push_back(static_cast<int>(index));
                }
                if (known) mesh.polygons.push_back(std::move(p));
            }
        } else if (tag == "VMAP") {
            const std::string type = d.id4();
            const int dimension = d.u2();
            const std::string mapName = d.s0();
            if (type == "WGHT" && dimension >= 1) {
                WeightMap* map = nullptr;
                for (WeightMap& w : mesh.weightMaps)
                    if (w.name == mapName) map = &w;
                if (!map) {
                    mesh.weightMaps.push_back({mapName, {}});
                    map = &mesh.weightMaps.back();
                }
                map->values.resize(mesh.points.size());
                while (!d.done()) {
                    const std::size_t index = layerBase + d.vx();
                    const float w = d.f4();
                    for (int k = 1; k < dimension; ++k) d.f4();
                    if (index >= mesh.points.size()) d.fail("weight of point " + std::to_string(index) + " that does not exist");
                    map->values[index] = w;
                }
            }
        }
        // Every other chunk (surfaces, tags, clips, discontinuous maps) is skipped.
        pos = dataStart + size + (size % 2);
    }
    if (mesh.points.empty()) throw SceneFileError("mesh file \"" + name + "\" holds no points");
    return mesh;
}

Mesh readLwoFile(const std::filesystem::path& file) {
    // Read with the system's calls, so that a file that cannot be read says why.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SceneFileError("cannot open mesh file \"" + file.string() + "\": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int why = errno;
            ::close(fd);
            throw SceneFileError("cannot read mesh file \"" + file.string() + "\": " + std::strerror(why));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return readLwo(bytes, file.string());
}

}  // namespace veltra::host
