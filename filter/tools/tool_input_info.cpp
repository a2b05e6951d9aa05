/*
 * Answers --info for a parameter file by letting the input's own reader run and noting what it
 * delivers. run_input_info reads the parameters, and describe_and_show then fills one
 * InputDescription, either through the VTK module or through a read-only filter_convert whose
 * reader is wrapped in a DescribingReader. The wrapper adds to the description on each pass, so
 * totals, box and value ranges grow as blocks or element types come by. Log messages collect in
 * one MessageBatch throughout, and standard output stays muted until the description is complete
 * and can be written in one piece.
 */
#include "tools/tool_input_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>

#include "core/conversion.h"
#include "core/convert_state.h"
#include "core/element_types.h"
#include "core/filter_param.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "driver/vtk_module.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "tools/input_description.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// The errors among the records, written to err (and taken off the batch).
void show_errors(MessageBatch& messages, std::FILE* err) {
    // Only errors are shown; records of other kinds are dropped by the clear below. A line break
    // is added just where the text lacks one, so each error ends its own line.
    for (const MessageBatch::Record& r : messages.records())
        if (r.kind == LOG_ERROR)
            std::fprintf(err, "zolk_filter --info: %s%s", r.text.c_str(),
                         !r.text.empty() && r.text.back() == '\n' ? "" : "\n");
    std::fflush(err);
    // Emptying the batch lets a caller further out call this again without printing the same
    // errors twice.
    messages.clear();
}

// While it lives, what the readers print on standard output (their progress)
// goes nowhere, so that the description alone reaches it.
class QuietStandardOutput {
public:
    // Works on descriptor 1 rather than on the stream, so output that bypasses stdio is held back
    // too. The flush comes first because text already buffered belongs to the real output and
    // would otherwise end up in /dev/null.
    QuietStandardOutput() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        // Without a saved copy there would be no way back, so a failed dup leaves the output as it
        // is.
        const int null = saved_ >= 0 ? ::open("/dev/null", O_WRONLY) : -1;
        if (null >= 0) {
            ::dup2(null, 1);
            ::close(null);
        }
    }
    // The flush must come before the descriptor is restored: what the readers left in the stdio
    // buffer would otherwise appear in front of the description.
    ~QuietStandardOutput() {
        std::fflush(stdout);
        if (saved_ < 0) return;
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStandardOutput(const QuietStandardOutput&) = delete;
    QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

private:
    int saved_ = -1;
};

// A scratch folder for what a reader writes for itself (the per-type data
// sets of a mixed AVS UCD mesh), removed with everything in it.
class ScratchFolder {
public:
    // mkdtemp creates the folder and replaces the X characters in place, which is why the pattern
    // is a writable string. When it fails path_ stays empty, and that is the sign of failure
    // callers must test.
    ScratchFolder() {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "zolk_info.XXXXXX").string();
        if (ec) pattern = "/tmp/zolk_info.XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    // Removal errors go into ec and are ignored, since a destructor must not throw; an empty path
    // means there is nothing to remove.
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // Two owners of one path would let the first destructor delete the folder under the other.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The field has a fixed width and need not end in a zero byte, so its full size is copied first
// and then blanks and zero bytes are cut from the end. Blanks inside the name stay.
std::string trimmed_name(const Name16& field) {
    std::string name(field.data(), field.size());
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    return name;
}

// Passes every call on to the input's reader and notes, pass by pass, what
// the conversion has read: the mesh once it is checked, the box once the
// coordinates are real, the values of the first step.
class DescribingReader final : public InputReader {
public:
    // Holds references only: the wrapped reader and the description must both outlive this object.
    DescribingReader(InputReader& inner, InputDescription& d) : inner_(inner), d_(d) {}

