// The names of the files a conversion writes, relative to the output
// directory.  The writers create them and the inspection tools look for
// them, so both take the names from here.
//
//   layout 0  per sub-volume n of N:  <prefix>_%07d_%07d_coord.dat,
//             <prefix>_%07d_%07d_connect.dat, and per step
//             <prefix>_%05d_%07d_%07d.kvsml and <prefix>_%05d_%07d_%07d_value.dat
//   layout 1  group file g of F:      <prefix>_%07d_%07lld.dat
//   layout 2  <prefix>_coord.dat, <prefix>_connect.dat, per step
//             <prefix>_%05d_value.dat
//   always    <prefix>.svi, written as <prefix>.svi.part and renamed when
//             the conversion is complete: a ".svi" means a finished data set
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace output_names {

// "<prefix>_%07d_%07d": the base of sub-volume n's (from 1) geometry files.
[[nodiscard]] std::string subvolume_base(const std::string& prefix, int subvol, int nvolumes);
// "<prefix>_%05d_%07d_%07d": the base of sub-volume n's files of one step.
[[nodiscard]] std::string subvolume_step_base(const std::string& prefix, int step, int subvol, int nvolumes);
// Layout 1: "<prefix>_%07d_%07lld.dat" for group g (from 1) of `files`.
[[nodiscard]] std::string group_file(const std::string& prefix, int64_t group, int64_t files);
// Layout 2: "<prefix>_<what>.dat" (what is "coord" or "connect").
[[nodiscard]] std::string whole_geometry_file(const std::string& prefix, const char* what);
// Layout 2: "<prefix>_%05d_value.dat".
[[nodiscard]] std::string whole_value_file(const std::string& prefix, int step);
// "<prefix>.svi".
[[nodiscard]] std::string summary_file(const std::string& prefix);
// "<prefix>.svi.part": the summary while the conversion is still running.
[[nodiscard]] std::string partial_summary_file(const std::string& prefix);
// Every output prefix a conversion with this parameter-file prefix can use:
// the prefix itself and the per-type prefixes "%02d-<prefix>" of a mixed mesh.
[[nodiscard]] std::vector<std::string> pass_prefixes(const std::string& prefix);

}  // namespace output_names
