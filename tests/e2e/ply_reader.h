/*
 * Parses a PLY file into memory in one forward pass over one stream. readPly collects the vertex
 * count and the vertex properties from the header, then reads the records that start right after
 * end_header. In the binary branch plySize gives each property's width and plyValue turns its
 * bytes into a double; the ASCII branch needs neither. The result is returned by value as one
 * column per property name, and input that does not fit is thrown as std::runtime_error.
 */
#pragma once
// A small PLY reader of its own, written from the format's description and sharing nothing with
// the writer: the header's format, elements and typed properties, then the vertex records of a
// binary little-endian or ASCII file, each property as a double by name.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltra::testing {

struct PlyFile {
    std::string format;                 // "binary_little_endian 1.0"
    std::vector<std::string> comments;
    std::size_t vertexCount = 0;
    // This order is the layout of a record; the map below sorts by name and cannot give it.
    std::vector<std::pair<std::string, std::string>> properties;  // (type, name) in order
    std::map<std::string, std::vector<double>> values;            // name -> one value per vertex

    const std::vector<double>& operator[](const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) throw std::runtime_error("no property " + name);
        return it->second;
    }
};

inline int plySize(const std::string& type) {
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
    if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" || type == "float32")
        return 4;
    if (type == "double" || type == "float64") return 8;
    throw std::runtime_error("unknown PLY type " + type);
}

inline double plyValue(const std::string& type, const unsigned char* b) {
    std::uint64_t raw = 0;
    const int n = plySize(type);
    // Starts at the highest byte, so the result does not depend on the machine's byte order: the
    // short 34 12 gives 0x12, then 0x1234.
    for (int i = n - 1; i >= 0; --i) raw = (raw << 8) | b[i];  // little-endian
    if (type == "float" || type == "float32") {
        const std::uint32_t u = static_cast<std::uint32_t>(raw);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    if (type == "double" || type == "float64") {
        double d;
        std::memcpy(&d, &raw, 8);
        return d;
    }
    const bool isSigned = type == "char" || type == "short" || type == "int" || type == "int8" || type == "int16" ||
                          type == "int32";
    // Sign extension by wrapping: the char 0xFE is 254, bit 7 is set, and 254 - 256 wraps to the
    // 64-bit pattern of -2. Signed types have at most 4 bytes, so the shift stays below 64.
    if (isSigned && (raw >> (8 * n - 1)) & 1u) return static_cast<double>(static_cast<std::int64_t>(raw - (std::uint64_t{1} << (8 * n))));
    return static_cast<double>(raw);
}

inline PlyFile readPly(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string line;
    std::getline(in, line);
    if (line != "ply") throw std::runtime_error("not a PLY file: " + path);
    PlyFile ply;
    std::string element;
    while (std::getline(in, line)) {
        if (line == "end_header") break;
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "format") std::getline(words >> std::ws, ply.format);
        else if (word == "comment") {
            std::string rest;
            std::getline(words >> std::ws, rest);
            ply.comments.push_back(rest);
        } else if (word == "element") {
            std::size_t n = 0;
            // Remembers the element the following properties belong to, so those of a face, lists
            // included, are passed over.
            words >> element >> n;
            if (element == "vertex") ply.vertexCount = n;
        } else if (word == "property" && element == "vertex") {
            std::string type, name;
            words >> type >> name;
            if (type == "list") throw std::runtime_error("list properties are not read");
            ply.properties.emplace_back(type, name);
        }
    }
    // The loop also ends when the stream runs out, and then the last line is not end_header.
    if (line != "end_header") throw std::runtime_error("no end_header in " + path);
    // Creates the columns even for zero vertices, so a declared name is found and gives an empty
    // vector.
    for (const auto& [type, name] : ply.properties) ply.values[name].reserve(ply.vertexCount);
    if (ply.format == "ascii 1.0") {
        for (std::size_t v = 0; v < ply.vertexCount; ++v)
            for (const auto& [type, name] : ply.properties) {
                double x = 0;
                if (!(in >> x)) throw std::runtime_error("short ASCII data in " + path);
                ply.values[name].push_back(x);
            }
        return ply;
    }
    if (ply.format != "binary_little_endian 1.0") throw std::runtime_error("format " + ply.format + " is not read");
    std::size_t record = 0;
    // Records are packed without padding: three floats and a uchar take 13 bytes.
    for (const auto& [type, name] : ply.properties) record += static_cast<std::size_t>(plySize(type));
    std::vector<unsigned char> bytes(record);
    for (std::size_t v = 0; v < ply.vertexCount; ++v) {
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(record)))
            throw std::runtime_error("short binary data in " + path);
        std::size_t at = 0;
        for (const auto& [type, name] : ply.properties) {
            ply.values[name].push_back(plyValue(type, bytes.data() + at));
            at += static_cast<std::size_t>(plySize(type));
        }
    }
    // Data of an element declared after the vertices is refused here too.
    if (in.peek() != std::char_traits<char>::eof()) throw std::runtime_error("bytes after the last vertex in " + path);
    return ply;
}

}  // namespace veltra::testing
