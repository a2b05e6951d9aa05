/*
 * Builds names by string formatting alone: no function touches the disk or adds a directory.
 * Numbers are padded with zeros to a minimum width, so names sort in numeric order while the
 * numbers fit; a larger number is not cut but makes the name longer.
 */
#include "write/output_file_names.h"

#include "io/filter_util.h"

namespace output_names {

std::string subvolume_base(const std::string& prefix, int subvol, int nvolumes) {
    return strprintf("%s_%07d_%07d", prefix.c_str(), subvol, nvolumes);
}

std::string subvolume_step_base(const std::string& prefix, int step, int subvol, int nvolumes) {
    return strprintf("%s_%05d_%07d_%07d", prefix.c_str(), step, subvol, nvolumes);
}

std::string group_file(const std::string& prefix, int64_t group, int64_t files) {
    return strprintf("%s_%07lld_%07lld.dat", prefix.c_str(), static_cast<long long>(group),
                     static_cast<long long>(files));
}

std::string whole_geometry_file(const std::string& prefix, const char* what) {
    return prefix + "_" + what + ".dat";
}

std::string whole_value_file(const std::string& prefix, int step) {
    return strprintf("%s_%05d_value.dat", prefix.c_str(), step);
}

std::string summary_file(const std::string& prefix) { return prefix + ".svi"; }

std::string partial_summary_file(const std::string& prefix) { return prefix + ".svi.part"; }

std::vector<std::string> pass_prefixes(const std::string& prefix) {
    std::vector<std::string> prefixes{prefix};
    // The plain prefix comes first, then 16 typed ones: the prefix out gives out, 00-out, 01-out
    // and so on up to 15-out.
    for (int code = 0; code < 16; ++code) prefixes.push_back(strprintf("%02d-%s", code, prefix.c_str()));
    return prefixes;
}

}  // namespace output_names
