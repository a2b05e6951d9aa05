/*
 * Describes a data set's summary as JSON or as aligned text. run_info reads the summary, builds
 * the whole description as one string through summary_json or summary_text, and only then writes
 * it, so a failure while describing leaves nothing on out. Floats in both forms go through
 * float_text, which keeps them exact.
 */
#include "tools/tool_info.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "tools/svi_file.h"
#include "tools/tool_files.h"

namespace tools {

namespace {

constexpr int kShortTable = 16;  // sub-volume rows shown without verbose

// Keys in the order they are set, as the text shows them.
using json = nlohmann::ordered_json;

// A float as the JSON number that reads back as the same float: its
// shortest text, taken as a double (a plain widening would print the
// float's binary expansion, 0.1f as 0.10000000149011612).
json number(float v) {
    // JSON has no infinity or NaN, so these become null.
    if (!std::isfinite(v)) return nullptr;
    return std::strtod(float_text(v).c_str(), nullptr);
}

json point(const float* p) { return json::array({number(p[0]), number(p[1]), number(p[2])}); }

// A box is six floats, the three minima followed by the three maxima. An empty box is not marked
// here as it is in box_text; its extreme values appear as plain numbers.
json box_json(const float* box) { return {{"min", point(box)}, {"max", point(box + 3)}}; }

// A sub-volume of a structured grid without nodes keeps the empty box of
// the largest float as minimum and the lowest as maximum.
std::string box_text(const float* box) {
    // Looks at the first axis alone and compares exactly, since these are stored markers and not
    // computed values.
    if (box[0] == FLT_MAX && box[3] == -FLT_MAX) return "(empty)";
    return point_text(box) + " .. " + point_text(box + 3);
}

// Lists every sub-volume; the verbose setting shortens the text form only.
json summary_json(const SviSummary& s) {
    json doc;
    doc["summary"] = s.path;
    doc["nodes"] = s.nodes;
    doc["elements"] = s.elements;
    doc["subvolume_count"] = s.volumes;
    const int depth = s.octree_depth();
    // A negative depth means that the sub-volume count gives none. The key is kept with null, so a
    // reader finds the same keys in every description.
    doc["octree_depth"] = depth >= 0 ? json(depth) : json(nullptr);
    doc["element_type"] = {{"code", s.element_type}, {"name", s.element().name}, {"nodes", s.element().nodes}};
    doc["layout"] = {{"code", s.layout}, {"name", layout_name(s.layout)}};
    doc["output_files"] = s.files;
    doc["kinds"] = s.kinds;
    doc["steps"] = {{"first", s.first_step}, {"last", s.last_step}, {"count", s.steps()}};
    doc["bounding_box"] = box_json(s.box);
    // Started as an array explicitly, because a default json value that receives no rows would
    // print as null instead of [].
    json volumes = json::array();
    for (int v = 0; v < s.volumes; ++v)
        volumes.push_back({{"number", v + 1},
                           {"nodes", s.volume_nodes[static_cast<size_t>(v)]},
                           {"elements", s.volume_elements[static_cast<size_t>(v)]},
                           {"box", box_json(s.volume_box(v))}});
    doc["subvolumes"] = std::move(volumes);
    json ranges = json::array();
    // The test of kinds gives an empty list when there are none, instead of one row per step with
    // empty min and max.
    for (int64_t t = 0; t < s.steps() && s.kinds > 0; ++t) {
        json lo = json::array(), hi = json::array();
        for (int k = 0; k < s.kinds; ++k) {
            lo.push_back(number(s.range_min(t, k)));
            hi.push_back(number(s.range_max(t, k)));
        }
        // t counts from 0 while the row carries the real step number: with first_step 10, t = 2 is
        // step 12.
        ranges.push_back({{"step", s.first_step + t}, {"min", std::move(lo)}, {"max", std::move(hi)}});
    }
    doc["ranges"] = std::move(ranges);
    return doc;
}

std::string summary_text(const SviSummary& s, bool verbose) {
    std::string t;
    auto line = [&](const char* key, const std::string& value) { t += strprintf("%-14s%s\n", key, value.c_str()); };
    line("summary", s.path);
    line("nodes", strprintf("%d", s.nodes));
    line("elements", strprintf("%d", s.elements));
    const int depth = s.octree_depth();
    // The depth is mentioned only when there is one, where the JSON form writes null.
    line("sub-volumes", depth >= 0 ? strprintf("%d (octree depth %d)", s.volumes, depth) : strprintf("%d", s.volumes));
    line("element type", strprintf("%d %s (%d nodes per element)", s.element_type, s.element().name, s.element().nodes));
    line("layout", strprintf("%d %s", s.layout, layout_name(s.layout)));
    line("output files", strprintf("%d", s.files));
    line("kinds", strprintf("%d", s.kinds));
    line("steps", strprintf("%d .. %d (%lld step%s)", s.first_step, s.last_step, static_cast<long long>(s.steps()),
                       s.steps() == 1 ? "" : "s"));
    line("bounding box", box_text(s.box));

    t += "\n";
    t += strprintf("%10s %12s %12s  %s\n", "sub-volume", "nodes", "elements", "box");
    // With 20 sub-volumes and no verbose, 16 rows are shown and the line after the table reports 4
    // more.
    const int rows = verbose ? s.volumes : std::min(s.volumes, kShortTable);
    for (int v = 0; v < rows; ++v)
        t += strprintf("%10d %12d %12d  %s\n", v + 1, s.volume_nodes[static_cast<size_t>(v)],
                  s.volume_elements[static_cast<size_t>(v)], box_text(s.volume_box(v)).c_str());
    if (rows < s.volumes) t += strprintf("%10s (%d more; --verbose shows all)\n", "...", s.volumes - rows);

    t += "\n";
    // Ends here so that no table heading is printed without rows.
    if (s.kinds == 0) {
        t += "value ranges: none (no kinds)\n";
        return t;
    }
    t += "value ranges\n";
    t += strprintf("%10s %6s %16s %16s\n", "step", "kind", "minimum", "maximum");
    // One row per step and kind, steps outermost. The ranges are indexed by i from 0, and only the
    // printed number is shifted by first_step.
    for (int64_t i = 0; i < s.steps(); ++i)
        for (int k = 0; k < s.kinds; ++k)
            t += strprintf("%10lld %6d %16s %16s\n", static_cast<long long>(s.first_step + i), k,
                      float_text(s.range_min(i, k)).c_str(), float_text(s.range_max(i, k)).c_str());
    return t;
}

}  // namespace

int run_info(const std::string& svi_path, bool json_output, bool verbose, std::FILE* out, std::FILE* err) {
    SviSummary s;
    std::string error;
    if (!read_svi(svi_path, s, error)) {
        std::fprintf(err, "zolk_filter --info: %s\n", error.c_str());
        return 1;
    }
    std::string text;
    try {
        // dump throws on a string that is not valid UTF-8, and s.path goes into the document as it
        // was given, hence the catch around both forms.
        text = json_output ? summary_json(s).dump(2) + "\n" : summary_text(s, verbose);
    } catch (const std::exception& e) {  // bad_alloc, or a path that is not UTF-8
        std::fprintf(err, "zolk_filter --info: %s: can not be described: %s\n", svi_path.c_str(), e.what());
        return 1;
    }
    // The flush is part of the test because buffered output can fail as late as that, for instance
    // on a full disk.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        std::fprintf(err, "zolk_filter --info: can not write the description\n");
        return 1;
    }
    return 0;
}

}  // namespace tools
