#include "host/model/scene.h"

#include <algorithm>
#include <cmath>

namespace veltra::host {

Vec3 polygonNormal(const Vec3& a, const Vec3& b, const Vec3& c) { return crossProduct(c - b, a - b); }

void MotionChannel::setKey(double time, Vec3 value) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), time,
                               [](const MotionKey& k, double t) { return k.time < t; });
    if (it != keys_.end() && it->time == time) {
        it->value = value;
        return;
    }
    keys_.insert(it, MotionKey{time, value});
}

Vec3 MotionChannel::valueAt(double time) const {
    if (keys_.empty()) return rest_;
    if (time <= keys_.front().time) return keys_.front().value;
    if (time >= keys_.back().time) return keys_.back().value;
    auto after = std::upper_bound(keys_.begin(), keys_.end(), time,
                                  [](double t, const MotionKey& k) { return t < k.time; });
    const MotionKey& k1 = *after;
    const MotionKey& k0 = *(after - 1);
    const double s = (time - k0.time) / (k1.time - k0.time);
    return k0.value + (k1.value - k0.value) * s;
}

Vec3 Motion::toWorld(const Vec3& local, double time) const {
    const Vec3 s = scale.valueAt(time);
    const Vec3 r = rotation.valueAt(time);
    Vec3 p{local.x * s.x, local.y * s.y, local.z * s.z};
    // Bank about +z: +x toward +y.
    {
        const double c = std::cos(r.z), n = std::sin(r.z);
        p = {p.x * c - p.y * n, p.x * n + p.y * c, p.z};
    }
    // Pitch about +x: +z toward -y.
    {
        const double c = std::cos(r.y), n = std::sin(r.y);
        p = {p.x, p.y * c - p.z * n, p.y * n + p.z * c};
    }
    // Heading about +y: +z toward +x.
    {
        const double c = std::cos(r.x), n = std::sin(r.x);
        p = {p.x * c + p.z * n, p.y, -p.x * n + p.z * c};
    }
    return p + position.valueAt(time);
}

const WeightMap* Mesh::findWeightMap(const std::string& name) const {
    for (const WeightMap& map : weightMaps)
        if (map.name == name) return &map;
    return nullptr;
}

std::vector<Vec3> Item::frozenPoints(double time) const {
    std::vector<Vec3> out;
    if (!mesh) return out;
    out.reserve(mesh->points.size());
    for (const Vec3& p : mesh->points) out.push_back(motion.toWorld(p, time));
    return out;
}

Item& Scene::addItem(std::string name, ItemType type) {
    auto item = std::make_unique<Item>();
    item->name = std::move(name);
    item->type = type;
    item->id = item.get();
    items_.push_back(std::move(item));
    return *items_.back();
}

Item* Scene::findItem(ItemId id) const {
    if (!id) return nullptr;
    for (const auto& item : items_)
        if (item->id == id) return item.get();
    return nullptr;
}

bool Scene::holds(const Item* item) const {
    for (const auto& it : items_)
        if (it.get() == item) return true;
    return false;
}

std::vector<ItemId> Scene::removeItem(Item& item) {
    auto at = std::find_if(items_.begin(), items_.end(), [&](const auto& it) { return it.get() == &item; });
    if (at == items_.end()) return {};
    std::vector<ItemId> pairs = {item.id, nullptr};
    ItemId freed = item.id;
    for (auto later = at + 1; later != items_.end(); ++later) {
        if ((*later)->type != item.type) continue;
        const ItemId old = (*later)->id;
        (*later)->id = freed;
        pairs.insert(pairs.end(), {old, freed});
        freed = old;
    }
    pairs.push_back(nullptr);
    removed_.push_back(std::move(*at));
    items_.erase(at);
    return pairs;
}

Item* Scene::findItemByName(const std::string& name) const {
    for (const auto& item : items_)
        if (item->name == name) return item.get();
    return nullptr;
}

Item* Scene::firstItem(ItemType type) const {
    for (const auto& item : items_)
        if (item->type == type) return item.get();
    return nullptr;
}

Item* Scene::nextItem(const Item& after) const {
    bool seen = false;
    for (const auto& item : items_) {
        if (seen && item->type == after.type) return item.get();
        if (item.get() == &after) seen = true;
    }
    return nullptr;
}

std::vector<std::string> Scene::weightMapNames() const {
    std::vector<std::string> names;
    for (const auto& item : items_) {
        if (!item->mesh) continue;
        for (const WeightMap& map : item->mesh->weightMaps)
            if (std::find(names.begin(), names.end(), map.name) == names.end()) names.push_back(map.name);
    }
    return names;
}

void Scene::setFrame(int frame) {
    frame_ = frame;
    time_ = timeOfFrame(frame);
}

void Scene::setTime(double seconds) {
    time_ = seconds;
    frame_ = static_cast<int>(std::floor(seconds * fps + 1e-9));
}

}  // namespace veltra::host
