// The division phase of one pass.  The division sees the pass read-only and
// writes only its results; a grid divided in index space (placed at its grid
// indices by the geometry phase) reads its real coordinates from the reader
// as soon as its cells are placed, and they are checked like every other
// mesh's.
#include "core/convert_state.h"
#include "division/filter_division.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "driver/validate.h"
#include "io/filter_log.h"

namespace driver {

Status run_division(Conversion& c, InputReader& reader, const DivisionStageRunner& run_stage) {
    std::function<Status()> elements_placed;
    if (c.traits.structured && c.traits.index_space_division)
        elements_placed = [&]() -> Status {
            if (!reader.read_coordinates(c)) return log_failure("can not read struct grid.).\n");
            return validate_coordinates(c.state);
        };
    return divide_into_subvolumes(c, c.state, elements_placed, run_stage);
}

}  // namespace driver
