#include "host/exports/viewer_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/services/output_file.h"


// The page's template, generated at build time from viewer/ (empty when Node.js was missing).
namespace veltra::host::viewer_bundle {
extern const char kPage[];
extern const std::size_t kPageSize;
}  // namespace veltra::host::viewer_bundle

namespace veltra::host {
namespace {

using nlohmann::json;

// viewerPage replaces the first occurrence in the template. A template without it, the empty one
// included, counts as a page that was not built in.
constexpr std::string_view kDataMarker = "/*@VELTRA_DATA@*/";

// The length is given explicitly, so the view does not depend on a terminating zero.
std::string_view pageTemplate() { return {viewer_bundle::kPage, viewer_bundle::kPageSize}; }

// Little-endian bytes, the page's binary form whatever the machine.
class Bytes {
public:
    void u8(std::uint8_t v) { data_.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v & 0xff));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) u8(static_cast<std::uint8_t>((v >> shift) & 0xff));
    }
    void f32(float v) {
        std::uint32_t bits = 0;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void reserve(std::size_t n) { data_.reserve(n); }
    std::string base64() const {
        static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // Four digits for every three bytes begun: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
        out.reserve((data_.size() + 2) / 3 * 4);
        std::size_t i = 0;
        // Written as i + 2 < size because size - 2 would wrap round to a huge number when there
        // are fewer than two bytes.
        for (; i + 2 < data_.size(); i += 3) {
            const std::uint32_t n = (std::uint32_t{data_[i]} << 16) | (std::uint32_t{data_[i + 1]} << 8) | data_[i + 2];
            for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(n >> shift) & 63];
        }
        // One or two bytes are left over. One byte gives two digits and "==", two bytes give three
        // digits and "=", with the missing low bits as zeros.
        if (i < data_.size()) {
            const bool two = i + 1 < data_.size();
            const std::uint32_t n = (std::uint32_t{data_[i]} << 16) | (two ? std::uint32_t{data_[i + 1]} << 8 : 0u);
            out += kDigits[(n >> 18) & 63];
            out += kDigits[(n >> 12) & 63];
            out += two ? kDigits[(n >> 6) & 63] : '=';
            out += '=';
        }
        return out;
    }

private:
    std::vector<std::uint8_t> data_;
};

// Only the position is tested, since an infinity or NaN there would spoil the box and the
// quantising.
bool finite(const ViewerParticle& p) {
    return std::isfinite(p.position[0]) && std::isfinite(p.position[1]) && std::isfinite(p.position[2]);
}

// A particle across frames: its system and its id.
std::uint64_t keyOf(const ViewerParticle& p) {
    // The id goes through a 32-bit unsigned type first, or a negative one would spread its sign
    // over the source. Source 2 with id -1 gives 0x00000002FFFFFFFF.
    return (std::uint64_t{p.source} << 32) | static_cast<std::uint32_t>(p.id);
}

