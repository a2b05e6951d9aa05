// Writes the benchmark's data set (bench_mesh.h) as legacy VTK files, one
// binary unstructured grid per step (numbers big-endian, as the legacy
// format has them): the points, the hexahedral cells, and the node values
// as a scalar "pressure" and a vector "velocity".
//
//   zolk_bench_vtkgen OUT_DIR NX NY NZ STEPS [--prefix NAME]
//
// Files are OUT_DIR/<prefix>%06d.vtk for steps 1..STEPS (prefix "case"),
// the names the converter builds from vtk_in_prefix and vtk_in_suffix=vtk.
#include <cstring>
#include <string>
#include <vector>

#include "bench_mesh.h"

namespace {

constexpr const char* kProgram = "zolk_bench_vtkgen";

uint32_t big_endian(uint32_t v) { return __builtin_bswap32(v); }

void put_floats(bench::Output& out, const float* v, size_t n) {
    std::vector<uint32_t> words(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t w;
        std::memcpy(&w, &v[i], 4);
        words[i] = big_endian(w);
    }
    out.put(words.data(), 4 * n);
}

void put_ints(bench::Output& out, const std::vector<int32_t>& v) {
    std::vector<uint32_t> words(v.size());
    for (size_t i = 0; i < v.size(); ++i) words[i] = big_endian(static_cast<uint32_t>(v[i]));
    out.put(words.data(), 4 * words.size());
}

}  // namespace

int main(int argc, char** argv) {
    bench::Grid g;
    int steps = 0;
    std::string prefix = "case";
    if (argc >= 8 && std::string(argv[6]) == "--prefix") prefix = argv[7];
    if ((argc != 6 && argc != 8) || !bench::parse_sizes(argv, 2, g, steps)) {
        std::fprintf(stderr, "usage: %s OUT_DIR NX NY NZ STEPS [--prefix NAME]\n", kProgram);
        return 2;
    }
    const std::vector<float> coords = bench::coordinates(g);
    const int64_t N = g.nodes(), E = g.cells();
    std::vector<int32_t> cells;
    cells.reserve(static_cast<size_t>(9 * E));
    for (int64_t k = 0; k < g.nz; ++k)
        for (int64_t j = 0; j < g.ny; ++j)
            for (int64_t i = 0; i < g.nx; ++i) {
                int32_t c[8];
                bench::corners(g, i, j, k, c);
                cells.push_back(8);
                for (int a = 0; a < 8; ++a) cells.push_back(c[a] - 1);  // VTK counts points from 0
            }
    const std::vector<int32_t> types(static_cast<size_t>(E), 12);  // VTK_HEXAHEDRON
    std::vector<float> scalar(static_cast<size_t>(N)), vector(static_cast<size_t>(3 * N));
    for (int step = 1; step <= steps; ++step) {
        char name[64];
        std::snprintf(name, sizeof name, "%06d.vtk", step);
        bench::Output out(kProgram, std::string(argv[1]) + "/" + prefix + name);
        out.text("# vtk DataFile Version 3.0\nzolk benchmark step " + std::to_string(step) +
                 "\nBINARY\nDATASET UNSTRUCTURED_GRID\nPOINTS " + std::to_string(N) + " float\n");
        put_floats(out, coords.data(), coords.size());
        out.text("\nCELLS " + std::to_string(E) + " " + std::to_string(9 * E) + "\n");
        put_ints(out, cells);
        out.text("\nCELL_TYPES " + std::to_string(E) + "\n");
        put_ints(out, types);
        for (int64_t n = 0; n < N; ++n) {
            scalar[n] = bench::kind_value(coords, n, 0, step);
            for (int a = 0; a < 3; ++a) vector[3 * n + a] = bench::kind_value(coords, n, 1 + a, step);
        }
        out.text("\nPOINT_DATA " + std::to_string(N) + "\nSCALARS pressure float 1\nLOOKUP_TABLE default\n");
        put_floats(out, scalar.data(), scalar.size());
        out.text("\nVECTORS velocity float\n");
        put_floats(out, vector.data(), vector.size());
        out.text("\n");
    }
    std::printf("%lld nodes, %lld hexahedra, %d steps in %s\n", static_cast<long long>(N), static_cast<long long>(E),
                steps, argv[1]);
    return 0;
}
