// Writes the benchmark's data set (bench_mesh.h) as one AVS UCD ascii
// step-list file: the mesh in the first block ("data" mode), the node
// values in every block.  Reals are written as the shortest decimals that
// read back as the same floats, so the conversion of this file and of the
// binary step files give the same output.
//
//   zolk_bench_ucdascii OUT_FILE NX NY NZ STEPS
#include <charconv>
#include <string>
#include <vector>

#include "bench_mesh.h"

namespace {

constexpr const char* kProgram = "zolk_bench_ucdascii";

// Appends the shortest decimal of a float and a separator.
void put_real(std::string& line, float v, char after) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    line.append(text, r.ptr);
    line += after;
}

// Appends an integer, and a separator unless it is 0.
void put_int(std::string& line, int64_t v, char after) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    line.append(text, r.ptr);
    if (after) line += after;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Grid g;
    int steps = 0;
    if (argc != 6 || !bench::parse_sizes(argv, 2, g, steps)) {
        std::fprintf(stderr, "usage: %s OUT_FILE NX NY NZ STEPS\n", kProgram);
        return 2;
    }
    const std::vector<float> coords = bench::coordinates(g);
    bench::Output out(kProgram, argv[1]);
    std::string text = "# zolk benchmark\n" + std::to_string(steps) + "\ndata\n";
    auto flush_if_large = [&] {
        if (text.size() < (1u << 22)) return;
        out.text(text);
        text.clear();
    };
    for (int step = 1; step <= steps; ++step) {
        text += "step" + std::to_string(step) + "\n";
        if (step == 1) {
            put_int(text, g.nodes(), ' ');
            put_int(text, g.cells(), '\n');
            for (int64_t n = 0; n < g.nodes(); ++n) {
                put_int(text, n + 1, ' ');
                put_real(text, coords[3 * n], ' ');
                put_real(text, coords[3 * n + 1], ' ');
                put_real(text, coords[3 * n + 2], '\n');
                flush_if_large();
            }
            int64_t e = 0;
            for (int64_t k = 0; k < g.nz; ++k)
                for (int64_t j = 0; j < g.ny; ++j)
                    for (int64_t i = 0; i < g.nx; ++i) {
                        int32_t c[8];
                        bench::corners(g, i, j, k, c);
                        put_int(text, ++e, ' ');
                        text += "1 hex";
                        for (int a = 0; a < 8; ++a) {
                            text += ' ';
                            put_int(text, c[a], 0);
                        }
                        text += '\n';
                        flush_if_large();
                    }
        }
        text += "4 0\n2 1 3\npressure, Pa\nvelocity, m/s\n";
        for (int64_t n = 0; n < g.nodes(); ++n) {
            put_int(text, n + 1, ' ');
            for (int k = 0; k < bench::kKinds; ++k)
                put_real(text, bench::kind_value(coords, n, k, step), k + 1 == bench::kKinds ? '\n' : ' ');
            flush_if_large();
        }
    }
    out.text(text);
    std::printf("%lld nodes, %lld hexahedra, %d steps in %s\n", static_cast<long long>(g.nodes()),
                static_cast<long long>(g.cells()), steps, argv[1]);
    return 0;
}