// A well-mixed 64-bit hash (splitmix64's finaliser): an even, repeatable choice among ids.
std::uint64_t mix(std::uint64_t x) {
    // Unsigned overflow is meant to wrap here. Each step can be undone, so two different keys
    // never get the same hash.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The particles kept when the frames hold more than `limit` finite positions: whole particles
// in the order of their hash, as many as fit. Empty when all fit.
std::set<std::uint64_t> thinnedKeys(const ViewerContent& content, std::size_t total, std::size_t limit) {
    std::set<std::uint64_t> kept;
    // An empty set also results when even the first particle is over the limit, so the caller must
    // decide by the counts, not by this set, whether thinning took place.
    if (total <= limit) return kept;
    std::map<std::uint64_t, std::size_t> samples;  // particle -> frames it appears in
    for (const ViewerFrame& f : content.frames)
        for (const ViewerParticle& p : f.particles)
            if (finite(p)) ++samples[keyOf(p)];
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // hash, particle
    order.reserve(samples.size());
    for (const auto& [key, count] : samples) order.emplace_back(mix(key), key);
    std::sort(order.begin(), order.end());
    std::size_t used = 0;
    for (const auto& [hash, key] : order) {
        const std::size_t n = samples[key];
        // Stops at the first particle that does not fit instead of looking for a shorter one,
        // which would favour particles with few frames. With a limit of 10 and counts of 4, 5, 3
        // and 1, the first two are kept and 9 positions used.
        if (used + n > limit) break;
        used += n;
        kept.insert(key);
    }
    return kept;
}

// Scene text inside the page's JSON block: every '<', '>' and '&' as a \u escape (valid JSON
// wherever they stand, which is only inside strings), so no text can end the block or open
// markup; bytes that are not UTF-8 become U+FFFD.
std::string pageJson(const json& data) {
    // The replace handler matters: by default dump() throws on text that is not valid UTF-8.
    const std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + 64);
    // Going byte by byte is enough, because the bytes of a multi-byte UTF-8 character are all 0x80
    // or above and cannot equal these three.
    for (char c : text) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

bool viewerPageAvailable() { return !pageTemplate().empty(); }

const char* viewerPageUnavailableReason() {
    return "this veltra-host was built without the viewer page (Node.js and npm were not found when it was "
           "built): install them (Debian: apt-get install nodejs npm) and build again";
}

std::string viewerSourceName(const std::filesystem::path& file) {
    const std::filesystem::path name = file.filename();
    if (name == "scene.json") {
        const std::filesystem::path folder = std::filesystem::absolute(file).parent_path().filename();
        if (!folder.empty()) return (folder / name).string();
    }
    return name.string();
}

ViewerFrame viewerFrame(int frame, const std::vector<ItemParticles>& items, std::vector<std::string>& sources) {
    ViewerFrame out;
    out.frame = frame;
    for (const ItemParticles& item : items) {
        auto at = std::find(sources.begin(), sources.end(), item.item);
        // insert() returns an iterator to the new element, which keeps the subtraction below valid
        // even if the vector was reallocated. With two names known, a new item gets source 2.
        if (at == sources.end()) at = sources.insert(sources.end(), item.item);
        const auto source = static_cast<std::uint16_t>(at - sources.begin());
        for (const HostParticle& h : item.particles) {
            ViewerParticle p;
            p.position = h.position;
            p.rgba = h.rgba;
            p.id = h.id;
            p.source = source;
            out.particles.push_back(p);
        }
    }
    return out;
}

std::vector<ViewerMesh> viewerMeshes(const Scene& scene, const std::vector<int>& frames) {
    // How much the scene's meshes hold, to thin them evenly when they hold more than a page can.
    std::size_t sides = 0, points = 0;
    for (const auto& item : scene.items()) {
        if (!item->mesh) continue;
        points += item->mesh->points.size();
        for (const Polygon& polygon : item->mesh->polygons) sides += polygon.vertices.size();
    }
    const std::size_t polygonStride = std::max<std::size_t>(1, (sides + kViewerMostMeshEdges - 1) / kViewerMostMeshEdges);
    const std::vector<int> at = frames.empty() ? std::vector<int>{scene.frame()} : frames;

    std::vector<ViewerMesh> meshes;
    for (const auto& item : scene.items()) {
        if (!item->mesh || item->mesh->points.empty()) continue;
        ViewerMesh m;
        m.name = item->name;
        m.polygons = item->mesh->polygons.size();
        m.polygonStride = polygonStride;
        m.collision = std::any_of(item->servers.begin(), item->servers.end(),
                                  [](const AttachedServer& s) { return s.name == "VeltraCollision"; });
        if (m.collision) m.color = {255, 0, 0};  // as the module draws collision geometry
        const std::size_t count = item->mesh->points.size();
        auto valid = [&](int i) { return i >= 0 && static_cast<std::size_t>(i) < count; };
        std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
        // The edges the viewport pictures draw: closed outlines of faces and patches, open runs
        // of curves and two-point polygons; of 1 in polygonStride polygons.
        const std::vector<Polygon>& polygons = item->mesh->polygons;
        for (std::size_t p = 0; p < polygons.size(); p += polygonStride) {
            const std::vector<int>& v = polygons[p].vertices;
            if (v.size() == 1) {
                if (valid(v[0])) m.dots.push_back(static_cast<std::uint32_t>(v[0]));
                continue;
            }
            const bool closed = v.size() > 2 && polygons[p].type != PolygonType::Curve;
            const std::size_t sidesOf = v.size() < 2 ? 0 : (closed ? v.size() : v.size() - 1);
            for (std::size_t i = 0; i < sidesOf; ++i) {
                const int a = v[i], b = v[(i + 1) % v.size()];
                if (!valid(a) || !valid(b) || a == b) continue;
                edges.insert(std::minmax(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)));
            }
        }
        if (edges.empty() && m.dots.empty()) continue;
        // A thinned mesh keeps only the points its edges and dots use, numbered afresh.
        std::vector<std::uint32_t> kept;  // old index of each point kept; empty: every point
        if (polygonStride > 1) {
            std::vector<std::uint32_t> renumber(count, UINT32_MAX);
            auto use = [&](std::uint32_t i) {
                if (renumber[i] == UINT32_MAX) {
                    renumber[i] = static_cast<std::uint32_t>(kept.size());
                    kept.push_back(i);
                }
                return renumber[i];
            };
            for (const auto& [a, b] : edges) m.edges.push_back({use(a), use(b)});
            for (std::uint32_t& d : m.dots) d = use(d);
        } else {
            for (const auto& [a, b] : edges) m.edges.push_back({a, b});
        }
        // Poses of 1 in poseStride frames when the points of every pose would pass the limit.
        const std::size_t poses = std::max<std::size_t>(1, kViewerMostMeshPoints / std::max<std::size_t>(1, points));
        m.poseStride = std::max<std::size_t>(1, (at.size() + poses - 1) / poses);
        for (std::size_t f = 0; f < at.size(); ++f) {
            if (f % m.poseStride != 0) {
                m.poseOfFrame.push_back(m.poseOfFrame.back());  // the pose of the frame sampled before it
                continue;
            }
            std::vector<Vec3> pose = item->frozenPoints(scene.timeOfFrame(at[f]));
            if (!kept.empty()) {
                std::vector<Vec3> some;
                some.reserve(kept.size());
                for (std::uint32_t i : kept) some.push_back(pose[i]);
                pose = std::move(some);
            }
            auto same = std::find_if(m.poses.begin(), m.poses.end(), [&](const std::vector<Vec3>& p) {
                return std::equal(p.begin(), p.end(), pose.begin(), pose.end(), [](const Vec3& a, const Vec3& b) {
                    return a.x == b.x && a.y == b.y && a.z == b.z;
                });
            });
            if (same == m.poses.end()) same = m.poses.insert(m.poses.end(), std::move(pose));
            m.poseOfFrame.push_back(static_cast<std::uint32_t>(same - m.poses.begin()));
        }
        if (m.poses.size() == 1) m.poseOfFrame.clear();
        meshes.push_back(std::move(m));
    }
    return meshes;
}

