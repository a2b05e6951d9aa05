/*
 * Turns the lines of a configuration file into three file descriptions and the grid kind.
 * read_plot3d_config starts from the defaults, passes each line to apply_plot3d_config_line and
 * logs the result. The section of a line chooses the description, and its key chooses the settings
 * to change. A line that cannot be split, or that names no known section or key, changes nothing
 * and gives no message, so a misspelt setting leaves the default in force.
 */
#include "filter_io_plot3d_config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/filter_param.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"


namespace {

// Plain character ranges do not depend on the locale, and a negative char is simply not a letter.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits "section_key=value": the section is a run of letters, the key a run
// of letters and underscores after the first underscore, the value the first
// word after the equals sign.  False unless all three parts are present.
bool split_config_line(const std::string& line, std::string& section, std::string& key, std::string& value) {
    // For "solution_file_prefix= flow x" this gives "solution", "file_prefix" and "flow"; the rest
    // of the line is ignored. Blanks are skipped only after the equals sign, so a blank before it,
    // or a digit in the section or key, makes the split fail.
    size_t i = 0;
    while (i < line.size() && is_letter(line[i])) ++i;
    if (i == 0) return false;
    section = line.substr(0, i);
    if (i >= line.size() || line[i] != '_') return false;
    size_t key_start = ++i;
    while (i < line.size() && (is_letter(line[i]) || line[i] == '_')) ++i;
    if (i == key_start) return false;
    key = line.substr(key_start, i - key_start);
    if (i >= line.size() || line[i] != '=') return false;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t value_start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // Refusing an empty value here is what lets apply_plot3d_config_line look at value[0] without
    // a test.
    if (i == value_start) return false;
    value = line.substr(value_start, i - value_start);
    return true;
}

bool has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool starts_with_either(const std::string& value, char a, char b) {
    return !value.empty() && (value[0] == a || value[0] == b);
}

// A decimal integer as the leading digits of the value (0 when there are
// none), clamped to the range of int.
int decimal_value(const std::string& value) {
    errno = 0;
    // strtol stops at the limits of long when the number is too large, so such a value still ends
    // at INT_MAX or INT_MIN below. "12abc" gives 12.
    long v = std::strtol(value.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

Plot3dConfig default_plot3d_config() {
    Plot3dConfig config;
    // Each record carries its own index, so it still tells its kind when it is passed on alone.
    for (int k = 0; k < 3; ++k) config.file[k].kind = k;
    // The struct starts with 3 variables for each kind; the solution and function records need
    // their own counts.
    config.file[P3D_KIND_COORDINATE].num_vars = 3;
    config.file[P3D_KIND_SOLUTION].num_vars = 5;
    config.file[P3D_KIND_FUNCTION].num_vars = 0;
    return config;
}

void apply_plot3d_config_line(Plot3dConfig& config, const std::string& line) {
    // Only a '#' in the first column is tested. An indented one is dropped as well, because the
    // split needs a letter at the start.
    if (line.empty() || line[0] == '#') return;
    std::string section, key, value;
    if (!split_config_line(line, section, key, value)) return;

    Plot3dFileConfig* record = nullptr;
    // The words are searched for inside the section and are case-sensitive. The first match wins,
    // so "coordinates" also selects the coordinate record, while "Coordinate" selects none.
    if (has(section, "coordinate"))
        record = &config.file[P3D_KIND_COORDINATE];
    else if (has(section, "solution"))
        record = &config.file[P3D_KIND_SOLUTION];
    else if (has(section, "function"))
        record = &config.file[P3D_KIND_FUNCTION];
    else
        return;

    // Every key is tested on its own; a mode value only counts by its first
    // character and can only move its setting away from the default.
    if (has(key, "field_type")) config.field_type = value;
    // Either name part is enough to mark the kind as given, and that mark decides whether solution
    // and function files take part.
    if (has(key, "file_prefix")) {
        record->file_prefix = value;
        record->given = 1;
    }
    if (has(key, "file_suffix")) {
        record->file_suffix = value;
        record->given = 1;
    }
    // A later line with 0 does not undo an earlier 1, whereas names and num_vars take the value of
    // the last line that sets them.
    if (has(key, "mode_iblanks") && value[0] == '1') record->has_iblanks = 1;
    if (has(key, "mode_endian") && starts_with_either(value, 'B', 'b')) record->endian = 1;
    if (has(key, "read_mode") && starts_with_either(value, 'B', 'b')) record->read_mode = 1;
    if (has(key, "mode_precision") && starts_with_either(value, 'F', 'f')) record->precision = P3D_FLOAT;
    // Markers and block counts are on by default, so only a value starting with '0' has an effect.
    if (has(key, "mode_usebytecount") && value[0] == '0') record->use_bytecount = 0;
    if (has(key, "mode_useblockcount") && value[0] == '0') record->use_blockcount = 0;
    if (has(key, "num_vars")) record->num_vars = decimal_value(value);
}

// The labels say "grid" for all three kinds; the heading logged before each call tells which one
// is meant.
void print_plot3d_config(const Plot3dFileConfig& record) {
    log_message(LOG_INFO, "##\t grid_file_prefix:%s \n", record.file_prefix.c_str());
    log_message(LOG_INFO, "##\t grid_file_suffix:%s \n", record.file_suffix.c_str());
    log_message(LOG_INFO, "##\t  has_iblanks: %i \n", record.has_iblanks);
    log_message(LOG_INFO, "##\t  readmode: %i \n", record.read_mode);
    log_message(LOG_INFO, "##\t  precision: %i \n", record.precision);
    log_message(LOG_INFO, "##\t  use bytecount: %i \n", record.use_bytecount);
    log_message(LOG_INFO, "##\t  num vars: %i \n", record.num_vars);
    // Whether this kind of file takes part in the conversion.
    log_message(LOG_INFO, "##\t  read grid: %i \n", record.given);
}

Status read_plot3d_config(const Conversion& c, Plot3dConfig& config) {
    // Starting from the defaults keeps settings of an earlier call from showing through.
    config = default_plot3d_config();
    std::string path = path_join(c.pass.in_dir, c.param.plot3d_config_file);
    // The file type is tested first, so a directory of that name ends in the same message as a
    // file that cannot be opened.
    FilePtr file(is_regular_file(path) ? std::fopen(path.c_str(), "r") : nullptr);
    if (!file) {
        log_message(LOG_ERROR, "can not open PLOT3D config: %s .\n", path.c_str());
        FILTER_ABORT("Cannot open config file");
    }
    log_message(LOG_INFO, "Reading PLOT3D config file:%s\n", path.c_str());
    std::string line;
    LineReader lines;
    while (lines.next(file.get(), line)) apply_plot3d_config_line(config, line);
    // The loop above ends at the end of the file and on a failed read alike. Without this test a
    // file read halfway would pass as complete.
    if (lines.failed() || std::ferror(file.get())) {
        log_message(LOG_ERROR, "can not read PLOT3D config: %s .\n", path.c_str());
        FILTER_ABORT("Cannot read config file");
    }
    file.reset();

    log_message(LOG_INFO, "## PLOT3D Coordinate params:\n");
    print_plot3d_config(config.coordinate());
    log_message(LOG_INFO, "## PLOT3D Solution params:\n");
    print_plot3d_config(config.solution());
    log_message(LOG_INFO, "## PLOT3D Function params:\n");
    print_plot3d_config(config.function());
    return RC_OK;
}
