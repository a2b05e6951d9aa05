// What the fuzz targets share: a scratch folder per process, the fuzz input
// split into the files of a multi-file input, a parameter set pointing at the
// scratch folder, and one read-only conversion through the program's own
// entry (make_input_reader + filter_convert on a Conversion with read_only).
//
// Packing of multi-file inputs.  A target whose input family has several
// files (a field header and its coordinate and value files, a PLOT3D
// configuration with its grid and solution files, UCD binary step files)
// splits the fuzz input at every occurrence of the separator
//
//     "\n--part--\n"
//
// Part 0 is the family's main file.  In a target with named parts, every
// later part begins with its file name, up to the first line feed (letters,
// digits, '.', '_' and '-', at most 64 bytes, not starting with '.'); the
// rest of the part is the file's bytes.  A part whose name is not usable is
// dropped.  In a target with ordered parts, part i is simply file i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/filter_param.h"
#include "core/filter_status.h"

namespace fuzz {

inline constexpr std::string_view kSeparator = "\n--part--\n";

// The scratch folder of this process (made on first use, removed at exit):
// $ZOLK_FUZZ_SCRATCH when set, else a fresh folder zolk-fuzz-<pid> under the
// system's temporary directory (where the folders of ended processes that
// could not remove theirs are removed first).  Inputs go to in_dir(), outputs (none in a read-only
// conversion, but the per-type data sets of a mixed UCD mesh) to out_dir().
const std::string& scratch_dir();
const std::string& in_dir();
const std::string& out_dir();

// Once per process: messages discarded (the log and error files would
// otherwise grow by megabytes a second) and standard output sent to
// /dev/null (some readers print progress there) unless ZOLK_FUZZ_VERBOSE is
// set, the scratch folder made.
void init();

// The fuzz input split at kSeparator into at most max_parts parts (the last
// part keeps any further separators).
std::vector<std::string_view> split_parts(const uint8_t* data, size_t size, size_t max_parts);

struct NamedPart {
    std::string name;
    std::string_view bytes;
};
// A later part of a target with named parts: its name line and its bytes;
// false when the name is not usable.
bool named_part(std::string_view part, NamedPart& out);

// The start of every LLVMFuzzerTestOneInput: init() (once) and
// clear_inputs().  (LLVMFuzzerInitialize, which calls init(), is defined
// once in fuzz_support.cpp for every target.)
void begin_input();

// Forgets the files of the previous input (everything written through
// write_input since the last call, and everything in out_dir()).
void clear_inputs();
// Writes one input file into in_dir(); remembered for clear_inputs.
void write_input(const std::string& name, std::string_view bytes);
// Whether an input file of this name exists in in_dir().
bool input_exists(const std::string& name);

// The parameters every target starts from: in_dir and out_dir in the
// scratch folder, out_prefix "case", steps 0 to 0, depth 1.
FilterParam base_param();

// The text of a "steps" part, "FIRST LAST", as the step range: two numbers
// 0 to 9, at most 3 steps (anything else keeps p's range).
void apply_steps(std::string_view text, FilterParam& p);

// The later parts of a target with named parts (from the second on): a
// "steps" part sets p's step range, every other usable part is written as
// the input file it names -- except `main_name`, the first part's file --
// and its name is returned, in order, for the target to act on.
std::vector<std::string> write_named_parts(const std::vector<std::string_view>& parts, const std::string& main_name,
                                           FilterParam& p);

// Converts the data set `param` describes, read-only: the whole input read
// and checked, nothing written.  Returns the conversion's status.
Status convert_read_only(const FilterParam& param);

// The result of a fuzz run is not interesting beyond "it did not crash";
// with ZOLK_FUZZ_VERBOSE set, it is printed per input with the messages of
// the error file.
void report(const char* target, Status rc);

}  // namespace fuzz
