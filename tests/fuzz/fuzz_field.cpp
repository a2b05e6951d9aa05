// Fuzz target: AVS field, with the files its header names.  Named parts (see
// fuzz_support.h): part 0 is the header, in_dir/f.fld (field_file); every
// later part is a file the header (or the parameters) can name, e.g.
//
//   <header>\n--part--\nx.dat\n<bytes of x.dat>\n--part--\nv.dat\n<bytes>
//
// A part named g.bin is also given as the binary structured geometry file
// (geom_file); parts whose names start with "v0" are per-step variable
// files of that layout (in_prefix "v", format %05d: v00000, v00001).  A part
// named "steps" is no file: its text "FIRST LAST" sets the step range
// (default 0 0; at most 3 steps, numbers 0 to 9).  Converted read-only at
// depth 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::begin_input();
    const auto parts = fuzz::split_parts(data, size, 16);
    fuzz::write_input("f.fld", parts[0]);
    FilterParam p = fuzz::base_param();
    p.field_file = "f.fld";
    p.struct_grid = 1;
    for (const std::string& name : fuzz::write_named_parts(parts, "f.fld", p)) {
        if (name == "g.bin") p.geom_file = "g.bin";
        if (name.rfind("v0", 0) == 0) p.in_prefix = "v";
    }
    fuzz::report("field", fuzz::convert_read_only(p));
    return 0;
}
