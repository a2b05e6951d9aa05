// Fuzz target: AVS UCD ascii.  The whole input is the ucd_inp file (a step
// list or a classic single-step file), converted read-only at depth 1 for
// step 1, or for the steps its first line names when that line is the
// comment "# steps FIRST LAST" (comments are skipped by the reader, so the
// file stays what it is; numbers 0 to 9, at most 3 steps).  A mesh of
// several element types goes through the per-type passes, whose data sets
// are written into the scratch output folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::begin_input();
    fuzz::write_input("in.inp", {reinterpret_cast<const char*>(data), size});
    FilterParam p = fuzz::base_param();
    p.ucd_inp = "in.inp";
    p.start_step = 1;
    p.end_step = 1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kSteps = "# steps ";
    if (text.substr(0, kSteps.size()) == kSteps)
        fuzz::apply_steps(text.substr(kSteps.size(), text.find('\n') - kSteps.size()), p);
    fuzz::report("ucd_ascii", fuzz::convert_read_only(p));
    return 0;
}
