/*
 * Does the work common to the grid, solution and function files: building names, opening, reading
 * the leading records and finding a block. Counts read from a file are checked against the file's
 * size or the grid before arrays are sized from them. Blocks of binary files are found by
 * arithmetic on record sizes, those of text files by reading forward from the nearest known start.
 * Both ways rely on a step file having the same blocks in the same order as the grid.
 */
#include "filter_io_plot3d_dataset.h"

#include <string>

#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// The bytes of one length word around each record: 4 in a binary file with
// record markers, none otherwise.
int64_t record_marker_bytes(const Plot3dFileConfig& config) { return config.read_mode && config.use_bytecount ? 4 : 0; }

// Byte position of the first block's data in a solution or function file:
// the block-count record (when the file has one) and the dimension record of
// ints_per_block ints per block come first.
int64_t plot3d_first_block_position(const Plot3dFileConfig& config, int ints_per_block, int32_t nblocks) {
    // With markers, a count record takes 4 + 4 + 4 = 12 bytes. The dimensions of 2 blocks with 3
    // ints each take 4 + 24 + 4 = 32, so the first block starts at byte 44. Without markers it
    // starts at 4 + 24 = 28.
    const int64_t marker = record_marker_bytes(config);
    const int64_t count_record = config.use_blockcount ? 2 * marker + 4 : 0;
    return count_record + 2 * marker + 4 * static_cast<int64_t>(ints_per_block) * nblocks;
}

}  // namespace

std::string plot3d_grid_file_name(const Plot3dDataSet& ds, const Plot3dFileConfig& config) {
    return strprintf("%s/%s.%s", ds.in_dir.c_str(), config.file_prefix.c_str(), config.file_suffix.c_str());
}

std::string plot3d_step_file_name(const Plot3dDataSet& ds, const Plot3dFileConfig& config, int64_t step) {
    // With both steps 0 there is a single file without a number. Otherwise step 12 with prefix
    // "flow" and suffix "dat" gives "flow000012.dat".
    if (ds.start_step + ds.end_step <= 0) return plot3d_grid_file_name(ds, config);
    return strprintf("%s/%s%06lld.%s", ds.in_dir.c_str(), config.file_prefix.c_str(), static_cast<long long>(step),
                     config.file_suffix.c_str());
}

bool plot3d_open_file(filter_io_reader& reader, const Plot3dFileConfig& config, const std::string& path) {
    if (filter_io_open(reader, path, config.read_mode, static_cast<uint8_t>(config.endian == 1),
                       config.use_bytecount, config.precision))
        return true;
    log_message(LOG_ERROR, "##filter_io_reader cannot open data file %s \n", path.c_str());
    return false;
}

bool plot3d_read_ints(filter_io_reader& reader, int32_t* dims, int64_t count) {
    // A binary record is taken in one read, while text is read number by number and stops at the
    // first failure.
    if (reader.binary) return filter_io_readBuffer(reader, dims, count, P3D_INT32) == RC_OK;
    for (int64_t i = 0; i < count; ++i)
        if (readTuple(reader, &dims[i], P3D_INT32) != 0) return false;
    return true;
}

bool plot3d_read_block_count(filter_io_reader& reader, bool has_count_record, int per_block_ints, int32_t& nblocks) {
    // Without a count record nothing is read, and the reader stays where it was for the dimension
    // record.
    nblocks = 1;
    if (!has_count_record) return true;
    fblock_open(reader);
    if (readTuple(reader, &nblocks, P3D_INT32) != 0) return false;
    fblock_close(reader);
    // Every block needs its dimensions in the file: a count the file cannot
    // hold is refused before anything is sized from it.
    if (nblocks < 1 || !filter_io_can_hold(reader, static_cast<int64_t>(nblocks) * per_block_ints, P3D_INT32)) {
        log_message(LOG_ERROR, "##ERROR: %s: block count %d is not possible for a file of %lld bytes\n",
                    reader.path.c_str(), nblocks, static_cast<long long>(reader.file_bytes));
        return false;
    }
    return true;
}

// Keeps a running total of what the blocks need and compares each block with what is left. The
// total is in bytes for binary files and in numbers for text files.
bool plot3d_blocks_fit(filter_io_reader& reader, const std::vector<int64_t>& reals_per_block, int64_t frame_bytes) {
    const int64_t left = filter_io_bytes_left(reader);
    if (left < 0) return false;
    const int64_t size = plot3d_type_size(reader.type);
    int64_t needed = 0;  // bytes (binary) or numbers (text)
    for (int64_t reals : reals_per_block) {
        if (reals < 0) return false;
        if (reader.binary) {
            // Dividing the rest avoids an overflow in reals * size. With 100 bytes left, 4-byte
            // reals and 8 frame bytes, a block of 20 reals brings the total to 88. A second block
            // of 3 reals fills the last 12 bytes, and its frame no longer fits, so the answer is
            // false.
            if (reals > (left - needed) / size) return false;
            needed += reals * size;
            if (frame_bytes > left - needed) return false;
            needed += frame_bytes;
        } else {
            // A number in text takes at least one byte, so the bytes left are an upper limit for
            // the count. The last line makes the check for the text as a whole.
            if (reals > left - needed) return false;
            needed += reals;
        }
    }
    return reader.binary || filter_io_can_hold(reader, needed, reader.type);
}