    Status open(Conversion& c) override { return inner_.open(c); }
    [[nodiscard]] bool next_pass(Conversion& c) override { return inner_.next_pass(c); }
    [[nodiscard]] GeometryResult read_geometry(Conversion& c) override { return inner_.read_geometry(c); }
    [[nodiscard]] ReaderTraits traits() const override { return inner_.traits(); }
    // The mesh is noted before the inner reader hears of the check, so the description sees the
    // state just as the conversion hands it over.
    void mesh_checked(Conversion& c) override {
        note_mesh(c);
        inner_.mesh_checked(c);
    }
    Status read_coordinates(Conversion& c) override { return inner_.read_coordinates(c); }
    void steps_planned(Conversion& c) override {
        note_box(c.state);
        inner_.steps_planned(c);
    }
    Status read_step(Conversion& c, int step) override {
        // Ranges are taken only after a successful read; a failed status goes back unchanged and
        // leaves the description's arrays alone.
        const Status rc = inner_.read_step(c, step);
        if (rc) note_values(c, step);
        return rc;
    }
    void step_done(Conversion& c, int step) override { inner_.step_done(c, step); }
    void release() override { inner_.release(); }

private:
    // Adds one InputBlock per pass. m_block counts from 0 and is shown from 1, so m_block 0 with
    // m_nblocks 3 reads "block 1 of 3".
    void note_mesh(const Conversion& c) {
        const ConvertState& s = c.state;
        InputBlock b;
        const ReaderTraits t = inner_.traits();
        if (t.blocked)
            b.name = strprintf("block %d of %d", s.m_block + 1, s.m_nblocks);
        else if (s.m_multi_element)
            b.name = strprintf("the %s elements (pass %s)", element_type_name(c.pass.type_code), c.pass.out_prefix.c_str());
        else
            b.name = "the mesh";
        if (t.structured) {
            const GridShape& g = s.m_grid;
            b.kind = g.ndim == 2 ? strprintf("structured grid %lld x %lld", static_cast<long long>(g.dim1),
                                             static_cast<long long>(g.dim2))
                                 : strprintf("structured grid %lld x %lld x %lld", static_cast<long long>(g.dim1),
                                             static_cast<long long>(g.dim2), static_cast<long long>(g.dim3));
        } else {
            b.kind = "unstructured mesh";
        }
        b.points = s.m_nnodes;
        b.cells = s.m_nelements;
        // With one type code per element the codes are tallied: codes 1, 1, 2 give counts[1] = 2
        // and counts[2] = 1. Otherwise, and for a structured grid, all elements go under
        // m_element_type. Codes outside the table are skipped because they would index past
        // counts.
        int64_t counts[kElementTypeCodes] = {0};
        if (!t.structured && static_cast<int64_t>(s.m_elemtypes.size()) == s.m_nelements) {
            for (int8_t code : s.m_elemtypes)
                if (code >= 0 && code < kElementTypeCodes) ++counts[code];
        } else if (s.m_element_type >= 0 && s.m_element_type < kElementTypeCodes) {
            counts[s.m_element_type] = s.m_nelements;
        }
        for (int code = 0; code < kElementTypeCodes; ++code)
            if (counts[code] > 0) b.cell_types.push_back({element_type_name(code), counts[code], true});
        // The totals are sums over the passes, so a point held by two passes counts twice.
        d_.points += b.points;
        d_.cells += b.cells;
        d_.blocks.push_back(std::move(b));
    }

    void note_box(const ConvertState& s) {
        // Coordinates are three numbers per row; without nodes, or with a shorter array, there is
        // no box to take and the one gathered so far stays.
        if (s.m_nnodes <= 0 || static_cast<int64_t>(s.m_coords.size()) < 3 * row_count(s)) return;
        float lo[3], hi[3];
        box_of_mesh_nodes(s, lo, hi);
        for (int a = 0; a < 3; ++a) {
            // The box holds a minimum and maximum pair per axis: x in 0 and 1, y in 2 and 3, z in
            // 4 and 5. The first pass sets the values, later ones can only widen them: a stored x
            // minimum of -1 survives a pass whose minimum is 0.
            d_.box[2 * a] = d_.has_box ? std::min<double>(d_.box[2 * a], lo[a]) : lo[a];
            d_.box[2 * a + 1] = d_.has_box ? std::max<double>(d_.box[2 * a + 1], hi[a]) : hi[a];
        }
        d_.has_box = true;
    }

