// Reader of PLOT3D grid, solution and function files.
//
// The files are either text or binary.  Binary files come in either byte
// order and may be written as Fortran sequential records, where every record
// is framed by its byte length:
//
//   +----------+---------------------+----------+
//   | L (4 B)  |  L bytes of data    | L (4 B)  |
//   +----------+---------------------+----------+
//
// The data-set code brackets every record with fblock_open / fblock_close;
// for text files and binary files without markers both do nothing, so one
// sequence of calls reads every variant.  Binary files are read through the
// binary-record layer (byte order, record markers and sub-records, reads
// checked against the bytes left); the PLOT3D code reports its failures in
// its own terms and ends the conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "io/binary_records.h"

// Number types of PLOT3D files; the codes are those of the `precision`
// setting of the configuration file (2 single, 3 double).
enum Plot3dNumberType : int {
    P3D_INT32 = 0,
    P3D_INT64 = 1,
    P3D_FLOAT = 2,
    P3D_DOUBLE = 3,
};

// Bytes of one number of the type in a binary file and in memory.
int plot3d_type_size(int type);
// The text conversion of the type ("%d", "%ld", "%f", "%lf"), for messages.
const char* plot3d_type_conversion(int type);

struct filter_io_reader {
    RecordFile records;        // binary files
    FilePtr text;              // text files
    int binary = 0;            // 1 binary, 0 text
    std::string path;
    uint8_t use_bytecount = 0; // binary records carry length markers
    int type = P3D_DOUBLE;     // number type of the file's real data
    int64_t file_bytes = 0;    // size of the file, for checks before allocating
};

// Opens path ("rb" when binary, else "r") into reader; false when it cannot
// be opened (nothing is logged).
[[nodiscard]] bool filter_io_open(filter_io_reader& reader, const std::string& path, int binary, uint8_t swap,
                    uint8_t use_bytecount, int type);

// Begins a record and returns its length L; does nothing (returns 0) for text
// files and binary files without markers.  A record already open ends the
// conversion.
int64_t fblock_open(filter_io_reader& reader);
// Ends the record begun by fblock_open: the trailing marker must sit exactly
// where the leading one said and repeat its length, else the conversion ends.
void fblock_close(filter_io_reader& reader);
// True when this reader frames records with length markers.
[[nodiscard]] bool fblock_framed(const filter_io_reader& reader);

// One number of the given type into dest (plot3d_type_size(type) bytes).
// 0 on success; -1 (binary) or 255 (text) after a message in the error file.
[[nodiscard]] int readTuple(filter_io_reader& reader, void* dest, int type);
// count numbers of the given type into consecutive elements of dest.
// 0 or 255 (after a message in the error file).
Status filter_io_readBuffer(filter_io_reader& reader, void* dest, int64_t count, int type);
// The text form of filter_io_readBuffer.
Status filter_io_readBuffer_ASCII(filter_io_reader& reader, void* dest, int64_t count, int type);
// Reads and drops count numbers of a text file (used to pass over the blocks
// before the wanted one, since a text file cannot be positioned by bytes).
Status filter_io_skip_ASCII(filter_io_reader& reader, int64_t count, int type);

// Current position and bytes left up to the end of the file.
int64_t filter_io_tell(filter_io_reader& reader);
int64_t filter_io_bytes_left(filter_io_reader& reader);
// Moves to an absolute byte position of a binary file; false on failure.
[[nodiscard]] bool filter_io_seek(filter_io_reader& reader, int64_t position);

// True when count numbers of the type can still come from the file: a binary
// file must hold count * size more bytes, a text file at least 2 characters
// per number but the last.  Checked before arrays are sized from counts read
// in the file.  (A binary read that would pass the end of the open record is
// a framing failure and ends the conversion.)
[[nodiscard]] bool filter_io_can_hold(filter_io_reader& reader, int64_t count, int type);

// A number array read straight from a file: the elements keep the file's
// number type and size.  value(i) delivers element i as a float.
struct Plot3dArray {
    int type = P3D_FLOAT;
    int64_t count = 0;
    std::vector<unsigned char> bytes;

    void allocate(int number_type, int64_t n);
    float value(int64_t i) const;
    void* data() { return bytes.data(); }
};

// Reads count numbers of the type into array (sized here).  The caller has
// checked the count against the file with filter_io_can_hold.
Status read_plot3d_array(filter_io_reader& reader, Plot3dArray& array, int64_t count, int type);
