// zolk_filter --info: a converted data set's summary in words, or as one
// JSON document (--json).
//
// The text names the counts, the element type, the layout, the steps, the
// bounding box, a table of the sub-volumes (the first 16 rows; all of them
// with verbose) and the value range of every step and kind.  The JSON
// document holds the same facts and always every sub-volume:
//
//   {"summary": path, "nodes": n, "elements": n, "subvolume_count": V,
//    "octree_depth": d or null, "element_type": {"code", "name", "nodes"},
//    "layout": {"code", "name"}, "output_files": n, "kinds": K,
//    "steps": {"first", "last", "count"},
//    "bounding_box": {"min": [x, y, z], "max": [x, y, z]},
//    "subvolumes": [{"number", "nodes", "elements", "box": {"min", "max"}}],
//    "ranges": [{"step", "min": [K values], "max": [K values]}]}
//
// Numbers that are not finite appear as null.
#pragma once

#include <cstdio>
#include <string>

namespace tools {

// Returns 0, or 1 when the summary cannot be read (the reason on err).
int run_info(const std::string& svi_path, bool json, bool verbose, std::FILE* out, std::FILE* err);

}  // namespace tools