    // The components of the reader's table with the step's ranges: node
    // components first, then element components (averaged onto the nodes).
    // Later passes (other element types, other blocks) widen the ranges.
    void note_values(const Conversion& c, int step) {
        const ConvertState& s = c.state;
        const int64_t row = c.step_row(step);
        const bool first_pass = !values_noted_;
        values_noted_ = true;
        // Runs on across components, since the range tables have one column per number, not per
        // component: lengths 1 and 3 take kind 0 and kinds 1 to 3.
        int kind = 0;
        // Node and element components can be told apart only when their counts add up to the
        // total; otherwise no array is marked as cell data.
        const bool split = s.m_nnodecomponents + s.m_nelemcomponents == s.m_ncomponents;
        for (int32_t k = 0; k < s.m_ncomponents && k < static_cast<int32_t>(s.m_veclen.size()); ++k) {
            InputArray a;
            a.name = k < static_cast<int32_t>(s.m_component_name.size()) ? trimmed_name(s.m_component_name[k]) : "";
            a.cell = split && k >= s.m_nnodecomponents;
            a.components = s.m_veclen[k];
            for (int comp = 0; comp < a.components; ++comp, ++kind) {
                // The tables are stored row by row: row 1 of 4 kinds with kind 2 is at 1 * 4 + 2 =
                // 6. The test that follows ends the component before an index outside the tables
                // is used.
                const size_t at = static_cast<size_t>(row * s.m_nkinds + kind);
                if (row < 0 || kind >= s.m_nkinds || at >= s.m_value_min.size() || at >= s.m_value_max.size()) break;
                a.min.push_back(s.m_value_min[at]);
                a.max.push_back(s.m_value_max[at]);
            }
            if (first_pass) {
                d_.arrays.push_back(std::move(a));
                continue;
            }
            if (static_cast<size_t>(k) >= d_.arrays.size()) continue;
            // Passes are matched by position in the component table, not by name, and only as many
            // numbers as both passes hold are compared.
            InputArray& seen = d_.arrays[static_cast<size_t>(k)];
            for (size_t comp = 0; comp < seen.min.size() && comp < a.min.size(); ++comp) {
                seen.min[comp] = std::min(seen.min[comp], a.min[comp]);
                seen.max[comp] = std::max(seen.max[comp], a.max[comp]);
            }
        }
    }

    InputReader& inner_;
    InputDescription& d_;
    bool values_noted_ = false;
};

// The family and file of an input that is not read through VTK.
void name_input(const FilterParam& p, InputDescription& d) {
    auto file = [&](const std::string& name) { d.files.push_back(path_join(p.in_dir, name)); };
    switch (p.input_format) {
        case INPUT_STL_ASCII:
        case INPUT_STL_BINARY:
            d.format = p.input_format == INPUT_STL_ASCII ? "STL ascii" : "STL binary";
            d.reader = "StlReader";
            file(p.geom_file);
            return;
        case INPUT_PLOT3D:
            d.format = "PLOT3D";
            d.reader = "Plot3dReader";
            file(p.plot3d_config_file);
            return;
        default: break;
    }
    if (p.struct_grid) {
        d.format = "AVS field";
        d.reader = "FieldReader";
        file(p.field_file.empty() ? p.geom_file : p.field_file);
    } else if (!p.ucd_inp.empty()) {
        d.format = "AVS UCD ascii";
        d.reader = "UcdReader";
        file(p.ucd_inp);
    } else {
        d.format = "AVS UCD binary";
        d.reader = "UcdReader";
        std::string step;
        // The file listed is the one of the first step; if the step can not be formatted, none is
        // listed.
        if (format_step(p.format, p.start_step, step)) file(p.in_prefix + step + p.in_suffix);
    }
}

// The input of a family the converter reads itself: a conversion of the
// first step that writes nothing (what a reader writes for itself lands in
// a scratch folder).
Status describe_own_input(const FilterParam& param, InputDescription& d) {
    name_input(param, d);
    // Declared before the reader and the conversion, so it is destroyed after them and the folder
    // outlasts both.
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        log_message(LOG_ERROR, "can not make a scratch folder for the description.\n");
        return RC_ERROR;
    }
    // The changes go into a copy: the caller's parameters keep the full step range.
    FilterParam p = param;
    p.end_step = p.start_step;
    p.nstep = 1;
    p.n_layer = 0;  // one sub-volume: nothing to divide
    p.n_layer_given = 1;
    p.out_dir = scratch.path();
    p.tmp_dir = scratch.path();
    std::unique_ptr<InputReader> reader = make_input_reader(p);
    if (!reader) return RC_ERROR;
    auto state = std::make_unique<ConvertState>();
    Conversion c(p, *state);
    c.read_only = true;
    DescribingReader describing(*reader, d);
    return filter_convert(c, describing);
}

