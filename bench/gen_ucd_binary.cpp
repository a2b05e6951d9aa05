// Writes a large AVS UCD binary data set for the benchmark: NX x NY x NZ
// hexahedra on a jittered grid, one file per step, with two node
// components (a scalar and a 3-vector).
//
//   zolk_bench_ucdgen OUT_DIR NX NY NZ STEPS [--unframed] [--geom-every-step]
//                     [--value-layout 1|2] [--prefix NAME]
//
// Files are OUT_DIR/<prefix>%05d.bin for steps 1..STEPS (prefix "case").
// Records are framed with 4-byte length words unless --unframed is given.
// The mesh is written in the first step's file only (later files hold the
// header and the values), unless --geom-every-step is given.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string out_dir;
    int64_t nx = 0, ny = 0, nz = 0;
    int steps = 0;
    bool framed = true;
    bool geom_every_step = false;
    int value_layout = 1;
    std::string prefix = "case";
};

class RecordWriter {
public:
    RecordWriter(const std::string& path, bool framed) : framed_(framed), path_(path) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) die("can not create " + path);
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 22);
    }
    ~RecordWriter() {
        if (std::fclose(file_) != 0) die("can not write " + path_);
    }
    void record(const void* data, int64_t bytes) {
        if (bytes > INT32_MAX) die("record too large");
        const int32_t len = static_cast<int32_t>(bytes);
        if (framed_) put(&len, 4);
        put(data, bytes);
        if (framed_) put(&len, 4);
    }
    void i32(int32_t v) { record(&v, 4); }
    void f32(float v) { record(&v, 4); }

private:
    void put(const void* data, int64_t bytes) {
        if (std::fwrite(data, 1, static_cast<size_t>(bytes), file_) != static_cast<size_t>(bytes))
            die("can not write " + path_);
    }
    [[noreturn]] static void die(const std::string& why) {
        std::fprintf(stderr, "zolk_bench_ucdgen: %s\n", why.c_str());
        std::exit(1);
    }
    std::FILE* file_;
    bool framed_;
    std::string path_;
};

// A deterministic jitter in [-0.25, 0.25) from a node index.
float jitter(uint64_t n, uint64_t axis) {
    uint64_t h = n * 0x9E3779B97F4A7C15ull + axis * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<float>(h >> 40) / static_cast<float>(1 << 24) * 0.5f - 0.25f;
}

void write_header(RecordWriter& w, int step) {
    char title[70];
    std::memset(title, ' ', sizeof title);
    std::memcpy(title, "zolk benchmark", 14);
    w.record("AVS UCD", 7);
    w.f32(1.0f);
    w.record(title, 70);
    w.i32(step);
    w.f32(0.1f * static_cast<float>(step));
}

