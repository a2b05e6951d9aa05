// Writes the benchmark's data set (bench_mesh.h) as parallel VTK XML
// unstructured grids, one .pvtu per step with PIECES pieces: piece p holds
// the hexahedra of the layers of cells k in [p NZ / PIECES, (p + 1) NZ /
// PIECES) with the points of their planes (a piece's points are its own, so
// the planes between pieces are in both), in binary appended raw data; the
// node values as a scalar "pressure" and a vector "velocity".
//
//   zolk_bench_pvtugen OUT_DIR NX NY NZ STEPS PIECES [--prefix NAME]
//
// Files are OUT_DIR/<prefix>%06d.pvtu for steps 1..STEPS (prefix "case"),
// the names the converter builds from vtk_in_prefix and vtk_in_suffix=pvtu,
// and their pieces <prefix>%06d_<piece>.vtu.
#include <cstring>
#include <string>
#include <vector>

#include "bench_mesh.h"

namespace {

constexpr const char* kProgram = "zolk_bench_pvtugen";

// An appended raw block: its byte count (UInt64) and its bytes.
struct Block {
    const void* data;
    uint64_t bytes;
};

std::string array(const char* type, const char* name, int components, uint64_t offset) {
    return std::string("<DataArray type=\"") + type + "\"" + (name ? std::string(" Name=\"") + name + "\"" : "") +
           " NumberOfComponents=\"" + std::to_string(components) + "\" format=\"appended\" offset=\"" +
           std::to_string(offset) + "\"/>\n";
}

}  // namespace

int main(int argc, char** argv) {
    bench::Grid g;
    int steps = 0;
    std::string prefix = "case";
    if (argc >= 9 && std::string(argv[7]) == "--prefix") prefix = argv[8];
    const int pieces = argc >= 7 ? std::atoi(argv[6]) : 0;
    if ((argc != 7 && argc != 9) || !bench::parse_sizes(argv, 2, g, steps) || pieces < 1 || pieces > g.nz) {
        std::fprintf(stderr, "usage: %s OUT_DIR NX NY NZ STEPS PIECES [--prefix NAME]\n", kProgram);
        return 2;
    }
    const std::vector<float> coords = bench::coordinates(g);
    const int64_t plane = g.points_x() * g.points_y();
    for (int step = 1; step <= steps; ++step) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%06d", prefix.c_str(), step);
        std::string pvtu =
            "<?xml version=\"1.0\"?>\n<VTKFile type=\"PUnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\" "
            "header_type=\"UInt64\">\n<PUnstructuredGrid GhostLevel=\"0\">\n<PPointData Scalars=\"pressure\" "
            "Vectors=\"velocity\">\n<PDataArray type=\"Float32\" Name=\"pressure\"/>\n"
            "<PDataArray type=\"Float32\" Name=\"velocity\" NumberOfComponents=\"3\"/>\n</PPointData>\n"
            "<PPoints><PDataArray type=\"Float32\" NumberOfComponents=\"3\"/></PPoints>\n";
        for (int p = 0; p < pieces; ++p) {
            const int64_t k0 = p * g.nz / pieces, k1 = (p + 1) * g.nz / pieces;
            const int64_t first = k0 * plane, points = (k1 - k0 + 1) * plane, cells = g.nx * g.ny * (k1 - k0);
            std::vector<float> xyz(coords.begin() + 3 * first, coords.begin() + 3 * (first + points));
            std::vector<float> pressure(static_cast<size_t>(points)), velocity(static_cast<size_t>(3 * points));
            for (int64_t n = 0; n < points; ++n) {
                pressure[static_cast<size_t>(n)] = bench::kind_value(coords, first + n, 0, step);
                for (int a = 0; a < 3; ++a)
                    velocity[static_cast<size_t>(3 * n + a)] = bench::kind_value(coords, first + n, 1 + a, step);
            }
            std::vector<int32_t> conn, offsets;
            conn.reserve(static_cast<size_t>(8 * cells));
            offsets.reserve(static_cast<size_t>(cells));
            for (int64_t k = k0; k < k1; ++k)
                for (int64_t j = 0; j < g.ny; ++j)
                    for (int64_t i = 0; i < g.nx; ++i) {
                        int32_t c[8];
                        bench::corners(g, i, j, k, c);
                        for (int a = 0; a < 8; ++a) conn.push_back(static_cast<int32_t>(c[a] - 1 - first));
                        offsets.push_back(static_cast<int32_t>(conn.size()));
                    }
            const std::vector<uint8_t> types(static_cast<size_t>(cells), 12);  // VTK_HEXAHEDRON
            const Block blocks[] = {{pressure.data(), 4 * pressure.size()}, {velocity.data(), 4 * velocity.size()},
                                    {xyz.data(), 4 * xyz.size()},           {conn.data(), 4 * conn.size()},
                                    {offsets.data(), 4 * offsets.size()},   {types.data(), types.size()}};
            uint64_t at[6], offset = 0;
            for (int b = 0; b < 6; ++b) {
                at[b] = offset;
                offset += 8 + blocks[b].bytes;
            }
            const std::string piece = std::string(name) + "_" + std::to_string(p) + ".vtu";
            bench::Output out(kProgram, std::string(argv[1]) + "/" + piece);
            out.text("<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" "
                     "byte_order=\"LittleEndian\" header_type=\"UInt64\">\n<UnstructuredGrid>\n<Piece NumberOfPoints=\"" +
                     std::to_string(points) + "\" NumberOfCells=\"" + std::to_string(cells) +
                     "\">\n<PointData Scalars=\"pressure\" Vectors=\"velocity\">\n" +
                     array("Float32", "pressure", 1, at[0]) + array("Float32", "velocity", 3, at[1]) +
                     "</PointData>\n<Points>\n" + array("Float32", nullptr, 3, at[2]) + "</Points>\n<Cells>\n" +
                     array("Int32", "connectivity", 1, at[3]) + array("Int32", "offsets", 1, at[4]) +
                     array("UInt8", "types", 1, at[5]) +
                     "</Cells>\n</Piece>\n</UnstructuredGrid>\n<AppendedData encoding=\"raw\">\n_");
            for (const Block& b : blocks) {
                out.put(&b.bytes, 8);
                out.put(b.data, b.bytes);
            }
            out.text("\n</AppendedData>\n</VTKFile>\n");
            pvtu += "<Piece Source=\"" + piece + "\"/>\n";
        }
        bench::Output out(kProgram, std::string(argv[1]) + "/" + name + ".pvtu");
        out.text(pvtu + "</PUnstructuredGrid>\n</VTKFile>\n");
    }
    std::printf("%lld hexahedra in %d pieces, %d steps in %s\n", static_cast<long long>(g.cells()), pieces, steps,
                argv[1]);
    return 0;
}
