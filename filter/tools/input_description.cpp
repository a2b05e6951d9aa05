// The description of an input in words and as JSON (see input_description.h).
#include "tools/input_description.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "io/filter_util.h"
#include "tools/tool_files.h"

namespace tools {

namespace {

using json = nlohmann::ordered_json;

// The shortest text that reads back as the same number (std::to_chars): as
// the same float when the value is one (most files hold floats, whose
// doubles would show their binary expansion, 0.3f as 0.30000001192092896),
// else as the same double.
std::string number_text(double v) {
    // The two conversions below are for finite numbers, so NaN and the infinities get fixed words
    // here.
    if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    // The magnitude is tested first because converting a double beyond the range of float is
    // undefined. A double such as 0.1 changes on the way through float and so takes the longer
    // path below.
    if (std::fabs(v) <= FLT_MAX && static_cast<double>(static_cast<float>(v)) == v)
        return float_text(static_cast<float>(v));
    char text[32];
    // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
    // The shortest form of a double fits in 32 characters; the printf form is the fallback if the
    // call reports an error.
    const auto r = std::to_chars(text, text + sizeof text, v);
    return r.ec == std::errc() ? std::string(text, r.ptr) : strprintf("%.17g", v);
}

// JSON has no NaN or infinity, so these become null.
json number(double v) {
    if (!std::isfinite(v)) return nullptr;
    // Going through the text turns a float's value into the double nearest to its short form, so
    // the document shows 0.3 and not 0.30000001192092896.
    return std::strtod(number_text(v).c_str(), nullptr);
}

std::string ranges_text(const InputArray& a) {
    // An empty min means that the values were not read, which differs from a range of zeros.
    if (a.min.empty()) return "(no values read)";
    std::string out;
    // One bracket per component, so max must have as many entries as min: two components give "[0,
    // 1] [-2, 5]".
    for (size_t c = 0; c < a.min.size(); ++c)
        out += strprintf("%s[%s, %s]", c ? " " : "", number_text(a.min[c]).c_str(), number_text(a.max[c]).c_str());
    return out;
}

std::string cells_text(const InputBlock& b) {
    std::string out;
    // The separator depends on the text so far, so the first type gets none; types the conversion
    // refuses stay in the list and are marked.
    for (const InputCellCount& t : b.cell_types)
        out += strprintf("%s%lld %s%s", out.empty() ? "" : ", ", static_cast<long long>(t.count), t.type.c_str(),
                         t.converted ? "" : " (not converted)");
    return out.empty() ? "no cells" : out;
}

// The box alternates minimum and maximum per axis, so corner 0 takes entries 0, 2 and 4 and corner
// 1 takes entries 1, 3 and 5.
std::string box_point(const double* box, int corner) {
    return "(" + number_text(box[corner]) + ", " + number_text(box[2 + corner]) + ", " + number_text(box[4 + corner]) +
           ")";
}

}  // namespace

std::string input_description_text(const InputDescription& d) {
    std::string t;
    // The key is padded to 15 columns so that the values line up.
    auto line = [&](const char* key, const std::string& value) { t += strprintf("%-15s%s\n", key, value.c_str()); };
    line("parameter file", d.parameter_file);
    line("format", d.format);
    line("reader", d.reader);
    // Only the first file carries the key; the others are lined up under it with an empty one.
    for (size_t f = 0; f < d.files.size(); ++f) line(f == 0 ? "files" : "", d.files[f]);
    line("points", strprintf("%lld", static_cast<long long>(d.points)));
    line("cells", strprintf("%lld", static_cast<long long>(d.cells)));
    line("blocks", strprintf("%zu", d.blocks.size()));
    for (size_t b = 0; b < d.blocks.size(); ++b) {
        const InputBlock& block = d.blocks[b];
        t += strprintf("  %zu  %s (%s): %lld points, %lld cells: %s\n", b + 1, block.name.c_str(), block.kind.c_str(),
                       static_cast<long long>(block.points), static_cast<long long>(block.cells),
                       cells_text(block).c_str());
    }
    std::string times;
    // A negative count means the input does not say how many time steps it has, so no number is
    // printed for it.
    if (d.time_steps < 0) {
        times = "not given by the input";
    } else {
        times = strprintf("%lld", static_cast<long long>(d.time_steps));
        if (!d.times.empty()) {
            times += ":";
            // The values follow the count on the same line, as in "3: 0 0.5 1".
            for (double v : d.times) times += " " + number_text(v);
        } else if (d.time_steps <= 1) {
            times += " (no time values: step 0)";
        }
    }
    line("time steps", times);
    line("steps", strprintf("%lld .. %lld (the parameter file's start_step .. end_step)",
                            static_cast<long long>(d.first_step), static_cast<long long>(d.last_step)));
    line("bounding box", d.has_box ? box_point(d.box, 0) + " .. " + box_point(d.box, 1) : "(no points)");
    t += strprintf("\narrays of step %lld\n", static_cast<long long>(d.first_step));
    if (d.arrays.empty()) t += "  (none)\n";
    for (const InputArray& a : d.arrays)
        t += strprintf("  %-5s %-24s %3d  %s\n", a.cell ? "cell" : "point", a.name.c_str(), a.components,
                       ranges_text(a).c_str());
    if (!d.notes.empty()) {
        t += "\nnotes\n";
        for (const std::string& n : d.notes) t += "  " + n + "\n";
    }
    return t;
}

// The document is an ordered_json, so its keys come out in the order they are assigned here;
// moving an assignment changes the output.
std::string input_description_json(const InputDescription& d) {
    json doc;
    doc["parameter_file"] = d.parameter_file;
    doc["format"] = d.format;
    doc["reader"] = d.reader;
    doc["files"] = d.files;
    doc["points"] = d.points;
    doc["cells"] = d.cells;
    json blocks = json::array();
    for (const InputBlock& b : d.blocks) {
        json types = json::array();
        for (const InputCellCount& c : b.cell_types)
            types.push_back({{"type", c.type}, {"count", c.count}, {"converted", c.converted}});
        blocks.push_back(
            {{"name", b.name}, {"kind", b.kind}, {"points", b.points}, {"cells", b.cells}, {"cell_types", types}});
    }
    doc["blocks"] = std::move(blocks);
    // Point and cell arrays share one list in the description, so it is walked once for each sort.
    // Both keys are written even when a list stays empty.
    for (bool cell : {false, true}) {
        json list = json::array();
        for (const InputArray& a : d.arrays) {
            if (a.cell != cell) continue;
            json lo = json::array(), hi = json::array();
            // Arrays whose values were not read get empty min and max lists, while the component
            // count still tells their width.
            for (size_t c = 0; c < a.min.size(); ++c) {
                lo.push_back(number(a.min[c]));
                hi.push_back(number(a.max[c]));
            }
            list.push_back({{"name", a.name}, {"components", a.components}, {"min", lo}, {"max", hi}});
        }
        doc[cell ? "cell_arrays" : "point_arrays"] = std::move(list);
    }
    json values = json::array();
    for (double v : d.times) values.push_back(number(v));
    // An unknown count becomes null, so that a reader can tell it from an input with 0 time steps.
    doc["time_steps"] = {{"count", d.time_steps >= 0 ? json(d.time_steps) : json(nullptr)}, {"values", values}};
    doc["steps"] = {{"first", d.first_step}, {"last", d.last_step}};
    // The minima are the even entries of the box and the maxima the odd ones, as in box_point.
    // Without points the key stays, with null as its value.
    if (d.has_box)
        doc["bounding_box"] = {{"min", {number(d.box[0]), number(d.box[2]), number(d.box[4])}},
                               {"max", {number(d.box[1]), number(d.box[3]), number(d.box[5])}}};
    else
        doc["bounding_box"] = nullptr;
    doc["notes"] = d.notes;
    return doc.dump(2) + "\n";
}

}  // namespace tools
