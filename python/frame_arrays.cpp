#include "python/frame_arrays.h"

#include <cmath>

#include "tools/convert/replay.h"
#include "tools/exports.h"

namespace veltra::python {

ParticleRecords particleRecords(const std::vector<host::HostParticle>& particles) {
    ParticleRecords out{std::make_unique_for_overwrite<ParticleRecord[]>(particles.size()), particles.size()};
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const host::HostParticle& p = particles[i];
        ParticleRecord& r = out.data[i];
        for (int k = 0; k < 3; ++k) {
            r.position[k] = p.position[k];
            r.velocity[k] = p.velocity[k];
            r.colour[k] = p.rgba[k];
        }
        r.age = p.age;
        r.life = 1.0f - p.age;
        r.id = p.id;
        r.opacity = p.rgba[3];
    }
    return out;
}

std::vector<VortexRecord> drawnVortices(const host::ViewSet& views) {
    using Kind = host::RecordedPrimitive::Kind;
    const std::vector<host::RecordedPrimitive>& drawn = views.of(host::ViewKind::Front).primitives();
    std::vector<VortexRecord> out;
    for (std::size_t i = 0; i + 3 < drawn.size(); ++i) {
        const host::RecordedPrimitive &centre = drawn[i], &left = drawn[i + 1], &right = drawn[i + 2],
                                      &diameter = drawn[i + 3];
        if (centre.kind != Kind::Point || left.kind != Kind::Circle || right.kind != Kind::Circle ||
            diameter.kind != Kind::Line || diameter.pattern != LWLPAT_DASH || left.radius != right.radius)
            continue;
        // The core circles sit at the centre minus and plus (area, 0, 0), the diameter joins them.
        const double area = centre.a.x - left.a.x;
        const auto same = [](const host::Vec3& u, const host::Vec3& v) { return u.x == v.x && u.y == v.y && u.z == v.z; };
        if (!(area >= 0.0) || !same(diameter.a, left.a) || !same(diameter.b, right.a) || left.a.y != centre.a.y ||
            left.a.z != centre.a.z || std::abs(right.a.x - centre.a.x - area) > 1e-9 * (1.0 + std::abs(area)))
            continue;
        out.push_back({{static_cast<float>(centre.a.x), static_cast<float>(centre.a.y), static_cast<float>(centre.a.z)},
                       static_cast<float>(area),
                       static_cast<float>(left.radius)});
        i += 3;
    }
    return out;
}

std::vector<host::HostParticle> BakeFrames::at(int frame, std::vector<std::string>& faults) {
    if (!current_ || frame != at_ + 1) {
        replay_.emptySystems();
        before_.reset();
        if (frame > replay_.start) {
            before_ = replay_.handOver(frame - 1, faults);
            replay_.emptySystems();
        }
        current_ = replay_.handOver(frame, faults);
    } else {
        before_ = std::move(current_);
        current_ = std::move(after_);
    }
    std::optional<std::vector<host::ItemParticles>> after;
    if (frame < replay_.end) after = replay_.handOver(frame + 1, faults);
    tools::deriveVelocities(*current_, before_ ? &*before_ : nullptr, after ? &*after : nullptr, fps_);
    after_ = std::move(after);
    at_ = frame;
    return current_->empty() ? std::vector<host::HostParticle>{} : current_->front().particles;
}

}  // namespace veltra::python
