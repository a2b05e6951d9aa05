// Writes the benchmark's data set (bench_mesh.h) as AVS UCD binary step
// files, one per step.
//
//   zolk_bench_ucdgen OUT_DIR NX NY NZ STEPS [--unframed] [--geom-every-step]
//                     [--value-layout 1|2] [--prefix NAME]
//
// Files are OUT_DIR/<prefix>%05d.bin for steps 1..STEPS (prefix "case").
// Records are framed with 4-byte length words unless --unframed is given.
// The mesh is written in the first step's file only (later files hold the
// header and the values), unless --geom-every-step is given.  Node values
// are in layout 1 (a record per node) unless --value-layout 2 (a record
// per kind).
#include <cstring>
#include <string>
#include <vector>

#include "bench_mesh.h"

namespace {

// Goes to the usual failure path of every write: RecordWriter hands it to bench::Output, whose
// errors print it and exit with status 1.
constexpr const char* kProgram = "zolk_bench_ucdgen";

struct Options {
    std::string out_dir;
    bench::Grid grid;
    int steps = 0;
    bool framed = true;
    bool geom_every_step = false;
    int value_layout = 1;
    std::string prefix = "case";
};

// Puts the length word before and after each payload when framed, and the bare payload otherwise.
// It owns the output file through out_, so the file is closed, and the close checked, when the
// writer goes out of scope.
class RecordWriter {
public:
    RecordWriter(const std::string& path, bool framed) : out_(kProgram, path), framed_(framed) {}
    void record(const void* data, int64_t bytes) {
        // The length word is a signed 32-bit number, and the limit holds for unframed files too.
        // The corner list meets it first: it takes 32 bytes per cell, so 67,108,863 cells still
        // fit (2,147,483,616 bytes) and one more ends the program, although parse_sizes lets
        // larger grids through.
        if (bytes > INT32_MAX) bench::die(kProgram, "record too large");
        const int32_t len = static_cast<int32_t>(bytes);
        if (framed_) out_.put(&len, 4);
        out_.put(data, static_cast<size_t>(bytes));
        if (framed_) out_.put(&len, 4);
    }
    void i32(int32_t v) { record(&v, 4); }
    void f32(float v) { record(&v, 4); }

private:
    bench::Output out_;
    bool framed_;
};

// Writes five records of 7, 4, 70, 4 and 4 payload bytes. The title is padded with blanks to its
// fixed 70 bytes and carries no terminating null.
void write_header(RecordWriter& w, int step) {
    char title[70];
    std::memset(title, ' ', sizeof title);
    std::memcpy(title, "zolk benchmark", 14);
    w.record("AVS UCD", 7);
    w.f32(1.0f);
    w.record(title, 70);
    w.i32(step);
    // The same 0.1 * step that bench::kind_value uses as its time, so step 3 is stamped 0.3 and
    // its values are computed for 0.3.
    w.f32(0.1f * static_cast<float>(step));
}

// Writes the nodes one record each, then the cell data as one record per array. All arrays run
// over the cells with i fastest, then j, then k, so entry e of each one belongs to the same cell.
void write_geometry(RecordWriter& w, const Options& o, const std::vector<float>& coords) {
    const bench::Grid& g = o.grid;
    const int64_t nnodes = g.nodes(), nelem = g.cells();
    w.i32(static_cast<int32_t>(nnodes));
    w.i32(1);
    for (int64_t n = 0; n < nnodes; ++n) {
        // 16 bytes: the node number from 1, then x, y and z copied as one block of 12 bytes, which
        // relies on coords holding the three floats of a node side by side.
        char rec[16];
        const int32_t id = static_cast<int32_t>(n + 1);
        std::memcpy(rec, &id, 4);
        std::memcpy(rec + 4, &coords[3 * n], 12);
        w.record(rec, 16);
    }
    w.i32(static_cast<int32_t>(nelem));
    std::vector<int32_t> ints(static_cast<size_t>(nelem));
    for (int64_t e = 0; e < nelem; ++e) ints[e] = static_cast<int32_t>(e + 1);
    w.record(ints.data(), 4 * nelem);
    // The id array has been written by now, so its storage is reused. The values cycle 1, 2, 3, 1
    // over the cells.
    for (int64_t e = 0; e < nelem; ++e) ints[e] = 1 + static_cast<int32_t>(e % 3);
    w.record(ints.data(), 4 * nelem);
    std::vector<int8_t> types(static_cast<size_t>(nelem), 7);
    w.record(types.data(), nelem);
    // Eight node numbers per cell. In a 2 x 1 x 1 grid the second cell gets 2 3 6 5 8 9 12 11.
    std::vector<int32_t> conn(static_cast<size_t>(8 * nelem));
    int64_t c = 0;
    for (int64_t k = 0; k < g.nz; ++k)
        for (int64_t j = 0; j < g.ny; ++j)
            for (int64_t i = 0; i < g.nx; ++i, c += 8) bench::corners(g, i, j, k, &conn[c]);
    w.record(conn.data(), 4 * static_cast<int64_t>(conn.size()));
}

// Writes the two component descriptions, then the values in the chosen layout. The lengths 1 and 3
// must add up to bench::kKinds, and the components must stand in the order of its kinds, pressure
// first.
void write_values(RecordWriter& w, const Options& o, const std::vector<float>& coords, int step) {
    const int64_t nnodes = o.grid.nodes();
    w.i32(2);
    w.i32(o.value_layout);
    struct Desc {
        const char* name;
        const char* unit;
        int32_t veclen;
    };
    for (Desc d : {Desc{"pressure", "Pa", 1}, Desc{"velocity", "m/s", 3}}) {
        // Bytes 0-15 hold the name and 16-31 the unit, both padded with blanks, and 32-35 the
        // vector length. The initializer leaves the last 8 bytes zero. A name or unit longer than
        // 16 bytes would run into the next field.
        char rec[44] = {0};
        std::memset(rec, ' ', 32);
        std::memcpy(rec, d.name, std::strlen(d.name));
        std::memcpy(rec + 16, d.unit, std::strlen(d.unit));
        std::memcpy(rec + 32, &d.veclen, 4);
        w.record(rec, 44);  // null flag 0, null value 0
    }
    // For 8 nodes layout 1 gives 8 records of 16 bytes and layout 2 gives 4 records of 32 bytes:
    // the same 128 bytes of values, but 64 against 32 bytes of framing.
    if (o.value_layout == 1) {
        for (int64_t n = 0; n < nnodes; ++n) {
            float rec[bench::kKinds];
            for (int k = 0; k < bench::kKinds; ++k) rec[k] = bench::kind_value(coords, n, k, step);
            w.record(rec, sizeof rec);
        }
    } else {
        std::vector<float> kind(static_cast<size_t>(nnodes));
        for (int k = 0; k < bench::kKinds; ++k) {
            for (int64_t n = 0; n < nnodes; ++n) kind[n] = bench::kind_value(coords, n, k, step);
            w.record(kind.data(), 4 * nnodes);
        }
    }
    w.i32(0);
}

// The count is tested first because parse_sizes reads argv[2] to argv[5] unchecked. A flag whose
// value is missing falls through to the last branch and is refused like an unknown one.
bool parse(int argc, char** argv, Options& o) {
    if (argc < 6) return false;
    o.out_dir = argv[1];
    if (!bench::parse_sizes(argv, 2, o.grid, o.steps)) return false;
    for (int i = 6; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--unframed") o.framed = false;
        else if (a == "--geom-every-step") o.geom_every_step = true;
        else if (a == "--value-layout" && i + 1 < argc) o.value_layout = std::atoi(argv[++i]);
        else if (a == "--prefix" && i + 1 < argc) o.prefix = argv[++i];
        else return false;
    }
    // Also catches a layout that is not a number, which atoi turns into 0.
    return o.value_layout == 1 || o.value_layout == 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: zolk_bench_ucdgen OUT_DIR NX NY NZ STEPS [--unframed] [--geom-every-step] "
                     "[--value-layout 1|2] [--prefix NAME]\n");
        return 2;
    }
    const std::vector<float> coords = bench::coordinates(o.grid);
    for (int step = 1; step <= o.steps; ++step) {
        char name[64];
        std::snprintf(name, sizeof name, "%05d.bin", step);
        // Constructed anew for each step, so the previous file is closed before the next one is
        // created. The directory has to exist, as fopen does not make one.
        RecordWriter w(o.out_dir + "/" + o.prefix + name, o.framed);
        write_header(w, step);
        if (step == 1 || o.geom_every_step) write_geometry(w, o, coords);
        write_values(w, o, coords, step);
    }
    std::printf("%lld nodes, %lld hexahedra, %d steps in %s\n", static_cast<long long>(o.grid.nodes()),
                static_cast<long long>(o.grid.cells()), o.steps, o.out_dir.c_str());
    return 0;
}
