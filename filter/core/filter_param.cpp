// The parameter file: lines of the form key=value.
//
// A line is classified by the first key name of the key table that occurs
// in its key part, the text before its first "=" (the whole line when it has
// none), so the order of the table matters: "vtk_in_prefix" must be tested
// before "in_prefix".  The value is never searched: a path such as
// "/data/in_prefix_runs/out" is an ordinary value.  Text values lose every
// blank (tabs stay); numeric values are the leading integer of the raw text
// after the first "=".
#include "core/filter_param.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/convert_state.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

FilterParam Fparam;

namespace {

// Text keys first (up to UcdInp), numeric keys after them.
enum class Key {
    VtkArrays,
    StlAsciiFile,
    StlBinFile,
    Plot3dConfigFile,
    VtkFile,
    VtkInPrefix,
    VtkInSuffix,
    InPrefix,
    InSuffix,
    OutPrefix,
    OutSuffix,
    Format,
    InDir,
    OutDir,
    FieldFile,
    GeomFile,
    UcdInp,
    StartStep,
    EndStep,
    NLayer,
    ElemAve,
    OutNum,
    FileType,
    Component,
    Nodesearch,
    Headfoot,
    Avsucd,
    MpiVolumeDiv,
    MpiStepDiv,
    MpiDiv,
    MultiElementType,
    TempDelete,
    Blocksize,
    VtkIsolation,
    VtkReadAhead,
    VtkReads,
    VtkSharedNodes,
};

struct KeyName {
    const char* name;
    const char* alias;  // nullptr when the key has none
    Key key;
};

// Search order: the first entry whose name or alias occurs in the line's key
// part wins.
constexpr KeyName kKeyTable[] = {
    {"vtk_arrays", nullptr, Key::VtkArrays},
    {"stl_ascii_file", nullptr, Key::StlAsciiFile},
    {"stl_bin_file", nullptr, Key::StlBinFile},
    {"plot3d_config_file", nullptr, Key::Plot3dConfigFile},
    {"vtk_file", nullptr, Key::VtkFile},
    {"vtk_in_prefix", nullptr, Key::VtkInPrefix},
    {"vtk_in_suffix", nullptr, Key::VtkInSuffix},
    {"in_prefix", nullptr, Key::InPrefix},
    {"in_suffix", nullptr, Key::InSuffix},
    {"out_prefix", nullptr, Key::OutPrefix},
    {"out_suffix", nullptr, Key::OutSuffix},
    {"format", nullptr, Key::Format},
    {"in_dir", nullptr, Key::InDir},
    {"out_dir", nullptr, Key::OutDir},
    {"field_file", nullptr, Key::FieldFile},
    {"geom_file", nullptr, Key::GeomFile},
    {"ucd_inp", nullptr, Key::UcdInp},
    {"start_step", nullptr, Key::StartStep},
    {"end_step", nullptr, Key::EndStep},
    {"n_layer", "layer_number", Key::NLayer},
    {"element_average", "ave_element", Key::ElemAve},
    {"file_number", "output_number", Key::OutNum},
    {"file_type", "output_type", Key::FileType},
    {"component", nullptr, Key::Component},
    {"nodesearch", nullptr, Key::Nodesearch},
    {"headfoot", nullptr, Key::Headfoot},
    {"avsucd", nullptr, Key::Avsucd},
    {"mpi_volume_div", nullptr, Key::MpiVolumeDiv},
    {"mpi_step_div", nullptr, Key::MpiStepDiv},
    {"mpi_div", nullptr, Key::MpiDiv},
    {"multi_element_type", nullptr, Key::MultiElementType},
    {"temp_delete", nullptr, Key::TempDelete},
    {"blocksize", nullptr, Key::Blocksize},
    {"vtk_isolation", nullptr, Key::VtkIsolation},
    {"vtk_read_ahead", nullptr, Key::VtkReadAhead},
    {"vtk_reads", nullptr, Key::VtkReads},
    {"vtk_shared_nodes", nullptr, Key::VtkSharedNodes},
};

// What a line says once its key is known.
struct LineValue {
    std::string text;  // value without blanks, up to the line end
    long long number;  // leading integer of the raw value
};

// What the lines of the file say beyond the members they set.
struct ReadState {
    bool parallel_keys = false;  // the keys of the process division take values
    bool struct_grid_given = false;
    int64_t line_no = 0;
    bool refused = false;  // a line that cannot be taken
};

// The key of a line, searched for only before its first "=": a value may
// hold any text, key names included, without changing the key of its line.
// A line without "=" is searched whole, so that a known key without a value
// can still be noted.
const KeyName* find_key(const std::string& line) {
    const std::string_view key_part = std::string_view(line).substr(0, line.find('='));
    for (const KeyName& entry : kKeyTable) {
        if (key_part.find(entry.name) != std::string_view::npos) return &entry;
        if (entry.alias && key_part.find(entry.alias) != std::string_view::npos) return &entry;
    }
    return nullptr;
}

// The text after the first "=" up to the first line feed or carriage return.
std::string raw_value(const std::string& line, size_t equals) {
    size_t start = equals + 1;
    size_t end = line.find_first_of("\n\r", start);
    if (end == std::string::npos) end = line.size();
    return line.substr(start, end - start);
}

LineValue parse_value(const std::string& raw) {
    LineValue v;
    for (char c : raw)
        if (c != ' ') v.text += c;
    // Leading white space, an optional sign and the digits up to the first
    // other character; no digits give 0 and out-of-range values saturate.
    v.number = std::strtoll(raw.c_str(), nullptr, 10);
    return v;
}

// 8-bit members keep the low 8 bits of the number.
uint8_t low_byte(long long n) { return static_cast<uint8_t>(n); }

void apply_text_key(FilterParam& p, Key key, std::string value, ReadState& st) {
    switch (key) {
        case Key::VtkArrays: p.vtk_arrays = value; break;
        case Key::StlAsciiFile:
            p.geom_file = value;
            p.input_format = INPUT_STL_ASCII;
            break;
        case Key::StlBinFile:
            p.geom_file = value;
            p.input_format = INPUT_STL_BINARY;
            break;
        case Key::Plot3dConfigFile:
            p.plot3d_config_file = value;
            p.input_format = INPUT_PLOT3D;
            break;
        case Key::VtkFile:
            p.field_file = value;
            p.input_format = INPUT_VTK;
            break;
        case Key::VtkInPrefix:
            p.in_prefix = value;
            p.input_format = INPUT_VTK;
            break;
        case Key::VtkInSuffix:
            p.in_suffix = value;
            p.input_format = INPUT_VTK;
            break;
        case Key::InPrefix: p.in_prefix = value; break;
        case Key::InSuffix: p.in_suffix = value; break;
        case Key::OutPrefix:
            // "case." names the same outputs as "case".
            if (!value.empty() && value.back() == '.') value.pop_back();
            p.out_prefix = value;
            break;
        case Key::OutSuffix:
            if (!value.empty() && value.front() == '.') value.erase(0, 1);
            p.out_suffix = value;
            break;
        case Key::Format: p.format = value; break;
        case Key::InDir:
            if (!value.empty()) p.in_dir = value;
            break;
        case Key::OutDir:
            if (!value.empty()) p.out_dir = value;
            break;
        case Key::FieldFile:
            p.field_file = value;
            st.struct_grid_given = true;
            break;
        case Key::GeomFile:
            p.geom_file = value;
            st.struct_grid_given = true;
            break;
        case Key::UcdInp: p.ucd_inp = value; break;
        default: break;
    }
}

void apply_number_key(FilterParam& p, Key key, long long n) {
    switch (key) {
        case Key::StartStep: p.start_step = n; break;
        case Key::EndStep: p.end_step = n; break;
        case Key::NLayer:
            p.n_layer = n;
            p.n_layer_given = 1;
            break;
        case Key::ElemAve: p.elem_ave = n; break;
        case Key::OutNum: p.out_num = n; break;
        case Key::FileType: p.file_type = low_byte(n); break;
        case Key::Component: p.component = n; break;
        case Key::Nodesearch: p.nodesearch = low_byte(n); break;
        case Key::Headfoot: p.headfoot = low_byte(n); break;
        case Key::Avsucd: p.avsucd = low_byte(n); break;
        case Key::MultiElementType: p.mult_element_type = low_byte(n); break;
        case Key::TempDelete: p.temp_delete = low_byte(n); break;
        case Key::Blocksize: p.blocksize = n; break;
        case Key::MpiVolumeDiv: p.mpi_volume_div = static_cast<int32_t>(n); break;
        case Key::MpiStepDiv: p.mpi_step_div = static_cast<int32_t>(n); break;
        case Key::MpiDiv: p.mpi_div = low_byte(n); break;
        case Key::VtkIsolation: p.vtk_isolation = low_byte(n); break;
        case Key::VtkReadAhead: p.vtk_read_ahead = low_byte(n); break;
        case Key::VtkReads:
            p.vtk_reads = static_cast<int32_t>(std::clamp<long long>(n, 0, 1024));
            p.vtk_reads_given = true;
            break;
        case Key::VtkSharedNodes: p.vtk_shared_nodes = low_byte(n); break;
        default: break;
    }
}

// The keys of the process division take no value in a conversion by one
// process: their line is noted in the log, with or without "=".  False for
// every other key, and for these keys when they are used.
bool note_ignored_key(Key key, const ReadState& st) {
    if (st.parallel_keys) return false;
    switch (key) {
        case Key::MpiVolumeDiv: log_message(LOG_INFO, "paramter (mpi_volume_div) is ignored.\n"); return true;
        case Key::MpiStepDiv: log_message(LOG_INFO, "paramter (mpi_step_div) is ignored.\n"); return true;
        case Key::MpiDiv: log_message(LOG_INFO, "paramter (mpi_div) is ignored.\n"); return true;
        default: return false;
    }
}

void apply_line(FilterParam& p, const KeyName& entry, const LineValue& v, ReadState& st) {
    // The keys up to ucd_inp take text, the rest numbers (see the enum).
    if (entry.key <= Key::UcdInp)
        apply_text_key(p, entry.key, v.text, st);
    else
        apply_number_key(p, entry.key, v.number);
}

void handle_line(FilterParam& p, const std::string& line, ReadState& st) {
    ++st.line_no;
    // Only a line feed or "#" in the first column makes a line void; a "#"
    // after blanks is ordinary text.
    if (line[0] == '\n' || line[0] == '#') return;
    const KeyName* entry = find_key(line);
    if (!entry || note_ignored_key(entry->key, st)) return;
    // A NUL byte would cut the value short wherever it becomes a file name
    // ("a<NUL>b" would name the files "a"), so such a line is refused.
    if (line.find('\0') != std::string::npos) {
        log_message(LOG_ERROR, "line %lld of the parameter file holds a NUL byte; the %s line is refused.\n",
                    static_cast<long long>(st.line_no), entry->name);
        st.refused = true;
        return;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
        // A known key without "=" gives no value; it is most likely a typing
        // slip, so it is named in the log instead of passing unnoticed.
        std::string shown = line.substr(0, line.find_first_of("\n\r"));
        log_message(LOG_INFO, "parameter line without \"=\" is ignored: %s\n", shown.c_str());
        return;
    }
    apply_line(p, *entry, parse_value(raw_value(line, equals)), st);
}

// 64-bit members are shown through "%d": their low 32 bits.
int low32(int64_t v) { return static_cast<int32_t>(v); }

void log_parameters(const FilterParam& p) {
    log_message(LOG_INFO, "NEW:param->input_format     : %i\n", p.input_format);
    log_message(LOG_INFO, "param->in_dir     : %s\n", p.in_dir.c_str());
    log_message(LOG_INFO, "param->in_prefix  : %s\n", p.in_prefix.c_str());
    log_message(LOG_INFO, "param->in_suffix  : %s\n", p.in_suffix.c_str());
    log_message(LOG_INFO, "param->out_dir    : %s\n", p.out_dir.c_str());
    log_message(LOG_INFO, "param->out_prefix : %s\n", p.out_prefix.c_str());
    log_message(LOG_INFO, "param->out_suffix : %s\n", p.out_suffix.c_str());
    log_message(LOG_INFO, "param->tmp_dir    : %s\n", p.tmp_dir.c_str());
    log_message(LOG_INFO, "param->format     : %s\n", p.format.c_str());
    log_message(LOG_INFO, "param->start_step : %d\n", low32(p.start_step));
    log_message(LOG_INFO, "param->end_step   : %d\n", low32(p.end_step));
    log_message(LOG_INFO, "param->n_layer    : %d\n", low32(p.n_layer));
    log_message(LOG_INFO, "param->elem_ave   : %d\n", low32(p.elem_ave));
    log_message(LOG_INFO, "param->file_type  : %d\n", p.file_type);
    log_message(LOG_INFO, "param->out_num    : %d\n", low32(p.out_num));
    log_message(LOG_INFO, "param->field_file : %s\n", p.field_file.c_str());
    log_message(LOG_INFO, "param->ucd_inp    : %s\n", p.ucd_inp.c_str());
    log_message(LOG_INFO, "param->geom_file  : %s\n", p.geom_file.c_str());
    log_message(LOG_INFO, "param->avsucd     : %d\n", p.avsucd);
    log_message(LOG_INFO, "param->mpi_div          : %d\n", p.mpi_div);
    log_message(LOG_INFO, "param->mpi_volume_div   : %d\n", p.mpi_volume_div);
    log_message(LOG_INFO, "param->mpi_step_div     : %d\n", p.mpi_step_div);
    log_message(LOG_INFO, "param->mult_element_type: %d\n", p.mult_element_type);
    log_message(LOG_INFO, "param->temp_delete      : %d\n", p.temp_delete);
    log_message(LOG_INFO, "param->blocksize        : %d\n", low32(p.blocksize));
    log_message(LOG_INFO, "param->vtk_isolation    : %d\n", p.vtk_isolation);
    log_message(LOG_INFO, "param->vtk_read_ahead   : %d\n", p.vtk_read_ahead);
    // Logged when set, so that the logs of parameter files without it stay
    // as they were.
    if (p.vtk_reads_given) log_message(LOG_INFO, "param->vtk_reads        : %d\n", p.vtk_reads);
    if (p.vtk_shared_nodes) log_message(LOG_INFO, "param->vtk_shared_nodes : %d\n", p.vtk_shared_nodes);
    if (!p.vtk_arrays.empty()) log_message(LOG_INFO, "param->vtk_arrays      : %s\n", p.vtk_arrays.c_str());
}

// The step range must run forwards and its length must be countable.
bool check_step_range(FilterParam& p) {
    if (p.end_step < p.start_step) {
        log_message(LOG_ERROR, "The laege and small relation is wrong.\n");
        return false;
    }
    int64_t span = 0;
    if (__builtin_sub_overflow(p.end_step, p.start_step, &span) || span == INT64_MAX) {
        log_message(LOG_ERROR, "The step range %lld to %lld is too long.\n",
                    static_cast<long long>(p.start_step), static_cast<long long>(p.end_step));
        return false;
    }
    p.nstep = span + 1;
    // Step numbers are 32-bit in file names and in the summary file: a
    // number beyond would be converted as its low 32 bits, another step.
    for (const int64_t step : {p.start_step, p.end_step})
        if (step < INT32_MIN || step > INT32_MAX) {
            log_message(LOG_ERROR, "The step number %lld is outside the 32-bit range %d to %d.\n",
                        static_cast<long long>(step), INT32_MIN, INT32_MAX);
            return false;
        }
    return true;
}

// The step format becomes part of file names; only a format with exactly
// one integer conversion can be applied safely to a step number.
bool check_step_format(const FilterParam& p) {
    std::string why;
    if (validate_step_format(p.format, &why)) return true;
    log_message(LOG_ERROR, "format %s is not usable: %s.\n", p.format.c_str(), why.c_str());
    return false;
}

}  // namespace

