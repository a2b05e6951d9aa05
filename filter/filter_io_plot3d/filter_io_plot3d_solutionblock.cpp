/*
 * Moves the variables of one solution or function block from the file into the interleaved node
 * values of the conversion. Both readers first check that the target tables are large enough, then
 * read one variable at a time and pass it to store_variable, which spreads it over its column and
 * records its range. The reader must already stand at the block's first record, and is left behind
 * its last one.
 */
#include "filter_io_plot3d_solutionblock.h"

#include "core/convert_state.h"
#include "core/step_values.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// The driver sizes m_values and the range tables from m_nkinds; a block whose
// columns would not fit them is refused instead of written out of bounds.
void check_value_tables(const ConvertState& s, int64_t npoints, int first_column, int nvars, int t) {
    // Held in 64 bits so that the products with points and steps below do not overflow.
    int64_t k = s.m_nkinds;
    // Columns 5 to 7 need at least 8 kinds. With 8 kinds, step index 2 needs 24 entries in each
    // range table, as the rows of steps 0 and 1 come first.
    bool ok = first_column >= 0 && nvars >= 0 && first_column + nvars <= k && t >= 0 &&
              static_cast<int64_t>(s.m_values.size()) >= npoints * k &&
              static_cast<int64_t>(s.m_value_min.size()) >= (t + 1) * k &&
              static_cast<int64_t>(s.m_value_max.size()) >= (t + 1) * k;
    if (!ok) {
        log_message(LOG_ERROR,
                    "##ERROR: block values (%lld points, columns %d..%d, step index %d) do not fit the value tables "
                    "(%d kinds).\n",
                    static_cast<long long>(npoints), first_column, first_column + nvars - 1, t, s.m_nkinds);
        FILTER_ABORT("Block values do not match the conversion state");
    }
}

// Scatters one variable into column `column` of m_values and records its range.
void store_variable(ConvertState& s, const Plot3dArray& values, int64_t npoints, int column, int t) {
    const int64_t k = s.m_nkinds;
    float* out = s.m_values.owned().data() + column;
    // Values of one point lie side by side, so a column advances by k: with 8 kinds, point 10 of
    // column 2 is at index 82 of m_values.
    for (int64_t p = 0; p < npoints; ++p) out[p * k] = values.value(p);
    float lo = 0, hi = 0;
    // The range is taken from the floats just stored, not from the file's reals, so it matches the
    // values that are kept.
    kind_range(out, npoints, k, false, 0.0f, lo, hi);
    store_kind_range(s, t, column, lo, hi);
}

}  // namespace

void read_solution_block_values(ConvertState& s, filter_io_reader& reader, Plot3dSolutionBlock& block, int t) {
    // Done before anything is read, so a block that does not fit leaves the tables untouched.
    check_value_tables(s, block.npoints, 0, PLOT3D_SOLUTION_VARS, t);
    Plot3dArray header;
    fblock_open(reader);
    if (read_plot3d_array(reader, header, 4, reader.type) != RC_OK)
        FILTER_ABORT("Failed to read solution block header (mach,alpha,reyn,time");
    fblock_close(reader);
    block.mach = header.value(0);
    block.alpha = header.value(1);
    block.reyn = header.value(2);
    block.time = header.value(3);

    // The five variables form one record, so it is opened and closed outside the loop. Doing so
    // per variable would look for markers where a framed file has none.
    fblock_open(reader);
    Plot3dArray values;
    for (int j = 0; j < PLOT3D_SOLUTION_VARS; ++j) {
        if (read_plot3d_array(reader, values, block.npoints, reader.type) != RC_OK)
            FILTER_ABORT("Failed to read solution block data");
        store_variable(s, values, block.npoints, j, t);
    }
    fblock_close(reader);
}

void read_function_block_values(ConvertState& s, filter_io_reader& reader, const Plot3dFunctionBlock& block, int first_column,
                                int t) {
    // The width checked is the block's own variable count, starting at first_column, so the loop
    // below stays within the columns of a point.
    check_value_tables(s, block.npoints, first_column, block.nvars, t);
    fblock_open(reader);
    Plot3dArray values;
    for (int j = 0; j < block.nvars; ++j) {
        if (read_plot3d_array(reader, values, block.npoints, reader.type) != RC_OK)
            FILTER_ABORT("Failed to read function block");
        store_variable(s, values, block.npoints, first_column + j, t);
    }
    fblock_close(reader);
}
