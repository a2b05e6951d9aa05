// The AVS field header: a text file of key=value lines that gives the grid's
// size and kind, and description lines that say where each coordinate axis
// and each value component of each time step is read from.
//
//   ndim=3                 grid dimension (2 or 3)
//   dim1=41 dim2=31 ...    nodes along i, j, k (one key per line)
//   nspace=3 veclen=9      coordinate axes, value components per node
//   data=float             type word of binary coordinate and value files
//   field=uniform          uniform, rectilinear or irregular
//   min_ext=x y z          lower corner
//   max_ext=x y z          upper corner
//   coord 1 file=x.dat filetype=binary skip=0 stride=1
//   variable 1 file=v.dat filetype=binary skip=4 close=0
//   EOT                    ends the descriptions of one time step
//   DO ... ENDDO           a block written once that stands for all later steps
//
// Keys are matched by containment (a key "coordinate" acts as "coord").  The
// file is read twice: the first pass only learns the number of steps, which
// sizes the per-step description table filled by the second pass.
#include "filter_io_fld.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// At most this many file descriptions (steps times axes and components):
// about 100 MB of descriptions.
constexpr int64_t kMaxDescriptions = 1'000'000;

// A line is skipped when it is a comment or holds nothing but its line end.
bool is_skipped_line(const std::string& line) {
    return line.empty() || line[0] == '#' || line[0] == '\n' || line[0] == '\r';
}

bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// Splits a line at blanks, '=', tabs and line ends and returns the first two
// tokens: the key and its value ("" when the line has no second token).
void split_key_value(const std::string& line, std::string& key, std::string& value) {
    static const char* const separators = " =\t\n\r";
    key.clear();
    value.clear();
    size_t start = line.find_first_not_of(separators);
    if (start == std::string::npos) return;
    size_t end = line.find_first_of(separators, start);
    key = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return;
    start = line.find_first_not_of(separators, end);
    if (start == std::string::npos) return;
    end = line.find_first_of(separators, start);
    value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The words of a line: pieces separated by blanks or tabs, up to a word
// that starts a "#" comment; the line end is not part of the last word.
// (With tabs kept inside words, "skip=4<tab>close=0" would lose its close
// item without notice.)
std::vector<std::string> words_of(const std::string& line) {
    static const char* const blanks = " \t\r\n";
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t start = line.find_first_not_of(blanks, pos);
        if (start == std::string::npos || line[start] == '#') break;
        size_t end = line.find_first_of(blanks, start);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

// Decimal integer at the start of the text, 0 when there is none; values
// beyond the 32-bit range are clamped.
int32_t to_int32(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A whole word that is a finite decimal number.
bool is_number(const std::string& text) {
    char* stop = nullptr;
    double v = std::strtod(text.c_str(), &stop);
    return !text.empty() && stop != text.c_str() && *stop == '\0' && std::isfinite(v);
}

float to_float(const std::string& text) { return static_cast<float>(std::strtod(text.c_str(), nullptr)); }

// The text after the first '=' of a word.
std::string item_value(const std::string& word) {
    size_t eq = word.find('=');
    return eq == std::string::npos ? std::string() : word.substr(eq + 1);
}

// First pass: the number of steps is the value of an nstep line met before
// any DO or ENDDO line, else the number of EOT lines before the first DO or
// ENDDO line, else 1.
void count_steps(FieldInput& in, std::FILE* file, bool& step_count_known) {
    in.h.nstep = 1;
    step_count_known = false;
    int64_t eot_lines = 0;
    std::string line, key, value;
    LineReader lines;
    while (lines.next(file, line)) {
        if (is_skipped_line(line)) continue;
        if (contains(line, "=")) {
            split_key_value(line, key, value);
            if (contains(key, "nstep")) {
                in.h.nstep = to_int32(value);
                step_count_known = true;
                return;
            }
        } else if (contains(line, "ENDDO")) {
            return;
        } else if (contains(line, "EOT")) {
            in.h.nstep = ++eot_lines;
            step_count_known = true;
        } else if (contains(line, "DO")) {
            return;
        }
    }
}

// The header members start from these values in the second pass, whatever
// the parameter file or an earlier header left there.
void reset_header_members(FieldInput& in) {
    FieldHeader& p = in.h;
    p.ndim = p.dim1 = p.dim2 = p.dim3 = 1;
    p.nspace = 1;
    p.veclen = 1;
    p.data.clear();
    p.field.clear();
    for (int i = 0; i < 3; ++i) {
        p.coordfile[i].clear();
        p.coordtype[i].clear();
        p.coordskip[i] = 0;
        p.coordstride[i] = 1;
        p.min_ext[i] = 0;
        p.max_ext[i] = 0;
    }
    p.valuefile.clear();
    p.valuetype.clear();
    p.valueskip = 0;
    p.stepf.clear();
    p.extent_lines_given = false;
}

// The state of the second pass.
struct HeaderReader {
    explicit HeaderReader(FieldHeader& header) : h(header) {}
    FieldHeader& h;
    int64_t step = 0;       // descriptions go to this step
    int64_t do_step = -1;   // step of the last DO line
    bool step_count_known = false;
    bool ndim_seen = false;
    bool veclen_seen = false;
    bool table_allocated = false;
    bool finished = false;  // the last described step ended

    Status allocate_table() {
        if (!alloc_step_files(h)) return RC_ERROR;
        table_allocated = true;
        return RC_OK;
    }

    // An extent line gives a corner as the three numbers after its '='.
    // Headers write it as min_ext=x y z, max_ext= x y z, min_ext = x y z or
    // max_ext=x y z; reading the numbers at fixed word positions would turn
    // all but one of these forms into a wrong corner without notice.  A line
    // without exactly three numbers after the '=' is refused.
    Status read_extent(const std::string& line, float ext[3], const char* name) {
        std::vector<std::string> words = words_of(line.substr(line.find('=') + 1));
        bool ok = words.size() == 3;
        for (size_t i = 0; ok && i < 3; ++i) ok = is_number(words[i]);
        if (!ok) {
            log_message(LOG_ERROR, "%s line must give three numbers as %s=x y z : %s\n", name, name, line.c_str());
            return RC_ERROR;
        }
        for (size_t i = 0; i < 3; ++i) ext[i] = to_float(words[i]);
        h.extent_lines_given = true;
        return RC_OK;
    }

    Status describe(const std::string& line, const std::string& value, bool is_coord) {
        if (!table_allocated && allocate_table() != RC_OK) return RC_ERROR;
        if (step >= static_cast<int64_t>(h.stepf.size())) {
            log_message(LOG_ERROR, "description of step %d beyond the %d steps of the table : %s\n",
                        static_cast<int>(step), static_cast<int>(h.stepf.size()), line.c_str());
            return RC_ERROR;
        }
        int32_t number = to_int32(value);
        StepDescs& descs = h.stepf[static_cast<size_t>(step)];
        std::vector<FileDesc>& table = is_coord ? descs.coord : descs.value;
        if (number < 1 || static_cast<size_t>(number) > table.size()) {
            log_message(LOG_ERROR, "%s number %d is outside 1 ... %d : %s\n", is_coord ? "coord" : "variable",
                        number, static_cast<int>(table.size()), line.c_str());
            return RC_ERROR;
        }
        size_t index = static_cast<size_t>(number - 1);
        FileDesc& d = table[index];
        for (const std::string& word : words_of(line)) apply_item(word, d, is_coord, index);
        return RC_OK;
    }

    // The first item that the word contains decides.
    void apply_item(const std::string& word, FileDesc& d, bool is_coord, size_t axis) {
        FieldHeader& p = h;
        std::string v = item_value(word);
        if (contains(word, "file=")) {
            d.fname = v;
            (is_coord ? p.coordfile[axis] : p.valuefile) = v;
        } else if (contains(word, "filetype=")) {
            d.ftype = v;
            (is_coord ? p.coordtype[axis] : p.valuetype) = v;
        } else if (contains(word, "skip=")) {
            d.skip = to_int32(v);
            (is_coord ? p.coordskip[axis] : p.valueskip) = d.skip;
        } else if (contains(word, "offset=")) {
            d.offset = to_int32(v);
        } else if (contains(word, "stride=")) {
            d.stride = to_int32(v);
            if (is_coord) p.coordstride[axis] = d.stride;
        } else if (contains(word, "close=")) {
            d.close = static_cast<int8_t>(to_int32(v));
        }
    }

    // A key=value line, by the first keyword that the key contains.
    Status key_line(const std::string& line) {
        FieldHeader& p = h;
        std::string key, value;
        split_key_value(line, key, value);
        Status rc = RC_OK;
        if (contains(key, "nstep")) {
            p.nstep = to_int32(value);
        } else if (contains(key, "ndim")) {
            p.ndim = to_int32(value);
            ndim_seen = true;
        } else if (contains(key, "dim1")) {
            p.dim1 = to_int32(value);
        } else if (contains(key, "dim2")) {
            p.dim2 = to_int32(value);
        } else if (contains(key, "dim3")) {
            p.dim3 = to_int32(value);
        } else if (contains(key, "nspace")) {
            p.nspace = to_int32(value);
        } else if (contains(key, "veclen")) {
            p.veclen = to_int32(value);
            veclen_seen = true;
        } else if (contains(key, "data")) {
            p.data = value;
        } else if (contains(key, "field")) {
            p.field = value;
        } else if (contains(key, "min_ext")) {
            rc = read_extent(line, p.min_ext, "min_ext");
        } else if (contains(key, "max_ext")) {
            rc = read_extent(line, p.max_ext, "max_ext");
        } else if (contains(key, "coord")) {
            rc = describe(line, value, true);
        } else if (contains(key, "variable")) {
            rc = describe(line, value, false);
        }
        if (rc != RC_OK) return rc;
        if (step_count_known && ndim_seen && veclen_seen && !table_allocated) return allocate_table();
        return RC_OK;
    }

    Status line(const std::string& text) {
        if (contains(text, "filetype=unformatted")) {
            log_message(LOG_ERROR, "Not support file_type=unformatted .\n");
            return RC_ERROR;
        }
        if (contains(text, "=")) return key_line(text);
        if (contains(text, "ENDDO")) return RC_OK;
        if (contains(text, "EOT")) {
            if (++step >= h.nstep) finished = true;
        } else if (contains(text, "DO")) {
            do_step = step;
        }
        return RC_OK;
    }
};

void log_desc(const char* what, int64_t step, size_t index, const FileDesc& d) {
    int s = static_cast<int>(step), i = static_cast<int>(index);
    log_message(LOG_INFO, "param->stepf[%3d].%s[%2d].fname : %s\n", s, what, i, d.fname.c_str());
    log_message(LOG_INFO, "param->stepf[%3d].%s[%2d].ftype : %s\n", s, what, i, d.ftype.c_str());
    log_message(LOG_INFO, "param->stepf[%3d].%s[%2d].skip  : %d\n", s, what, i, d.skip);
    log_message(LOG_INFO, "param->stepf[%3d].%s[%2d].offset: %d\n", s, what, i, d.offset);
    log_message(LOG_INFO, "param->stepf[%3d].%s[%2d].stride: %d\n", s, what, i, static_cast<int>(d.stride));
    log_message(LOG_INFO, "param->stepf[%3d].%s[%2d].close : %d\n", s, what, i, d.close);
}

void log_header(FieldInput& in, int64_t do_step) {
    const FieldHeader& p = in.h;
    log_message(LOG_INFO, "param->nstep    : %d\n", static_cast<int>(p.nstep));
    log_message(LOG_INFO, "param->ndim     : %d\n", static_cast<int>(p.ndim));
    log_message(LOG_INFO, "param->dim1     : %d\n", static_cast<int>(p.dim1));
    log_message(LOG_INFO, "param->dim2     : %d\n", static_cast<int>(p.dim2));
    log_message(LOG_INFO, "param->dim3     : %d\n", static_cast<int>(p.dim3));
    log_message(LOG_INFO, "param->nspace   : %d\n", static_cast<int>(p.nspace));
    log_message(LOG_INFO, "param->veclen   : %d\n", static_cast<int>(p.veclen));
    log_message(LOG_INFO, "param->data     : %s\n", p.data.c_str());
    log_message(LOG_INFO, "param->field    : %s\n", p.field.c_str());
    for (int i = 0; i < 3; ++i) {
        log_message(LOG_INFO, "param->coordfile   : %s\n", p.coordfile[i].c_str());
        log_message(LOG_INFO, "param->coordtype   : %s\n", p.coordtype[i].c_str());
        log_message(LOG_INFO, "param->coordskip   : %d\n", static_cast<int>(p.coordskip[i]));
        log_message(LOG_INFO, "param->coordstride : %d\n", static_cast<int>(p.coordstride[i]));
    }
    log_message(LOG_INFO, "param->valuefile   : %s\n", p.valuefile.c_str());
    log_message(LOG_INFO, "param->valuetype   : %s\n", p.valuetype.c_str());
    log_message(LOG_INFO, "param->valueskip   : %d\n", static_cast<int>(p.valueskip));
    log_message(LOG_INFO, "do_step            : %d\n", static_cast<int>(do_step));
    for (int i = 0; i < 3; ++i) log_message(LOG_INFO, "param->min_ext[%d]  : %f\n", i, p.min_ext[i]);
    for (int i = 0; i < 3; ++i) log_message(LOG_INFO, "param->max_ext[%d]  : %f\n", i, p.max_ext[i]);
    for (int64_t s = 0; s < p.nstep && s <= 3 && s < static_cast<int64_t>(p.stepf.size()); ++s) {
        const StepDescs& d = p.stepf[static_cast<size_t>(s)];
        for (size_t i = 0; i < d.coord.size(); ++i) log_desc("coord", s, i, d.coord[i]);
        for (size_t i = 0; i < d.value.size(); ++i) log_desc("value", s, i, d.value[i]);
    }
}

// A DO block written once stands for every later step: the descriptions of
// the DO step are copied into all steps after it.
void copy_do_block(FieldInput& in, int64_t do_step) {
    std::vector<StepDescs>& stepf = in.h.stepf;
    if (do_step < 0 || do_step >= static_cast<int64_t>(stepf.size())) return;
    for (size_t s = static_cast<size_t>(do_step) + 1; s < stepf.size(); ++s) stepf[s] = stepf[static_cast<size_t>(do_step)];
}

// The table must match the sizes the header ends with: the coordinate and
// value readers walk it by nstep, nspace and veclen.
Status check_table(FieldInput& in) {
    const FieldHeader& p = in.h;
    if (p.stepf.empty()) {
        log_message(LOG_ERROR,
                    "the field header describes no file: it needs coord or variable lines, or an nstep "
                    "line or EOT lines together with ndim and veclen lines.\n");
        return RC_ERROR;
    }
    bool sizes_match = static_cast<int64_t>(p.stepf.size()) == p.nstep;
    for (const StepDescs& d : p.stepf)
        sizes_match = sizes_match && static_cast<int64_t>(d.coord.size()) == p.nspace &&
                      static_cast<int64_t>(d.value.size()) == p.veclen;
    if (!sizes_match) {
        log_message(LOG_ERROR,
                    "the field header changes nstep, nspace or veclen after its first description line "
                    "(table of %d steps, header nstep %d, nspace %d, veclen %d).\n",
                    static_cast<int>(p.stepf.size()), static_cast<int>(p.nstep), static_cast<int>(p.nspace),
                    static_cast<int>(p.veclen));
        return RC_ERROR;
    }
    return RC_OK;
}

// Node and cell counts of the lattice.  Node numbers are stored as 32-bit
// integers, so the node count must fit in one.
Status set_mesh_sizes(FieldInput& in) {
    const FieldHeader& p = in.h;
    ConvertState& s = in.c.state;
    if (p.ndim != 2 && p.ndim != 3) {
        log_message(LOG_ERROR, "Not support dimension : %d\n", static_cast<int>(p.ndim));
        return RC_ERROR;
    }
    if (p.dim1 < 1 || p.dim2 < 1 || p.dim3 < 1 || (p.ndim == 2 && p.dim3 != 1)) {
        log_message(LOG_ERROR, "Not support grid size : %d x %d x %d (ndim %d)\n", static_cast<int>(p.dim1),
                    static_cast<int>(p.dim2), static_cast<int>(p.dim3), static_cast<int>(p.ndim));
        return RC_ERROR;
    }
    int64_t nodes = p.dim1 * p.dim2;  // each factor is below 2^31
    if (nodes <= INT32_MAX) nodes *= p.dim3;
    if (nodes > INT32_MAX) {
        log_message(LOG_ERROR, "Not support grid size : %d x %d x %d nodes exceed %d\n", static_cast<int>(p.dim1),
                    static_cast<int>(p.dim2), static_cast<int>(p.dim3), INT32_MAX);
        return RC_ERROR;
    }
    s.m_nnodes = nodes;
    if (p.ndim == 2) {
        s.m_nelements = (p.dim1 - 1) * (p.dim2 - 1);
        s.m_elemcoms = 4;
        s.m_element_type = ELEM_QUAD;
    } else {
        s.m_nelements = (p.dim1 - 1) * (p.dim2 - 1) * (p.dim3 - 1);
        s.m_elemcoms = 8;
        s.m_element_type = ELEM_HEXA;
    }
    s.m_connectsize = s.m_elemcoms * s.m_nelements;
    s.m_grid = GridShape{p.ndim, p.dim1, p.dim2, p.dim3};
    s.m_ncomponents = s.m_nkinds = static_cast<int32_t>(p.veclen);
    s.m_desctype = 1;
    s.m_datatype = 1;
    return RC_OK;
}

Status read_header_lines(std::FILE* file, HeaderReader& reader) {
    std::string line;
    LineReader lines;
    while (!reader.finished && lines.next(file, line)) {
        if (is_skipped_line(line)) continue;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (reader.line(line) != RC_OK) return RC_ERROR;
    }
    return RC_OK;
}

}  // namespace

Status alloc_step_files(FieldHeader& p) {
    if (p.nstep < 1 || p.nspace < 0 || p.nspace > 3 || p.veclen < 0 || p.veclen > kMaxKinds) {
        log_message(LOG_ERROR,
                    "Not support nstep %d, nspace %d, veclen %d (nstep >= 1, nspace 0 ... 3, veclen 0 ... %d).\n",
                    static_cast<int>(p.nstep), static_cast<int>(p.nspace), static_cast<int>(p.veclen), kMaxKinds);
        return RC_ERROR;
    }
    // Every description costs about a hundred bytes; a mistyped nstep or
    // veclen must fail here rather than exhaust the memory.
    const int64_t descriptions = p.nstep * (p.nspace + p.veclen + 1);
    if (descriptions > kMaxDescriptions) {
        log_message(LOG_ERROR, "Not support nstep %d with nspace %d and veclen %d: more than %lld file descriptions.\n",
                    static_cast<int>(p.nstep), static_cast<int>(p.nspace), static_cast<int>(p.veclen),
                    static_cast<long long>(kMaxDescriptions));
        return RC_ERROR;
    }
    try {
        std::vector<StepDescs> table(static_cast<size_t>(p.nstep));
        for (StepDescs& d : table) {
            d.coord.assign(static_cast<size_t>(p.nspace), FileDesc{});
            d.value.assign(static_cast<size_t>(p.veclen), FileDesc{});
        }
        p.stepf = std::move(table);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "can not allocate memory(sf).\n");
        return RC_ERROR;
    } catch (const std::length_error&) {
        log_message(LOG_ERROR, "can not allocate memory(sf).\n");
        return RC_ERROR;
    }
    return RC_OK;
}

Status read_filter_fld(FieldInput& in) {
    const std::string path = path_join(in.c.pass.in_dir, in.c.param.field_file);
    std::FILE* file = open_input_file(path, "r");
    if (!file) {
        std::printf("Can't open file : %s\n", path.c_str());
        std::fflush(stdout);
        return RC_ERROR;
    }
    HeaderReader reader(in.h);
    count_steps(in, file, reader.step_count_known);
    std::rewind(file);
    reset_header_members(in);
    Status rc = read_header_lines(file, reader);
    if (std::ferror(file)) {
        log_message(LOG_ERROR, "can not read %s.\n", path.c_str());
        rc = RC_ERROR;
    }
    std::fclose(file);
    if (!rc) return rc;
    if (!check_table(in)) return RC_ERROR;
    log_header(in, reader.do_step);
    copy_do_block(in, reader.do_step);
    return set_mesh_sizes(in);
}