void plot3d_check_block_matches_grid(const Plot3dDataSet& ds, int32_t b, const int32_t* dims, const char* what) {
    const Plot3dGridBlock& grid = ds.grid_blocks[static_cast<size_t>(b)];
    // The dimensions must agree one by one: 4 x 3 x 2 is refused for a 3 x 4 x 2 block although
    // both have 24 points, because the values would land on other points.
    if (dims[0] == grid.idim && dims[1] == grid.jdim && dims[2] == grid.kdim) return;
    log_message(LOG_ERROR, "##ERROR: %s block %d has dimensions %d x %d x %d, but grid block %d has %d x %d x %d\n",
                what, b, dims[0], dims[1], dims[2], b, grid.idim, grid.jdim, grid.kdim);
    FILTER_ABORT(std::string(what) + " blocks do not match the grid blocks");
}


std::vector<int32_t> plot3d_read_step_header(const Plot3dDataSet& ds, const Plot3dFileConfig& config,
                                             filter_io_reader& reader, int ints_per_block, const char* kind,
                                             const char* block_kind) {
    int32_t nblocks = 0;
    if (!plot3d_read_block_count(reader, config.use_blockcount != 0, ints_per_block, nblocks))
        FILTER_ABORT(strprintf("Failed to read %s file block counts", kind));
    // This must come before the vector below is sized and before the loop, which looks up a grid
    // block for each block of the file.
    if (nblocks != ds.nblocks) {
        log_message(LOG_ERROR, "ERROR: Number of blocks not matching: %i != %i \n", ds.nblocks, nblocks);
        FILTER_ABORT("Number of blocks not matching");
    }
    std::vector<int32_t> ints(static_cast<size_t>(nblocks) * static_cast<size_t>(ints_per_block));
    fblock_open(reader);
    if (!plot3d_read_ints(reader, ints.data(), static_cast<int64_t>(ints.size())))
        FILTER_ABORT(strprintf("Failed to read %s file block dimensions", kind));
    fblock_close(reader);
    // Only the first three ints of each group are compared. With 4 ints per block, the group of
    // block 2 starts at index 8; the fourth int is left to the caller.
    for (int32_t b = 0; b < nblocks; ++b)
        plot3d_check_block_matches_grid(ds, b, &ints[static_cast<size_t>(b) * static_cast<size_t>(ints_per_block)],
                                        block_kind);
    return ints;
}

std::vector<int64_t> plot3d_block_offsets(const Plot3dDataSet& ds, const Plot3dFileConfig& config,
                                          int ints_per_block, int records,
                                          const std::function<int64_t(int32_t)>& reals_of) {
    const int64_t marker = record_marker_bytes(config);
    const int64_t size = plot3d_type_size(config.precision);
    std::vector<int64_t> offsets(static_cast<size_t>(ds.nblocks));
    int64_t position = plot3d_first_block_position(config, ints_per_block, ds.nblocks);
    // Each block adds its reals and two markers per record. One record of 10 reals of 8 bytes
    // takes 8 + 80 = 88 bytes, so after a block at 44 the next one starts at 132.
    for (int32_t b = 0; b < ds.nblocks; ++b) {
        offsets[static_cast<size_t>(b)] = position;
        position += 2 * records * marker + reals_of(b) * size;
    }
    return offsets;
}

bool plot3d_seek_block(Plot3dDataSet& ds, filter_io_reader& reader,
                       std::unordered_map<int64_t, std::vector<int64_t>>& starts, const std::vector<int64_t>& offsets,
                       int64_t t, int32_t b, const std::function<int64_t(int32_t)>& reals_of) {
    // Binary files need nothing but the computed position, so t and starts are not used for them.
    if (reader.binary) return filter_io_seek(reader, offsets[static_cast<size_t>(b)]);
    // Goes back from b to the nearest block whose start is known. If block 3 is known and b is 5,
    // the reader seeks to block 3 and skips blocks 3 and 4.
    int32_t e = b;
    while (e > 0 && ds.text_start(starts, t, e) < 0) --e;
    // When no start is known, e is 0 and there is no seek: the reader must then already stand at
    // the first block's data, where plot3d_read_step_header leaves it.
    if (e > 0 && !filter_io_seek(reader, ds.text_start(starts, t, e))) return false;
    for (; e < b; ++e)
        if (filter_io_skip_ASCII(reader, reals_of(e), reader.type) != RC_OK) return false;
    return true;
}
