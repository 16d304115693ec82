#pragma once
// OpenVDB files read back through the library: every grid by name and the file's metadata.
// OpenVDB's headers are slow to compile: include this in one test file per program.

#include <openvdb/openvdb.h>

#include <filesystem>
#include <map>
#include <string>

namespace veltra::testing {

struct VdbFile {
    std::map<std::string, openvdb::GridBase::Ptr> grids;
    openvdb::MetaMap::Ptr meta;

    openvdb::FloatGrid::Ptr floatGrid(const std::string& name) const {
        return openvdb::gridPtrCast<openvdb::FloatGrid>(grids.at(name));
    }
    openvdb::Vec3SGrid::Ptr vecGrid(const std::string& name) const {
        return openvdb::gridPtrCast<openvdb::Vec3SGrid>(grids.at(name));
    }
};

inline VdbFile readVdb(const std::filesystem::path& file) {
    openvdb::initialize();
    openvdb::io::File in(file.string());
    in.open();
    VdbFile v;
    v.meta = in.getMetadata();
    const openvdb::GridPtrVecPtr grids = in.getGrids();
    for (const openvdb::GridBase::Ptr& g : *grids) v.grids[g->getName()] = g;
    in.close();
    return v;
}

}  // namespace veltra::testing