Status read_filter_param(const char* path, FilterParam& p, bool parallel_keys) {
    p = FilterParam{};
    // A FIFO would block the open and a device be read for ever.
    std::FILE* file = is_regular_file(path) ? std::fopen(path, "r") : nullptr;
    if (!file) {
        std::printf("can not open %s .\n", path);
        std::fflush(stdout);
        return RC_ERROR;
    }

    ReadState st;
    st.parallel_keys = parallel_keys;
    std::string line;
    LineReader lines;
    while (lines.next(file, line)) handle_line(p, line, st);
    // A read error (a directory given as the file, a failing disk, a line
    // that cannot be stored) must not pass for a short file whose missing
    // lines take their defaults.
    const bool read_failed = lines.failed() || std::ferror(file) != 0;
    std::fclose(file);
    if (read_failed) {
        log_message(LOG_ERROR, "can not read %s.\n", path);
        return RC_ERROR;
    }

    p.tmp_dir = p.out_dir;
    log_parameters(p);

    if (p.n_layer > kMaxOctreeDepth) {
        p.n_layer = kMaxOctreeDepth;
        log_message(LOG_INFO, "The value of specified n_layer exceeded the limit value.\n");
    }

    p.struct_grid = st.struct_grid_given ? 1 : 0;
    log_message(LOG_INFO, "param->struct_grid      : %d\n", p.struct_grid);

    bool steps_ok = check_step_range(p);
    bool format_ok = check_step_format(p);
    return steps_ok && format_ok && !st.refused ? RC_OK : RC_ERROR;
}
