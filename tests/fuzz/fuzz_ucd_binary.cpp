// Fuzz target: AVS UCD binary step files (with or without Fortran record
// framing).  Ordered parts (see fuzz_support.h): part i, split at
// "\n--part--\n", is the step file of step i, in_dir/s0000<i>.inp; up to
// three steps are converted read-only at depth 1 (steps 0 to parts - 1).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "io/filter_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::begin_input();
    const auto parts = fuzz::split_parts(data, size, 3);
    for (size_t i = 0; i < parts.size(); ++i) fuzz::write_input(strprintf("s%05zu.inp", i), parts[i]);
    FilterParam p = fuzz::base_param();
    p.in_prefix = "s";
    p.in_suffix = ".inp";
    p.end_step = static_cast<int64_t>(parts.size()) - 1;
    p.nstep = static_cast<int64_t>(parts.size());
    fuzz::report("ucd_binary", fuzz::convert_read_only(p));
    return 0;
}
