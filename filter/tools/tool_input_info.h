// zolk_filter --info [--json] PARAMFILE: what the input of a parameter file
// holds, without converting it (the description of input_description.h).
//
// A VTK input is described by the VTK module, in a worker of the reading
// server as a conversion's reads are (the library may crash on a malformed
// file; the executable starts the server for this command line too); any
// other input by a conversion that reads the input through its reader and
// writes nothing: its geometry read, its checks and the values of the
// first step, pass by pass.  The readers' messages go to `err`, not to the
// log and error files; their progress output is held back.
#pragma once

#include <cstdio>
#include <string>

namespace tools {

// --info takes a summary when the name ends in ".svi" (as the converter
// names them), a parameter file otherwise.  (Inline: the start of the
// reading server asks it too, before anything else runs.)
[[nodiscard]] inline bool names_parameter_file(const std::string& path) {
    return path.size() < 4 || path.compare(path.size() - 4, 4, ".svi") != 0;
}

// Returns 0, or 1 when the parameter file or its input cannot be read
// (the reasons on err).
int run_input_info(const std::string& param_path, bool json, std::FILE* out, std::FILE* err);

}  // namespace tools
