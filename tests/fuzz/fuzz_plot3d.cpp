// Fuzz target: PLOT3D.  Named parts (see fuzz_support.h): part 0 is the
// configuration file, in_dir/p3d.cfg (plot3d_config_file); every later part
// is a file it can name -- the grid <prefix>.<suffix>, and the solution and
// function files of the steps, unnumbered for the default steps 0 0 or
// <prefix><step %06d>.<suffix> otherwise, e.g.
//
//   coordinate_file_prefix=g\ncoordinate_file_suffix=xyz\n...
//   \n--part--\ng.xyz\n<grid bytes>\n--part--\ns.q\n<solution bytes>
//
// A part named "steps" is no file: its text "FIRST LAST" sets the step range
// (at most 3 steps, numbers 0 to 9).  The blocks are converted read-only at
// depth 1.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::begin_input();
    const auto parts = fuzz::split_parts(data, size, 16);
    fuzz::write_input("p3d.cfg", parts[0]);
    FilterParam p = fuzz::base_param();
    p.plot3d_config_file = "p3d.cfg";
    p.input_format = INPUT_PLOT3D;
    fuzz::write_named_parts(parts, "p3d.cfg", p);
    fuzz::report("plot3d", fuzz::convert_read_only(p));
    return 0;
}