std::string viewerPage(const ViewerContent& content, const ViewerOptions& options, ViewerReport* report) {
    const std::string_view page = pageTemplate();
    const std::size_t marker = page.find(kDataMarker);
    if (marker == std::string_view::npos) throw std::runtime_error(viewerPageUnavailableReason());

    ViewerReport r;
    r.frames = content.frames.size();
    std::array<double, 3> lo{}, hi{};
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    std::size_t finiteCount = 0;
    for (const ViewerFrame& f : content.frames) {
        r.total += f.particles.size();
        for (const ViewerParticle& p : f.particles) {
            if (!finite(p)) {
                ++r.dropped;
                continue;
            }
            ++finiteCount;
        }
    }
    const std::set<std::uint64_t> kept = thinnedKeys(content, finiteCount, options.maxParticles);
    r.thinned = finiteCount > options.maxParticles;
    for (const ViewerMesh& m : content.meshes) r.meshesThinned = r.meshesThinned || m.polygonStride > 1 || m.poseStride > 1;
    auto shown = [&](const ViewerParticle& p) { return finite(p) && (!r.thinned || kept.count(keyOf(p)) > 0); };

    json counts = json::array(), totals = json::array(), frameNumbers = json::array();
    for (const ViewerFrame& f : content.frames) {
        std::size_t n = 0;
        for (const ViewerParticle& p : f.particles) {
            if (!shown(p)) continue;
            ++n;
            for (int axis = 0; axis < 3; ++axis) {
                lo[axis] = std::min(lo[axis], double{p.position[axis]});
                hi[axis] = std::max(hi[axis], double{p.position[axis]});
            }
        }
        frameNumbers.push_back(f.frame);
        counts.push_back(n);
        totals.push_back(f.particles.size());
        r.shown += n;
    }
    if (r.shown == 0) lo.fill(0.0), hi.fill(0.0);

    // 0 stands for the box's low end, 65535 for its high end; a flat axis is all 0.
    Bytes positions, colors;
    positions.reserve(r.shown * 6);
    colors.reserve(r.shown * 4);
    for (const ViewerFrame& f : content.frames) {
        for (const ViewerParticle& p : f.particles) {
            if (!shown(p)) continue;
            for (int axis = 0; axis < 3; ++axis) {
                const double span = hi[axis] - lo[axis];
                const double q = span > 0.0 ? std::round((p.position[axis] - lo[axis]) / span * 65535.0) : 0.0;
                positions.u16(static_cast<std::uint16_t>(std::clamp(q, 0.0, 65535.0)));
            }
            for (std::uint8_t c : p.rgba) colors.u8(c);
        }
    }

    json meshes = json::array();
    for (const ViewerMesh& m : content.meshes) {
        Bytes edges, dots;
        for (const auto& [a, b] : m.edges) edges.u32(a), edges.u32(b);
        for (std::uint32_t d : m.dots) dots.u32(d);
        json poses = json::array();
        for (const std::vector<Vec3>& pose : m.poses) {
            Bytes points;
            for (const Vec3& p : pose) points.f32(static_cast<float>(p.x)), points.f32(static_cast<float>(p.y)), points.f32(static_cast<float>(p.z));
            poses.push_back(points.base64());
        }
        json mesh = {{"name", m.name},
                     {"color", {m.color.r, m.color.g, m.color.b}},
                     {"collision", m.collision},
                     {"edges", edges.base64()},
                     {"dots", dots.base64()},
                     {"poses", std::move(poses)}};
        if (!m.poseOfFrame.empty()) {
            if (m.poseOfFrame.size() != content.frames.size())
                throw std::invalid_argument("the mesh of " + m.name + " is posed for " + std::to_string(m.poseOfFrame.size()) +
                                            " frames, the page has " + std::to_string(content.frames.size()));
            mesh["poseOfFrame"] = m.poseOfFrame;
        }
        meshes.push_back(std::move(mesh));
    }

    json data = {{"format", "veltra-viewer"},
                 {"version", 1},
                 {"title", content.title},
                 {"source", content.source},
                 {"kind", content.kind == ViewerContent::Kind::Bake ? "bake" : "run"},
                 {"fps", content.fps},
                 {"emitters", content.emitters},
                 {"frames", std::move(frameNumbers)},
                 {"counts", std::move(counts)},
                 {"totals", std::move(totals)},
                 {"bounds", {{"min", lo}, {"max", hi}}},
                 {"positions", positions.base64()},
                 {"colors", colors.base64()},
                 {"meshes", std::move(meshes)},
                 {"thinned", r.thinned ? json{{"limit", options.maxParticles}, {"total", finiteCount}, {"kept", r.shown}}
                                       : json(nullptr)},
                 {"dropped", r.dropped},
                 {"emptyReason", content.emptyReason}};

    std::string out;
    const std::string text = pageJson(data);
    out.reserve(page.size() + text.size());
    out.append(page.substr(0, marker));
    out.append(text);
    out.append(page.substr(marker + kDataMarker.size()));
    r.bytes = out.size();
    if (report) *report = r;
    return out;
}

std::string viewerSummary(const std::filesystem::path& file, const ViewerReport& report, const ViewerOptions& options) {
    std::string line = "Viewer: " + file.filename().string() + " (" + std::to_string(report.frames) + " frames, " +
                       std::to_string(report.shown) + " particle positions";
    if (report.thinned)
        line += ", thinned from " + std::to_string(report.total) + " to fit its limit of " + std::to_string(options.maxParticles);
    if (report.dropped) line += ", " + std::to_string(report.dropped) + " left out as not finite";
    if (report.meshesThinned) line += ", meshes drawn with less detail to fit the page";
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(report.bytes) / 1e6);
    return line + ", " + size + ")";
}

std::string writeViewerPage(const std::filesystem::path& file, const ViewerContent& content, const ViewerOptions& options,
                            ViewerReport* report) {
    std::string page;
    try {
        page = viewerPage(content, options, report);
    } catch (const std::exception& e) {
        return std::string("cannot write ") + file.string() + ": " + e.what();
    }
    return writeWholeFile(file, page);
}

}  // namespace veltra::host
