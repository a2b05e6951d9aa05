// Fuzz target: the parameter file.  The whole input is the parameter file,
// read with read_filter_param.  When it is accepted and names an input that
// exists in the scratch folder -- the small valid inputs this target writes
// there once (a UCD ascii mesh in.inp, the UCD binary step files
// flow_00001.dat and flow_00002.dat of examples/ucd_binary, an ascii STL
// a.stl, a binary STL b.stl, an AVS field f.fld with its value file v.dat)
// -- that input is converted read-only, with the
// parsed step range, depth, component, node search, mixed-type and other
// settings.  So that nothing leaves the scratch folder, in_dir and out_dir
// are set to it, names holding '/' are not converted, the step range is cut
// to 3 steps, the depth to 3 and the number of layout-1 group files to 1000.
// These three set the size of the output asked for, not of the input: a
// file_number of 222 million asks for 222 million group files, whose ranges
// take 12 bytes each (the files themselves more), however small the
// parameter file, as a depth of 10 asks for a billion sub-volumes.  1000
// files still exceed the 512 sub-volumes of depth 3, so the empty group
// files are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "io/filter_util.h"

namespace {

const char kUcd[] =
    "8 1 1 0 0\n"
    "1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 0 0 1\n6 1 0 1\n7 1 1 1\n8 0 1 1\n"
    "1 1 hex 1 2 3 4 5 6 7 8\n"
    "1 1\np, pa\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n8 8\n";

const char kStl[] =
    "solid t\n"
    "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
    "facet normal 0 0 1\nouter loop\nvertex 0 0 1\nvertex 1 0 1\nvertex 0 1 1\nendloop\nendfacet\n"
    "endsolid t\n";

const char kField[] =
    "ndim=3\ndim1=2\ndim2=2\ndim3=2\nnspace=3\nveclen=1\ndata=float\nfield=uniform\n"
    "min_ext=0 0 0\nmax_ext=1 1 1\nvariable 1 file=v.dat filetype=ascii\n";
const char kFieldValues[] = "1 2 3 4 5 6 7 8\n";

// A binary STL of one facet: 80-byte header, count, normal, 3 corners, 2
// attribute bytes.
std::string binary_stl() {
    std::string s(80, ' ');
    const uint32_t n = 1;
    s.append(reinterpret_cast<const char*>(&n), 4);
    const float f[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    s.append(reinterpret_cast<const char*>(f), sizeof f);
    s.append(2, '\0');
    return s;
}

void write_persistent(const std::string& name, std::string_view bytes) {
    const std::string path = fuzz::in_dir() + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// A file of the bundled examples, copied into the scratch folder.
void copy_example(const std::string& from, const std::string& name) {
#ifdef ZOLK_FUZZ_EXAMPLES_DIR
    std::FILE* in = std::fopen((std::string(ZOLK_FUZZ_EXAMPLES_DIR) + "/" + from).c_str(), "rb");
    if (!in) return;
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    std::fclose(in);
    write_persistent(name, bytes);
#else
    (void)from;
    (void)name;
#endif
}

bool safe_name(const std::string& name) { return name.find('/') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init();
    static const bool written = [] {
        write_persistent("in.inp", kUcd);
        write_persistent("a.stl", kStl);
        write_persistent("b.stl", binary_stl());
        write_persistent("f.fld", kField);
        write_persistent("v.dat", kFieldValues);
        copy_example("ucd_binary/flow_00001.dat", "flow_00001.dat");
        copy_example("ucd_binary/flow_00002.dat", "flow_00002.dat");
        return true;
    }();
    (void)written;
    fuzz::clear_inputs();
    fuzz::write_input("param.txt", {reinterpret_cast<const char*>(data), size});
    FilterParam p;
    const std::string path = fuzz::in_dir() + "/param.txt";
    if (!read_filter_param(path.c_str(), p)) return 0;

    // Only inputs of the scratch folder, only outputs into it.
    for (const std::string* name : {&p.ucd_inp, &p.field_file, &p.geom_file, &p.plot3d_config_file, &p.in_prefix,
                                    &p.in_suffix, &p.out_prefix})
        if (!safe_name(*name)) return 0;
    p.in_dir = fuzz::in_dir();
    p.out_dir = fuzz::out_dir();
    p.tmp_dir = p.out_dir;
    if (p.nstep > 3) {
        p.end_step = p.start_step + 2;
        p.nstep = 3;
    }
    if (p.n_layer > 3) p.n_layer = 3;
    if (p.out_num > 1000) p.out_num = 1000;
    if (p.input_format == INPUT_VTK) return 0;  // no VTK input here; see fuzz_vtk.cpp

    std::string main_file;
    if (!p.ucd_inp.empty() && p.input_format == INPUT_AVS && !p.struct_grid) main_file = p.ucd_inp;
    else if (p.input_format == INPUT_AVS && p.struct_grid) main_file = p.field_file.empty() ? p.geom_file : p.field_file;
    else if (p.input_format == INPUT_STL_ASCII || p.input_format == INPUT_STL_BINARY) main_file = p.geom_file;
    else if (p.input_format == INPUT_PLOT3D) main_file = p.plot3d_config_file;
    else if (!format_step(p.format, p.start_step, main_file)) return 0;
    else main_file = p.in_prefix + main_file + p.in_suffix;
    if (main_file.empty() || !safe_name(main_file) || !fuzz::input_exists(main_file)) return 0;
    fuzz::report("param", fuzz::convert_read_only(p));
    return 0;
}
