// The one translation unit that includes OpenVDB.

#include "host/exports/volume_file.h"

#include <openvdb/openvdb.h>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <mutex>

#include "host/services/output_file.h"

namespace veltra::host {

namespace {

// OpenVDB gives every file it writes a random UUID, 36 characters right after the header's
// magic number, versions and grid-offsets flag (21 bytes). The same particles must give the same
// bytes in every run and on every machine (a farm's node writes what a single machine writes),
// so the random id is replaced by a name-based one (version 5, SHA-1) of the file's bytes with
// the id's place blanked: files alike in content are alike in id. Answers a fault or "".
std::string stampContentUuid(OutputFile& out) {
    constexpr std::size_t kAt = 21, kLength = 36;
    const std::string& file = out.file().string();
    if (out.size() < kAt + kLength) return "cannot write " + file + ": its header is cut short";
    std::string bytes(static_cast<std::size_t>(out.size()), '\0');
    if (!out.readBack(0, bytes.size(), bytes.data())) return "cannot write " + file + ": it cannot be read back";
    const std::string id = bytes.substr(kAt, kLength);
    for (std::size_t dash : {8, 13, 18, 23})
        if (id[dash] != '-') return "cannot write " + file + ": its header holds no file id where expected";
    bytes.replace(kAt, kLength, kLength, '0');
    const boost::uuids::name_generator_sha1 named(boost::uuids::ns::oid());
    const std::string stamped = boost::uuids::to_string(named(bytes.data(), bytes.size()));
    const std::uint64_t end = out.size();
    if (!out.seek(kAt) || !out.write(stamped.data(), kLength) || !out.seek(end))
        return "cannot write " + file + ": " + out.failure();
    return {};
}

// OpenVDB's own file writer opens the name itself and never looks at its stream after writing:
// a full disk gives a cut file reported as written. The archive underneath writes the same
// bytes (a seekable archive, with its grids' offsets) into any stream, here one over our
// temporary file whose every write is checked.
class StreamArchive : public openvdb::io::Archive {
public:
    void writeTo(std::ostream& os, const openvdb::GridPtrVec& grids, const openvdb::MetaMap& meta) const {
        Archive::write(os, grids, /*seekable=*/true, meta);
    }
};

}  // namespace

std::string checkVolumeSettings(const VolumeSettings& s) {
    if (!(s.voxelSize > 0.0)) return "the voxel size must be above 0";
    if (!(s.voxelSize >= kSmallestVoxelSize) || !(s.voxelSize <= kLargestVoxelSize)) {
        char text[160];
        if (s.voxelSize < kSmallestVoxelSize)
            std::snprintf(text, sizeof text, "a voxel size of %g is below the smallest OpenVDB takes, %g scene units",
                          s.voxelSize, kSmallestVoxelSize);
        else
            std::snprintf(text, sizeof text, "a voxel size of %g is above the largest, %g scene units", s.voxelSize,
                          kLargestVoxelSize);
        return text;
    }
    if (!(s.radius > 0.0) || !std::isfinite(s.radius)) return "the radius must be above 0";
    if (s.radius > kMaxRadiusVoxels * s.voxelSize) {
        char text[160];
        std::snprintf(text, sizeof text, "a radius of %g needs %.3g voxels of %g; at most %g are allowed", s.radius,
                      s.radius / s.voxelSize, s.voxelSize, kMaxRadiusVoxels);
        return text;
    }
    for (const std::string& g : s.grids)
        if (std::find(volumeGridNames().begin(), volumeGridNames().end(), g) == volumeGridNames().end())
            return "\"" + g + "\" is not a grid (density, color, velocity, temperature)";
    if (s.grids.empty()) return "no grid is asked for";
    return {};
}

double defaultVoxelSize(double extent) {
    if (!(extent > 0.0) || !std::isfinite(extent)) return 0.05;
    const double target = extent / 100.0;
    const double decade = std::pow(10.0, std::floor(std::log10(target)));
    double size = decade;
    for (double step : {1.0, 2.0, 5.0})
        if (step * decade <= target) size = step * decade;
    // Within the sizes a volume may have, however small or large the gas.
    return std::clamp(size, kSmallestVoxelSize, kLargestVoxelSize);
}

std::string writeVolumeFile(const std::filesystem::path& file, const std::vector<HostParticle>& particles,
                            const VolumeSettings& settings, const VolumeSource& source) {
    if (std::string fault = checkVolumeSettings(settings); !fault.empty()) return fault;
    static std::once_flag initialised;
    std::call_once(initialised, [] { openvdb::initialize(); });
    auto wants = [&](const char* name) {
        return std::find(settings.grids.begin(), settings.grids.end(), name) != settings.grids.end();
    };
    try {
        const openvdb::math::Transform::Ptr transform = openvdb::math::Transform::createLinearTransform(settings.voxelSize);
        openvdb::FloatGrid::Ptr density = openvdb::FloatGrid::create(0.0f);
        openvdb::FloatGrid::Ptr temperature = openvdb::FloatGrid::create(0.0f);
        openvdb::Vec3SGrid::Ptr color = openvdb::Vec3SGrid::create(openvdb::Vec3s(0.0f));
        openvdb::Vec3SGrid::Ptr velocity = openvdb::Vec3SGrid::create(openvdb::Vec3s(0.0f));
        auto d = density->getAccessor();
        auto t = temperature->getAccessor();
        auto c = color->getAccessor();
        auto v = velocity->getAccessor();

        // Sums first: Σ a·w into density, Σ a·w·x into the others; then each average is divided
        // by the density.
        const double r = settings.radius, voxel = settings.voxelSize, r2 = r * r;
        for (const HostParticle& p : particles) {
            const double a = p.rgba[3] / 255.0;
            const openvdb::Vec3s rgb(p.rgba[0] / 255.0f, p.rgba[1] / 255.0f, p.rgba[2] / 255.0f);
            const openvdb::Vec3s speed(p.velocity[0], p.velocity[1], p.velocity[2]);
            const float heat = 1.0f - std::clamp(p.age, 0.0f, 1.0f);
            int lo[3], hi[3], own[3];
            for (int k = 0; k < 3; ++k) {
                lo[k] = static_cast<int>(std::ceil((p.position[k] - r) / voxel));
                hi[k] = static_cast<int>(std::floor((p.position[k] + r) / voxel));
                own[k] = static_cast<int>(std::floor(p.position[k] / voxel + 0.5));  // as OpenVDB rounds to a voxel
                lo[k] = std::min(lo[k], own[k]);
                hi[k] = std::max(hi[k], own[k]);
            }
            for (int i = lo[0]; i <= hi[0]; ++i)
                for (int j = lo[1]; j <= hi[1]; ++j)
                    for (int k = lo[2]; k <= hi[2]; ++k) {
                        const double dx = i * voxel - p.position[0], dy = j * voxel - p.position[1],
                                     dz = k * voxel - p.position[2];
                        const double q = (dx * dx + dy * dy + dz * dz) / r2;
                        const bool mine = i == own[0] && j == own[1] && k == own[2];
                        if (q >= 1.0 && !mine) continue;
                        const double w = q < 1.0 ? (1.0 - q) * (1.0 - q) * (1.0 - q) : 0.0;
                        const float aw = static_cast<float>(a * w);
                        const openvdb::Coord at(i, j, k);
                        d.setValueOn(at, d.getValue(at) + aw);
                        c.setValueOn(at, c.getValue(at) + rgb * aw);
                        v.setValueOn(at, v.getValue(at) + speed * aw);
                        t.setValueOn(at, t.getValue(at) + heat * aw);
                    }
        }
        for (auto it = density->beginValueOn(); it; ++it) {
            const float sum = *it;
            const openvdb::Coord at = it.getCoord();
            const float k = sum > 0.0f ? 1.0f / sum : 0.0f;
            c.setValueOn(at, c.getValue(at) * k);
            v.setValueOn(at, v.getValue(at) * k);
            t.setValueOn(at, t.getValue(at) * k);
        }

        openvdb::GridPtrVec grids;
        auto add = [&](const openvdb::GridBase::Ptr& grid, const char* name, openvdb::GridClass gridClass) {
            grid->setName(name);
            grid->setTransform(transform->copy());
            grid->setGridClass(gridClass);
            grid->setCreator("veltra-host");
            grid->setIsInWorldSpace(true);
            grid->setSaveFloatAsHalf(false);
            grids.push_back(grid);
        };
        for (const std::string& name : volumeGridNames()) {
            if (!wants(name.c_str())) continue;
            if (name == "density") add(density, "density", openvdb::GRID_FOG_VOLUME);
            else if (name == "color") add(color, "color", openvdb::GRID_UNKNOWN);
            else if (name == "velocity") {
                velocity->setVectorType(openvdb::VEC_CONTRAVARIANT_RELATIVE);
                add(velocity, "velocity", openvdb::GRID_UNKNOWN);
            } else if (name == "temperature") add(temperature, "temperature", openvdb::GRID_UNKNOWN);
        }

        openvdb::MetaMap meta;
        meta.insertMeta("creator", openvdb::StringMetadata("veltra-host"));
        meta.insertMeta("item", openvdb::StringMetadata(source.item));
        meta.insertMeta("frame", openvdb::Int32Metadata(source.frame));
        meta.insertMeta("fps", openvdb::DoubleMetadata(source.fps));
        meta.insertMeta("voxel_size", openvdb::DoubleMetadata(settings.voxelSize));
        meta.insertMeta("radius", openvdb::DoubleMetadata(settings.radius));
        meta.insertMeta("particles", openvdb::Int64Metadata(static_cast<openvdb::Int64>(particles.size())));
        meta.insertMeta("velocity_units", openvdb::StringMetadata("scene units per second"));
        if (source.up == UpAxis::Z) meta.insertMeta("up_axis", openvdb::StringMetadata("z"));
        meta.insertMeta("velocity_source", openvdb::StringMetadata(source.velocitySource.empty()
                                                                        ? std::string(kEmitterVelocities)
                                                                        : source.velocitySource));
        OutputFile out(file);
        if (!out.ok()) return out.keep();
        {
            OutputFileBuffer buffer(out);
            std::ostream stream(&buffer);
            StreamArchive().writeTo(stream, grids, meta);
            stream.flush();
        }
        if (!out.ok()) return "cannot write " + file.string() + ": " + out.failure();
        if (std::string fault = stampContentUuid(out); !fault.empty()) return fault;
        return out.keep();
    } catch (const std::exception& e) {
        return "cannot write " + file.string() + ": " + e.what();
    }
    return {};
}

}  // namespace veltra::host