void write_geometry(RecordWriter& w, const Options& o, const std::vector<float>& coords) {
    const int64_t px = o.nx + 1, py = o.ny + 1, pz = o.nz + 1;
    const int64_t nnodes = px * py * pz;
    const int64_t nelem = o.nx * o.ny * o.nz;
    w.i32(static_cast<int32_t>(nnodes));
    w.i32(1);
    for (int64_t n = 0; n < nnodes; ++n) {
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
    for (int64_t e = 0; e < nelem; ++e) ints[e] = 1 + static_cast<int32_t>(e % 3);
    w.record(ints.data(), 4 * nelem);
    std::vector<int8_t> types(static_cast<size_t>(nelem), 7);
    w.record(types.data(), nelem);
    std::vector<int32_t> conn(static_cast<size_t>(8 * nelem));
    int64_t c = 0;
    for (int64_t k = 0; k < o.nz; ++k)
        for (int64_t j = 0; j < o.ny; ++j)
            for (int64_t i = 0; i < o.nx; ++i) {
                const int32_t n0 = static_cast<int32_t>(1 + i + px * (j + py * k));
                const int32_t dy = static_cast<int32_t>(px), dz = static_cast<int32_t>(px * py);
                const int32_t corners[8] = {n0, n0 + 1, n0 + 1 + dy, n0 + dy,
                                            n0 + dz, n0 + 1 + dz, n0 + 1 + dy + dz, n0 + dy + dz};
                std::memcpy(&conn[c], corners, sizeof corners);
                c += 8;
            }
    w.record(conn.data(), 4 * static_cast<int64_t>(conn.size()));
}

void write_values(RecordWriter& w, const Options& o, const std::vector<float>& coords, int step) {
    const int64_t nnodes = static_cast<int64_t>(coords.size() / 3);
    const float t = 0.1f * static_cast<float>(step);
    w.i32(2);
    w.i32(o.value_layout);
    struct Desc {
        const char* name;
        const char* unit;
        int32_t veclen;
    };
    for (Desc d : {Desc{"pressure", "Pa", 1}, Desc{"velocity", "m/s", 3}}) {
        char rec[44] = {0};
        std::memset(rec, ' ', 32);
        std::memcpy(rec, d.name, std::strlen(d.name));
        std::memcpy(rec + 16, d.unit, std::strlen(d.unit));
        std::memcpy(rec + 32, &d.veclen, 4);
        w.record(rec, 44);  // null flag 0, null value 0
    }
    auto kind_value = [&](int64_t n, int k) {
        const float* p = &coords[3 * n];
        switch (k) {
            case 0: return std::sin(p[0] * 0.1f + t) + p[2] * 0.01f;
            case 1: return p[1] * 0.5f - t;
            case 2: return p[0] * 0.25f + t;
            default: return p[2] * -0.125f;
        }
    };
    if (o.value_layout == 1) {
        for (int64_t n = 0; n < nnodes; ++n) {
            float rec[4];
            for (int k = 0; k < 4; ++k) rec[k] = kind_value(n, k);
            w.record(rec, 16);
        }
    } else {
        std::vector<float> kind(static_cast<size_t>(nnodes));
        for (int k = 0; k < 4; ++k) {
            for (int64_t n = 0; n < nnodes; ++n) kind[n] = kind_value(n, k);
            w.record(kind.data(), 4 * nnodes);
        }
    }
    w.i32(0);
}

bool parse(int argc, char** argv, Options& o) {
    if (argc < 6) return false;
    o.out_dir = argv[1];
    o.nx = std::atoll(argv[2]);
    o.ny = std::atoll(argv[3]);
    o.nz = std::atoll(argv[4]);
    o.steps = std::atoi(argv[5]);
    for (int i = 6; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--unframed") o.framed = false;
        else if (a == "--geom-every-step") o.geom_every_step = true;
        else if (a == "--value-layout" && i + 1 < argc) o.value_layout = std::atoi(argv[++i]);
        else if (a == "--prefix" && i + 1 < argc) o.prefix = argv[++i];
        else return false;
    }
    const int64_t nodes = (o.nx + 1) * (o.ny + 1) * (o.nz + 1);
    return o.nx > 0 && o.ny > 0 && o.nz > 0 && o.steps > 0 && nodes < INT32_MAX / 8 &&
           (o.value_layout == 1 || o.value_layout == 2);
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
    const int64_t px = o.nx + 1, py = o.ny + 1, pz = o.nz + 1;
    std::vector<float> coords(static_cast<size_t>(3 * px * py * pz));
    for (int64_t k = 0, n = 0; k < pz; ++k)
        for (int64_t j = 0; j < py; ++j)
            for (int64_t i = 0; i < px; ++i, ++n) {
                // Jitter inner nodes only, so that the box stays 0..NX, 0..NY, 0..NZ.
                const bool inner = i > 0 && j > 0 && k > 0 && i < o.nx && j < o.ny && k < o.nz;
                coords[3 * n + 0] = static_cast<float>(i) + (inner ? jitter(n, 0) : 0.0f);
                coords[3 * n + 1] = static_cast<float>(j) + (inner ? jitter(n, 1) : 0.0f);
                coords[3 * n + 2] = static_cast<float>(k) + (inner ? jitter(n, 2) : 0.0f);
            }
    for (int step = 1; step <= o.steps; ++step) {
        char name[64];
        std::snprintf(name, sizeof name, "%05d.bin", step);
        RecordWriter w(o.out_dir + "/" + o.prefix + name, o.framed);
        write_header(w, step);
        if (step == 1 || o.geom_every_step) write_geometry(w, o, coords);
        write_values(w, o, coords, step);
    }
    std::printf("%lld nodes, %lld hexahedra, %d steps in %s\n", static_cast<long long>(px * py * pz),
                static_cast<long long>(o.nx * o.ny * o.nz), o.steps, o.out_dir.c_str());
    return 0;
}
