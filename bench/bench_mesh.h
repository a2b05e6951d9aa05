// The benchmark's data set, shared by its generators so that every input
// format carries the same mesh and the same values: NX x NY x NZ hexahedra
// on a grid whose inner nodes are jittered (the box stays 0..NX, 0..NY,
// 0..NZ), node n = i + (NX+1) (j + (NY+1) k) numbered from 1 in that order,
// and two node components per step, "pressure" (1 value) and "velocity"
// (3 values), smooth functions of the position and the step.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct Grid {
    int64_t nx = 0, ny = 0, nz = 0;
    int64_t points_x() const { return nx + 1; }
    int64_t points_y() const { return ny + 1; }
    int64_t nodes() const { return (nx + 1) * (ny + 1) * (nz + 1); }
    int64_t cells() const { return nx * ny * nz; }
};

[[noreturn]] inline void die(const char* program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    std::exit(1);
}

// A deterministic jitter in [-0.25, 0.25) from a node index.
inline float jitter(uint64_t n, uint64_t axis) {
    uint64_t h = n * 0x9E3779B97F4A7C15ull + axis * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<float>(h >> 40) / static_cast<float>(1 << 24) * 0.5f - 0.25f;
}

// x y z of every node, node after node.
inline std::vector<float> coordinates(const Grid& g) {
    std::vector<float> c(static_cast<size_t>(3 * g.nodes()));
    for (int64_t k = 0, n = 0; k <= g.nz; ++k)
        for (int64_t j = 0; j <= g.ny; ++j)
            for (int64_t i = 0; i <= g.nx; ++i, ++n) {
                const bool inner = i > 0 && j > 0 && k > 0 && i < g.nx && j < g.ny && k < g.nz;
                c[3 * n + 0] = static_cast<float>(i) + (inner ? jitter(n, 0) : 0.0f);
                c[3 * n + 1] = static_cast<float>(j) + (inner ? jitter(n, 1) : 0.0f);
                c[3 * n + 2] = static_cast<float>(k) + (inner ? jitter(n, 2) : 0.0f);
            }
    return c;
}

// The eight corners (node numbers from 1) of cell (i, j, k), in the
// hexahedron order both formats use: the bottom face counter-clockwise,
// then the top face.
inline void corners(const Grid& g, int64_t i, int64_t j, int64_t k, int32_t out[8]) {
    const int64_t px = g.points_x(), py = g.points_y();
    const int32_t n0 = static_cast<int32_t>(1 + i + px * (j + py * k));
    const int32_t dy = static_cast<int32_t>(px), dz = static_cast<int32_t>(px * py);
    const int32_t c[8] = {n0, n0 + 1, n0 + 1 + dy, n0 + dy, n0 + dz, n0 + 1 + dz, n0 + 1 + dy + dz, n0 + dy + dz};
    for (int a = 0; a < 8; ++a) out[a] = c[a];
}

// Kind k (0: pressure, 1-3: velocity) of node n at a step.
inline float kind_value(const std::vector<float>& coords, int64_t n, int k, int step) {
    const float t = 0.1f * static_cast<float>(step);
    const float* p = &coords[3 * n];
    switch (k) {
        case 0: return std::sin(p[0] * 0.1f + t) + p[2] * 0.01f;
        case 1: return p[1] * 0.5f - t;
        case 2: return p[0] * 0.25f + t;
        default: return p[2] * -0.125f;
    }
}

inline constexpr int kKinds = 4;

// Parses "NX NY NZ STEPS" from argv[first ...]; false when they are not
// positive or the nodes do not fit 32-bit numbers of 8 corners.
inline bool parse_sizes(char** argv, int first, Grid& g, int& steps) {
    g.nx = std::atoll(argv[first]);
    g.ny = std::atoll(argv[first + 1]);
    g.nz = std::atoll(argv[first + 2]);
    steps = std::atoi(argv[first + 3]);
    return g.nx > 0 && g.ny > 0 && g.nz > 0 && steps > 0 && g.nodes() < INT32_MAX / 8;
}

// A buffered output file whose writes and close are checked.
class Output {
public:
    Output(const char* program, const std::string& path) : program_(program), path_(path) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) die(program_, "can not create " + path);
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 22);
    }
    ~Output() {
        if (std::fclose(file_) != 0) die(program_, "can not write " + path_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    void put(const void* data, size_t bytes) {
        if (std::fwrite(data, 1, bytes, file_) != bytes) die(program_, "can not write " + path_);
    }
    void text(const std::string& s) { put(s.data(), s.size()); }
    std::FILE* file() { return file_; }

private:
    const char* program_;
    std::string path_;
    std::FILE* file_;
};

}  // namespace bench
