// Fuzz target: binary STL (80-byte header, 32-bit facet count, 50 bytes per
// facet).  The whole input is the stl_bin_file, converted read-only at
// depth 1.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::begin_input();
    fuzz::write_input("in.stl", {reinterpret_cast<const char*>(data), size});
    FilterParam p = fuzz::base_param();
    p.geom_file = "in.stl";
    p.input_format = INPUT_STL_BINARY;
    fuzz::report("stl_binary", fuzz::convert_read_only(p));
    return 0;
}
