#pragma once
// The stand-in host's scene model: items in host order, their motion over time, their meshes
// with polygon types and weight maps, the scene's time settings and the servers attached to each
// item. Everything the host services answer is computed from here.
//
// Units and conventions:
// - times are in seconds; a frame f of a scene at fps frames per second is at time f / fps;
// - positions are in scene units, y is up;
// - rotations are heading, pitch, bank in radians: heading turns about +y (+z toward +x), pitch
//   about +x (+z toward -y), bank about +z (+x toward +y);
// - a world point is scale, then bank, then pitch, then heading, then translate:
//   world = T + H(P(B(S * local))). There is no parenting: local motion is world motion.
// - motion keys are interpolated linearly between keys and held before the first and after the
//   last key; a channel without keys holds its rest value (position 0, rotation 0, scale 1).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltra::host {

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
    friend Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

inline Vec3 crossProduct(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dotProduct(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The normal the module takes for a polygon: (C - B) x (A - B) of its first three vertices.
Vec3 polygonNormal(const Vec3& a, const Vec3& b, const Vec3& c);

// One key of a motion channel.
struct MotionKey {
    double time = 0.0;  // seconds
    Vec3 value;
};

// A vector channel with linear interpolation between keys, held outside them.
class MotionChannel {
public:
    explicit MotionChannel(Vec3 rest = {}) : rest_(rest) {}
    // Adds a key, keeping keys sorted by time; a key at an existing time replaces it.
    void setKey(double time, Vec3 value);
    Vec3 valueAt(double time) const;
    const std::vector<MotionKey>& keys() const { return keys_; }

private:
    Vec3 rest_;
    std::vector<MotionKey> keys_;
};

struct Motion {
    MotionChannel position{Vec3{0, 0, 0}};
    MotionChannel rotation{Vec3{0, 0, 0}};  // heading, pitch, bank in radians
    MotionChannel scale{Vec3{1, 1, 1}};

    // world = T + H(P(B(S * local))) at `time`.
    Vec3 toWorld(const Vec3& local, double time) const;
};

// Host polygon types. The numeric codes are the stand-in host's own.
enum class PolygonType : std::uint32_t { Face, Patch, Curve, Bone, Metaball, Text };

struct Polygon {
    PolygonType type = PolygonType::Face;
    std::vector<int> vertices;  // point indices, in the order the normal is taken from
};

// A named weight map: one optional value per point (a point may carry none).
struct WeightMap {
    std::string name;
    std::vector<std::optional<float>> values;  // indexed by point; size equals the point count
};

struct Mesh {
    std::vector<Vec3> points;  // local positions
    std::vector<Polygon> polygons;
    std::vector<WeightMap> weightMaps;

    const WeightMap* findWeightMap(const std::string& name) const;
};

enum class ItemType { Object, Light, Camera, Bone };

struct ServerHandler;  // the records the module's activation filled (host/services/driver.h)

// A server attached to an item, in attachment order. `instance` is what the module's create
// callback answered (null until the driver creates it); `handler` holds the callbacks the
// driver calls it through.
struct AttachedServer {
    std::string className;  // "CustomObjHandler", ...
    std::string name;       // "VeltraGenerator", ...
    void* instance = nullptr;
    std::shared_ptr<ServerHandler> handler{};
};

class Scene;

// An item id as the module sees it: an opaque pointer, never 0, unique among the scene's items.
// The stand-in host first hands out the address of the Item record; removing an item renumbers
// the items after it (Scene::removeItem), as a host that numbers items by their place does.
using ItemId = void*;

struct Item {
    ItemId id = nullptr;  // set by the scene; Scene::idOf
    std::string name;
    ItemType type = ItemType::Object;
    std::unique_ptr<Mesh> mesh;  // null for a null object (or any item without geometry)
    Motion motion;
    std::vector<AttachedServer> servers;

    // The item's world position (parameter "world position") at `time`.
    Vec3 worldPosition(double time) const { return motion.position.valueAt(time); }
    // The item's scaling at `time` (no parenting, so local scaling is world scaling).
    Vec3 worldScaling(double time) const { return motion.scale.valueAt(time); }
    // Each point's world position at `time`, motion included; empty without a mesh.
    std::vector<Vec3> frozenPoints(double time) const;
};

class Scene {
public:
    double fps = 30.0;      // frames per second
    int previewStart = 0;   // first frame of the preview range
    int previewEnd = 60;    // last frame of the preview range (inclusive)

    // Adds an item at the end of host order and returns it.
    Item& addItem(std::string name, ItemType type = ItemType::Object);
    // Items in host order.
    const std::vector<std::unique_ptr<Item>>& items() const { return items_; }
    std::size_t itemCount() const { return items_.size(); }

    static ItemId idOf(const Item& item) { return item.id; }
    // The item with `id`, or null when the id names no item of this scene.
    Item* findItem(ItemId id) const;
    // Whether the item is one of this scene's (a removed item is not).
    bool holds(const Item* item) const;
    // Takes the item out of the scene, as a host removes it: the items of its type after it in
    // host order each take the id of the one before them (the first of them the removed item's
    // id). Answers the renumbering as the module's changeID gets it: (old id, new id) pairs,
    // the removed item's first with a null new id, ended by a null old id; empty when the item
    // is not in the scene. The record itself is kept, out of host order, so that what still
    // points at it stays valid; its servers must be gone first (Driver::removeItem).
    std::vector<ItemId> removeItem(Item& item);
    Item* findItemByName(const std::string& name) const;
    // The first / next item of `type` in host order; null after the last.
    Item* firstItem(ItemType type) const;
    Item* nextItem(const Item& after) const;

    // Every weight-map name carried by any mesh of the scene, first occurrence first.
    std::vector<std::string> weightMapNames() const;

    // The current frame and time. Setting the frame sets the time to frame / fps.
    void setFrame(int frame);
    void setTime(double seconds);
    int frame() const { return frame_; }
    double time() const { return time_; }
    double timeOfFrame(double frame) const { return fps > 0 ? frame / fps : 0.0; }

private:
    std::vector<std::unique_ptr<Item>> items_;
    std::vector<std::unique_ptr<Item>> removed_;  // removed items, no longer in host order
    int frame_ = 0;
    double time_ = 0.0;
};

}  // namespace veltra::host