// Describes the input and writes the description; the reasons of a failure
// go to err.
Status describe_and_show(const FilterParam& param, const std::string& param_path, bool json, MessageBatch& messages,
                         std::FILE* out, std::FILE* err) {
    InputDescription d;
    d.parameter_file = param_path;
    d.first_step = param.start_step;
    d.last_step = param.end_step;
    Status rc = RC_ERROR;
    {
        // The inner scope matters: standard output must be back before the description is written,
        // as out may be stdout itself.
        const QuietStandardOutput quiet;
        if (param.input_format == INPUT_VTK) {
            std::string why;
            const VtkModule* module = vtk_module(why);
            if (!module)
                log_message(LOG_ERROR, "can not load the VTK input module: %s.\n", why.c_str());
            else
                rc = module->describe_input(param, d);
            // Set again because the module has had d in its hands, so the name shown is the one
            // the user gave.
            d.parameter_file = param_path;
        } else {
            rc = describe_own_input(param, d);
        }
    }
    if (!rc) {
        show_errors(messages, err);
        return RC_ERROR;
    }
    std::string text;
    // The whole text is built before the first byte is written, so a failure here leaves out
    // untouched.
    try {
        text = json ? input_description_json(d) : input_description_text(d);
    } catch (const std::exception& e) {  // a name that is not UTF-8
        std::fprintf(err, "zolk_filter --info: %s: can not be described: %s\n", param_path.c_str(), e.what());
        return RC_ERROR;
    }
    // The flush is part of the test because buffered bytes may fail, on a full disk for example,
    // only when they are really written.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        std::fprintf(err, "zolk_filter --info: can not write the description\n");
        return RC_ERROR;
    }
    return RC_OK;
}

}  // namespace

int run_input_info(const std::string& param_path, bool json, std::FILE* out, std::FILE* err) {
    MessageBatch messages;
    // Declared after the batch it refers to, so it ends before the batch is destroyed.
    const CaptureMessages capture(messages);
    FilterParam param;
    bool read = false;
    try {
        read = static_cast<bool>(read_filter_param(param_path.c_str(), param));
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(parameter file).\n");
    }
    if (!read) {
        std::fprintf(err, "zolk_filter --info: %s can not be used as a parameter file\n", param_path.c_str());
        show_errors(messages, err);
        return 1;
    }
    messages.clear();  // the parameter dump
    // VTK's readers may crash on a malformed file: as in a conversion, the
    // VTK module makes the description in a reading worker.
    Status rc = RC_ERROR;
    try {
        rc = describe_and_show(param, param_path, json, messages, out, err);
    } catch (const std::exception& e) {
        log_message(LOG_ERROR, "the description stopped: %s.\n", e.what());
    }
    // Also runs after a success: errors logged along the way are shown though the status is 0.
    // After a failure already reported the batch is empty and this prints nothing more.
    show_errors(messages, err);
    return rc ? 0 : 1;
}

}  // namespace tools
