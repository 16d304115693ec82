#include "host/exports/host_particles.h"

#include <utility>

#include "host/services/particles.h"

namespace veltra::host {

std::vector<HostParticle> readHostParticles(ParticleSystem& system) {
    ParticleBuffer* position = system.buffer(LWPSB_POS);
    ParticleBuffer* velocity = system.buffer(LWPSB_VEL);
    ParticleBuffer* age = system.buffer(LWPSB_AGE);
    ParticleBuffer* id = system.buffer(LWPSB_ID);
    ParticleBuffer* color = system.buffer(LWPSB_RGBA);
    ParticleBuffer* enable = system.buffer(LWPSB_ENABLE);
    std::vector<HostParticle> out;
    out.reserve(static_cast<std::size_t>(system.count()));
    for (int i = 0; i < system.count(); ++i) {
        if (enable) {
            // Starts as enabled and is overwritten by the read. Skipped particles leave no gap, so
            // an index in the result can differ from the system's.
            char on = 1;
            ParticleSystem::read(*enable, i, &on);
            if (on == 0) continue;
        }
        HostParticle p;
        // Must come before the colour read, which replaces it when the system has a colour buffer.
        p.rgba[3] = 255;
        if (position) ParticleSystem::read(*position, i, p.position.data());
        if (velocity) ParticleSystem::read(*velocity, i, p.velocity.data());
        if (age) ParticleSystem::read(*age, i, &p.age);
        if (id) ParticleSystem::read(*id, i, &p.id);
        if (color) ParticleSystem::read(*color, i, p.rgba.data());
        out.push_back(p);
    }
    return out;
}

std::vector<HostParticle> inUpAxis(std::vector<HostParticle> particles, UpAxis up) {
    if (up == UpAxis::Z)
        for (HostParticle& p : particles) {
            std::swap(p.position[1], p.position[2]);
            std::swap(p.velocity[1], p.velocity[2]);
        }
    return particles;
}

}  // namespace veltra::host
