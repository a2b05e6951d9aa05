// zolk_filter --info [--json] PARAMFILE: what the input of a parameter file
// holds, without converting it (the description of input_description.h).
//
// A VTK input is described by the VTK module, in a supervised child as a
// conversion reads it (the library may crash on a malformed file); any
// other input by a conversion that reads the input through its reader and
// writes nothing: its geometry read, its checks and the values of the
// first step, pass by pass.  The readers' messages go to `err`, not to the
// log and error files; their progress output is held back.
#pragma once

#include <cstdio>
#include <string>

namespace tools {

// --info takes a summary when the name ends in ".svi" (as the converter
// names them), a parameter file otherwise.
[[nodiscard]] bool names_parameter_file(const std::string& path);

// Returns 0, or 1 when the parameter file or its input cannot be read
// (the reasons on err).
int run_input_info(const std::string& param_path, bool json, std::FILE* out, std::FILE* err);

}  // namespace tools
