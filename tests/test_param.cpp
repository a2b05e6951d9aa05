// The parameter file: key matching, value rules, derived members, the
// parameter dump and the checks after the last line.
#include <climits>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "core/filter_param.h"
#include "test_process.h"
#include "test_support.h"

namespace {

// One read leaves its result here as plain values, so a test can check them after the message
// files and the stdout capture have ended. Status starts at -1, which no test expects, so 0 or 255
// has to come from the read itself.
struct ParamRun {
    FilterParam param;
    int status = -1;
    std::string log;
    std::string err;
    std::string out;  // standard output
};

// Reads `text` as a parameter file with the message files in `dir`.
// `before` is what the record holds before the read.
ParamRun read_params(const zt::TempDir& dir, const std::string& text, const FilterParam& before = FilterParam{}) {
    std::string path = dir / "param.txt";
    zt::write_file(path, text);
    // This object has to exist before the read and outlive the calls to log() and err() below,
    // because both texts are fetched through it.
    zt::MessageFiles messages(dir.str(), "log", "err");
    ParamRun r;
    // The read works on a copy, so a test can hand in a record with old values and see which of
    // them the file's defaults replace.
    r.param = before;
    // GoogleTest allows one stdout capture at a time, and GetCapturedStdout() ends it. The pair
    // therefore encloses just the read.
    testing::internal::CaptureStdout();
    r.status = read_filter_param(path.c_str(), r.param).code();
    r.out = testing::internal::GetCapturedStdout();
    r.log = messages.log();
    r.err = messages.err();
    return r;
}

// The dump of a file that sets nothing, with the given out_dir.
std::string default_dump(const std::string& dir) {
    // The tests compare this text as a whole, so row order, padding and the trailing newline
    // count. The directory is inserted twice because tmp_dir takes the value of out_dir. A new row
    // in the dump has to be added here and in the literal of the test that sets the members.
    return " NEW:param->input_format     : 0\n"
           " param->in_dir     : .\n"
           " param->in_prefix  : \n"
           " param->in_suffix  : \n"
           " param->out_dir    : " + dir + "\n"
           " param->out_prefix : \n"
           " param->out_suffix : \n"
           " param->tmp_dir    : " + dir + "\n"
           " param->format     : %05d\n"
           " param->start_step : 0\n"
           " param->end_step   : 0\n"
           " param->n_layer    : 0\n"
           " param->elem_ave   : 0\n"
           " param->file_type  : 0\n"
           " param->out_num    : 0\n"
           " param->field_file : \n"
           " param->ucd_inp    : \n"
           " param->geom_file  : \n"
           " param->avsucd     : 0\n"
           " param->mpi_div          : 2\n"
           " param->mpi_volume_div   : -1\n"
           " param->mpi_step_div     : -1\n"
           " param->mult_element_type: 0\n"
           " param->temp_delete      : 1\n"
           " param->blocksize        : 1024000\n"
           " param->vtk_isolation    : 1\n"
           " param->vtk_read_ahead   : 1\n"
           " param->struct_grid      : 0\n";
}

}  // namespace

TEST(ParamFile, EmptyFileGivesDefaultsAndTheExactDump) {
    zt::TempDir dir;
    FilterParam before;
    before.n_layer = 5;  // the file's defaults replace what the record held
    ParamRun r = read_params(dir, "", before);
    EXPECT_EQ(r.status, 0);
    // Equality, not a search: an empty file logs the dump and nothing besides, so a stray note
    // would fail here.
    EXPECT_EQ(r.log, default_dump("."));
    EXPECT_EQ(r.err, "");
    // The count includes both ends: steps 0 to 0 give 0 - 0 + 1 = 1.
    EXPECT_EQ(r.param.nstep, 1);
    EXPECT_EQ(r.param.input_format, 0);
    EXPECT_EQ(r.param.n_layer, 0);
    // The dump has no row for component, so its default can be checked only through the record.
    EXPECT_EQ(r.param.component, -1);
    EXPECT_EQ(r.param.tmp_dir, ".");
    EXPECT_EQ(r.param.struct_grid, 0);
}

TEST(ParamFile, DumpShowsEveryMemberInOrderWith64BitMembersCutTo32Bits) {
    zt::TempDir dir;
    // The lines set values that differ from the defaults, so a lost key shows up as a default in
    // the dump. The keys field_file and geom_file are left out, since either would turn
    // struct_grid to 1.
    ParamRun r = read_params(dir,
                             "in_dir=/in\n"
                             "in_prefix=p_\n"
                             "in_suffix=.inp\n"
                             "out_dir=/out\n"
                             "out_prefix=case\n"
                             "out_suffix=dat\n"
                             "format=step%d\n"
                             "start_step=1\n"
                             "end_step=3\n"
                             "n_layer=2\n"
                             "element_average=-7\n"
                             "file_type=1\n"
                             "file_number=3\n"
                             "ucd_inp=data.inp\n"
                             "avsucd=1\n"
                             "multi_element_type=1\n"
                             "temp_delete=0\n"
                             "blocksize=4294967296\n"  // 2^32
                             "vtk_isolation=0\n"
                             "vtk_read_ahead=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Some rows carry another name than the key that fills them: element_average appears as
    // elem_ave, file_number as out_num and multi_element_type as mult_element_type. The blocksize
    // row shows 0 because 2^32 has 32 zero bits at its low end.
    EXPECT_EQ(r.log,
              " NEW:param->input_format     : 0\n"
              " param->in_dir     : /in\n"
              " param->in_prefix  : p_\n"
              " param->in_suffix  : .inp\n"
              " param->out_dir    : /out\n"
              " param->out_prefix : case\n"
              " param->out_suffix : dat\n"
              " param->tmp_dir    : /out\n"
              " param->format     : step%d\n"
              " param->start_step : 1\n"
              " param->end_step   : 3\n"
              " param->n_layer    : 2\n"
              " param->elem_ave   : -7\n"
              " param->file_type  : 1\n"
              " param->out_num    : 3\n"
              " param->field_file : \n"
              " param->ucd_inp    : data.inp\n"
              " param->geom_file  : \n"
              " param->avsucd     : 1\n"
              " param->mpi_div          : 2\n"
              " param->mpi_volume_div   : -1\n"
              " param->mpi_step_div     : -1\n"
              " param->mult_element_type: 1\n"
              " param->temp_delete      : 0\n"
              " param->blocksize        : 0\n"
              " param->vtk_isolation    : 0\n"
              " param->vtk_read_ahead   : 0\n"
              " param->struct_grid      : 0\n");
    // The members themselves keep all 64 bits.
    EXPECT_EQ(r.param.blocksize, 4294967296LL);
    // Steps 1 to 3 give 3 - 1 + 1 = 3.
    EXPECT_EQ(r.param.nstep, 3);
}

TEST(ParamFile, LineRules) {
    struct Case {
        const char* text;
        std::function<void(const FilterParam&)> check;
        int status = 0;
    };
    const Case cases[] = {
        // Key names are found anywhere before the first "=", in table order.
        {"vtk_in_prefix=v_\n", [](const FilterParam& p) { EXPECT_EQ(p.in_prefix, "v_"); EXPECT_EQ(p.input_format, 5); }},
        {"in_prefix=p_\n", [](const FilterParam& p) { EXPECT_EQ(p.in_prefix, "p_"); EXPECT_EQ(p.input_format, 0); }},
        {"vtk_in_suffix=.vtk\n", [](const FilterParam& p) { EXPECT_EQ(p.in_suffix, ".vtk"); EXPECT_EQ(p.input_format, 5); }},
        {"my_n_layer_setting=3\n", [](const FilterParam& p) { EXPECT_EQ(p.n_layer, 3); }},
        // A value holding key names is only a value.
        {"in_dir=/data/format1\n", [](const FilterParam& p) { EXPECT_EQ(p.in_dir, "/data/format1"); EXPECT_EQ(p.format, "%05d"); }},
        {"out_dir=/data/in_prefix_runs/out\n", [](const FilterParam& p) {
             EXPECT_EQ(p.out_dir, "/data/in_prefix_runs/out");
             EXPECT_EQ(p.tmp_dir, "/data/in_prefix_runs/out");
             EXPECT_EQ(p.in_prefix, "");
         }},
        {"out_prefix=vtk_file_n_layer=4\n", [](const FilterParam& p) {
             EXPECT_EQ(p.out_prefix, "vtk_file_n_layer=4");
             EXPECT_EQ(p.input_format, 0);
             EXPECT_EQ(p.n_layer_given, 0);
         }},
        {"x=in_suffix\n", [](const FilterParam& p) { EXPECT_EQ(p.in_suffix, ""); }},
        {"=n_layer\n", [](const FilterParam& p) { EXPECT_EQ(p.n_layer_given, 0); }},
        // Values: blanks removed, tabs kept, first "=" starts, CR or LF ends.
        {"out_dir = /data/out \n", [](const FilterParam& p) { EXPECT_EQ(p.out_dir, "/data/out"); EXPECT_EQ(p.tmp_dir, "/data/out"); }},
        {"out_dir=/data\t/out\n", [](const FilterParam& p) { EXPECT_EQ(p.out_dir, "/data\t/out"); }},
        {"out_prefix=a=b\n", [](const FilterParam& p) { EXPECT_EQ(p.out_prefix, "a=b"); }},
        {"out_prefix=case\r\n", [](const FilterParam& p) { EXPECT_EQ(p.out_prefix, "case"); }},
        {"out_prefix=ab\rcd\n", [](const FilterParam& p) { EXPECT_EQ(p.out_prefix, "ab"); }},
        {"ucd_inp=last_line_without_lf", [](const FilterParam& p) { EXPECT_EQ(p.ucd_inp, "last_line_without_lf"); }},
        // One trailing dot of out_prefix, one leading dot of out_suffix.
        {"out_prefix=case.\n", [](const FilterParam& p) { EXPECT_EQ(p.out_prefix, "case"); }},
        {"out_prefix=case..\n", [](const FilterParam& p) { EXPECT_EQ(p.out_prefix, "case."); }},
        {"out_prefix=.case\n", [](const FilterParam& p) { EXPECT_EQ(p.out_prefix, ".case"); }},
        {"out_suffix=.dat\n", [](const FilterParam& p) { EXPECT_EQ(p.out_suffix, "dat"); }},
        {"out_suffix=dat.\n", [](const FilterParam& p) { EXPECT_EQ(p.out_suffix, "dat."); }},
        // Empty directories keep ".", an empty prefix replaces the earlier one.
        {"in_dir=\nout_dir=  \n", [](const FilterParam& p) { EXPECT_EQ(p.in_dir, "."); EXPECT_EQ(p.out_dir, "."); }},
        {"in_prefix=a\nin_prefix=\n", [](const FilterParam& p) { EXPECT_EQ(p.in_prefix, ""); }},
        // Comments only with "#" in column 1; blank lines are skipped.
        {"#n_layer=3\n\nend_step=2\n", [](const FilterParam& p) { EXPECT_EQ(p.n_layer, 0); EXPECT_EQ(p.end_step, 2); }},
        {"  # n_layer=3\n", [](const FilterParam& p) { EXPECT_EQ(p.n_layer, 3); }},
        // Numbers: leading integer of the raw text, 8-bit members keep the low byte.
        {"element_average= 12abc\n", [](const FilterParam& p) { EXPECT_EQ(p.elem_ave, 12); }},
        {"element_average=1 2\n", [](const FilterParam& p) { EXPECT_EQ(p.elem_ave, 1); }},
        {"element_average=\t-40\n", [](const FilterParam& p) { EXPECT_EQ(p.elem_ave, -40); }},
        {"element_average=abc\n", [](const FilterParam& p) { EXPECT_EQ(p.elem_ave, 0); }},
        {"element_average=99999999999999999999\n", [](const FilterParam& p) { EXPECT_EQ(p.elem_ave, LLONG_MAX); }},
        {"file_type=258\n", [](const FilterParam& p) { EXPECT_EQ(p.file_type, 2); }},
        {"file_type=-1\n", [](const FilterParam& p) { EXPECT_EQ(p.file_type, 255); }},
        {"temp_delete=256\n", [](const FilterParam& p) { EXPECT_EQ(p.temp_delete, 0); }},
        {"component=3\nnodesearch=1\nheadfoot=1\n", [](const FilterParam& p) {
             EXPECT_EQ(p.component, 3);
             EXPECT_EQ(p.nodesearch, 1);
             EXPECT_EQ(p.headfoot, 1);
         }},
        // Aliases.
        {"layer_number=0\n", [](const FilterParam& p) { EXPECT_EQ(p.n_layer, 0); EXPECT_EQ(p.n_layer_given, 1); }},
        {"ave_element=500\noutput_number=4\noutput_type=2\n", [](const FilterParam& p) {
             EXPECT_EQ(p.elem_ave, 500);
             EXPECT_EQ(p.out_num, 4);
             EXPECT_EQ(p.file_type, 2);
         }},
        // Input format: the last format key decides; only field_file and
        // geom_file lines mark a structured grid.
        {"stl_bin_file=a.stl\nvtk_file=b.vtk\n", [](const FilterParam& p) {
             EXPECT_EQ(p.input_format, 5);
             EXPECT_EQ(p.geom_file, "a.stl");
             EXPECT_EQ(p.field_file, "b.vtk");
             EXPECT_EQ(p.struct_grid, 0);
         }},
        {"vtk_file=b.vtk\nstl_ascii_file=a.stl\n", [](const FilterParam& p) { EXPECT_EQ(p.input_format, 2); }},
        {"plot3d_config_file=p.conf\n", [](const FilterParam& p) { EXPECT_EQ(p.input_format, 4); EXPECT_EQ(p.plot3d_config_file, "p.conf"); }},
        {"geom_file=g.dat\n", [](const FilterParam& p) { EXPECT_EQ(p.struct_grid, 1); EXPECT_EQ(p.input_format, 0); }},
        {"field_file=f.fld\n", [](const FilterParam& p) { EXPECT_EQ(p.struct_grid, 1); EXPECT_EQ(p.field_file, "f.fld"); }},
        // Step count.
        {"start_step=3\nend_step=3\n", [](const FilterParam& p) { EXPECT_EQ(p.nstep, 1); }},
        {"start_step=-2\nend_step=7\n", [](const FilterParam& p) { EXPECT_EQ(p.nstep, 10); }},
        // The mpi keys change nothing.
        {"mpi_div=4\nmpi_volume_div=3\nmpi_step_div=3\n", [](const FilterParam& p) {
             EXPECT_EQ(p.mpi_div, 2);
             EXPECT_EQ(p.mpi_volume_div, -1);
             EXPECT_EQ(p.mpi_step_div, -1);
         }},
        // A known key without "=" sets nothing.
        {"n_layer 3\n", [](const FilterParam& p) { EXPECT_EQ(p.n_layer, 0); EXPECT_EQ(p.n_layer_given, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zt::TempDir dir;
        ParamRun r = read_params(dir, c.text);
        EXPECT_EQ(r.status, c.status) << r.err;
        c.check(r.param);
    }
}

// The dump shows 12 as the file gave it, while the record ends up with 8. The order of the
// messages is checked by their positions in the log.
TEST(ParamFile, NLayerAboveEightIsLoggedThenLimited) {
    zt::TempDir dir;
    ParamRun r = read_params(dir, "n_layer=12\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.param.n_layer, 8);
    // The limit changes the value but not the mark that the file set it.
    EXPECT_EQ(r.param.n_layer_given, 1);
    size_t shown = r.log.find(" param->n_layer    : 12\n");
    size_t limit = r.log.find(" The value of specified n_layer exceeded the limit value.\n");
    // Both texts must be found before their positions are compared, because npos is the largest
    // size_t and would give the comparison a false meaning.
    ASSERT_NE(shown, std::string::npos) << r.log;
    ASSERT_NE(limit, std::string::npos) << r.log;
    EXPECT_LT(shown, limit);
    // The message falls between the rows for n_layer and struct_grid, so the limit is applied
    // while the dump is being written.
    EXPECT_LT(limit, r.log.find(" param->struct_grid"));
}

TEST(ParamFile, IgnoredLinesLeaveNotesInTheLog) {
    zt::TempDir dir;
    ParamRun r = read_params(dir, "mpi_div=1\nmpi_div=1\nmpi_step_div=1\nn_layer 3\nno key here\n");
    EXPECT_EQ(r.status, 0);
    // Position 0 means the log begins with these notes. They follow the order of the file, a
    // repeated key is noted again, and the dump comes right after the n_layer note, so "no key
    // here" leaves no trace.
    EXPECT_EQ(r.log.find(" paramter (mpi_div) is ignored.\n paramter (mpi_div) is ignored.\n"
                         " paramter (mpi_step_div) is ignored.\n"
                         " parameter line without \"=\" is ignored: n_layer 3\n"
                         " NEW:param->input_format"),
              0u)
        << r.log;
    // Ignored lines are notes and not errors: the status stays 0 and the error file stays empty.
    EXPECT_EQ(r.err, "");
}

// The process-division keys take no value, so their note is logged whether
// or not the line holds "=".
TEST(ParamFile, IgnoredKeysAreNotedAlsoWithoutEquals) {
    zt::TempDir dir;
    ParamRun r = read_params(dir, "mpi_volume_div\nmpi_div 4\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log.find(" paramter (mpi_volume_div) is ignored.\n paramter (mpi_div) is ignored.\n"
                         " NEW:param->input_format"),
              0u)
        << r.log;
    // The 4 after the key is not taken over; the default 2 remains.
    EXPECT_EQ(r.param.mpi_div, 2);
}

// A directory would open for reading and give no lines: it is refused
// instead of running a conversion with every default.
TEST(ParamFile, UnreadableFileIsRefused) {
    zt::TempDir dir;
    // The directory stands where the parameter file is expected. The helper read_params() cannot
    // be used here, as it would write a regular file.
    zt::fs::create_directories(dir / "params");
    zt::MessageFiles messages(dir.str(), "log", "err");
    const std::string path = dir / "params";
    FilterParam param;
    EXPECT_FALSE(read_filter_param(path.c_str(), param));
    // The whole text is compared, so this one message is all that the refusal reports.
    EXPECT_EQ(messages.err(), " " + path + " is not a regular file but a directory; it is not read.\n");
}

// From 5 to 4 the count would be 4 - 5 + 1 = 0, which leaves no step to convert.
TEST(ParamFile, ReversedStepsAreRefusedAfterTheDump) {
    zt::TempDir dir;
    ParamRun r = read_params(dir, "start_step=5\nend_step=4\n");
    EXPECT_EQ(r.status, 255);
    // The spelling is part of the comparison and has to match the reader's message letter for
    // letter.
    EXPECT_EQ(r.err, " The laege and small relation is wrong.\n");
    EXPECT_NE(r.log.find(" param->start_step : 5\n param->end_step   : 4\n"), std::string::npos);
    // struct_grid is the last row, so finding it shows that the dump was complete before the file
    // was refused.
    EXPECT_NE(r.log.find(" param->struct_grid      : 0\n"), std::string::npos);
}

TEST(ParamFile, UncountableStepRangeIsRefused) {
    zt::TempDir dir;
    // The two ends are the smallest and largest 64-bit integers. Counting both, the range holds
    // 2^64 steps, which no 64-bit integer can hold, so the file is refused instead of letting the
    // count overflow.
    ParamRun r = read_params(dir, "start_step=-9223372036854775808\nend_step=9223372036854775807\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("step range"), std::string::npos) << r.err;
}

TEST(ParamFile, LongLinesAreReadWhole) {
    zt::TempDir dir;
    // The value is 5006 characters long, well beyond a line buffer of a few hundred or thousand
    // bytes.
    std::string long_dir = "/data/" + std::string(5000, 'd');
    ParamRun r = read_params(dir, "out_dir=" + long_dir + "\nn_layer=2\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.param.out_dir, long_dir);
    // The short line after the long one shows that reading went on at the right place and that no
    // remainder of the long line was taken for a line of its own.
    EXPECT_EQ(r.param.n_layer, 2);
    EXPECT_NE(r.log.find(" param->out_dir    : " + long_dir + "\n"), std::string::npos);
}

TEST(ParamFile, StepFormats) {
    // An accepted format holds exactly one integer conversion. Text around it is allowed, and "%%"
    // stands for a percent sign, so "%%%x" has one conversion and not two.
    for (const char* good : {"%05d", "step%d", "%3i_", "%%%x"}) {
        zt::TempDir dir;
        ParamRun r = read_params(dir, std::string("format=") + good + "\n");
        EXPECT_EQ(r.status, 0) << good;
        EXPECT_EQ(r.param.format, good);
    }
    // In turn: a string, two conversions, none at all, %n, which stores through a pointer, a
    // floating-point conversion, a very large width, a very large precision, and a width that
    // would take an argument of its own.
    for (const char* bad : {"%s", "%d%d", "abc", "%n", "%05f", "%1000d", "%.99d", "%*d"}) {
        SCOPED_TRACE(bad);
        zt::TempDir dir;
        ParamRun r = read_params(dir, std::string("format=") + bad + "\n");
        EXPECT_EQ(r.status, 255);
        // A search with rfind from position 0 can match only at the start, so this tests that the
        // message begins with the given text.
        EXPECT_EQ(r.err.rfind(std::string(" format ") + bad + " is not usable: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    }
}

TEST(ParamFile, MissingFileIsReportedOnStandardOutput) {
    zt::TempDir dir;
    std::string path = dir / "absent.txt";
    zt::MessageFiles messages(dir.str(), "log", "err");
    // The failure is reported on standard output, so the capture is set up here directly around
    // the read.
    testing::internal::CaptureStdout();
    FilterParam param;
    const Status status = read_filter_param(path.c_str(), param);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(status);
    EXPECT_EQ(out, "can not open " + path + " .\n");
    // A parameter file that cannot be opened leaves no log file behind either, so standard output
    // is the place to look for the reason.
    EXPECT_FALSE(zt::exists(dir / "log.0000"));
}

// ------------------------------------------------ the key matching of before

namespace {

// The key names and aliases in the order the reader tries them.  The reader
// once searched them anywhere in a line, value included; that matching is
// kept here as the reference against which files are read.
constexpr const char* kKeyNamesInOrder[] = {
    "stl_ascii_file", "stl_bin_file", "plot3d_config_file", "vtk_file", "vtk_in_prefix", "vtk_in_suffix",
    "in_prefix", "in_suffix", "out_prefix", "out_suffix", "format", "in_dir", "out_dir", "field_file",
    "geom_file", "ucd_inp", "start_step", "end_step", "n_layer", "layer_number", "element_average",
    "ave_element", "file_number", "output_number", "file_type", "output_type", "component", "nodesearch",
    "headfoot", "avsucd", "mpi_volume_div", "mpi_step_div", "mpi_div", "multi_element_type", "temp_delete",
    "blocksize", "vtk_isolation", "vtk_read_ahead",
};

// The first key name of the table that occurs in `text` (nullptr: none).
const char* first_key_name_in(std::string_view text) {
    for (const char* name : kKeyNamesInOrder)
        if (text.find(name) != std::string_view::npos) return name;
    return nullptr;
}

bool is_skipped(std::string_view line) { return line.empty() || line[0] == '\n' || line[0] == '#'; }

// The lines of a parameter file as the reader takes them, each with its
// line feed.
std::vector<std::string> file_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A line of "key=value" whose value holds a key name that the matching of
// before found first: the one kind of line the two matchings read apart.
bool value_holds_key_name(const std::string& line) {
    const size_t equals = line.find('=');
    if (is_skipped(line) || equals == std::string::npos) return false;
    return first_key_name_in(line) != first_key_name_in(std::string_view(line).substr(0, equals));
}

// `text` rewritten so that the reader classifies every line as the matching
// of before did: a line with "=" in which that matching found a key gets the
// key's name and a blank in front.  No key name holds a blank or an earlier
// key name of the table (checked below), so the reader finds that key first
// in the new key part; the value, and a NUL byte anywhere, stay as they were.
std::string as_matched_before(const std::string& text) {
    std::string out;
    for (const std::string& line : file_lines(text)) {
        const char* key = first_key_name_in(line);
        if (!is_skipped(line) && line.find('=') != std::string::npos && key) out += std::string(key) + " ";
        out += line;
    }
    return out;
}

// The files of a folder tree whose names `wanted` accepts, in name order.
std::vector<std::string> files_under(const std::string& root, const std::function<bool(const zt::fs::path&)>& wanted) {
    std::vector<std::string> files;
    if (!zt::fs::is_directory(root)) return files;
    for (const auto& e : zt::fs::recursive_directory_iterator(root, zt::fs::directory_options::skip_permission_denied))
        if (e.is_regular_file() && wanted(e.path())) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// The premise of as_matched_before: in each key name the first key name of
// the table found is the name itself.
TEST(ParamFile, NoKeyNameHoldsAnEarlierOne) {
    for (const char* name : kKeyNamesInOrder) {
        EXPECT_STREQ(first_key_name_in(name), name);
    }
}

// Every parameter file of the examples, of the regression inputs and of the
// parameter fuzzer's corpus reads to the same record, log, error file and
// status as with the matching of before, unless a value of it holds a key
// name.  ZOLK_PARAM_FILES names one more folder tree to read: the test
// folders a whole suite run kept, for the parameter files the tests write
// (ZOLK_KEEP_TMP=1 TMPDIR=DIR ctest ..., then ZOLK_PARAM_FILES=DIR).
TEST(ParamFile, FilesWhoseValuesHoldNoKeyNameReadAsBefore) {
    // The examples' params.txt, param.txt and params_*.txt, the
    // regressions' params.txt; every file of the fuzzer's corpus; every
    // ".txt" file of the kept test folders.
    const auto named_param = [](const zt::fs::path& p) {
        return p.filename().string().rfind("param", 0) == 0 && p.extension() == ".txt";
    };
    const auto any = [](const zt::fs::path&) { return true; };
    const auto text = [](const zt::fs::path& p) { return p.extension() == ".txt"; };
    struct Source {
        std::string root;
        std::function<bool(const zt::fs::path&)> wanted;
        bool required;
    };
    std::vector<Source> sources = {
        {ZOLK_EXAMPLES_DIR, named_param, true},
        {ZOLK_REGRESSIONS_DIR, named_param, true},
        {std::string(ZOLK_REGRESSIONS_DIR) + "/../fuzz/corpus/param", any, true},
    };
    if (const char* extra = std::getenv("ZOLK_PARAM_FILES")) sources.push_back({extra, text, false});
    std::vector<std::string> changed;
    for (const Source& source : sources) {
        const std::vector<std::string> files = files_under(source.root, source.wanted);
        if (source.required) {
            EXPECT_FALSE(files.empty()) << "no parameter files under " << source.root;
        }
        size_t compared = 0;
        for (const std::string& path : files) {
            SCOPED_TRACE(path);
            const std::string bytes = zt::read_file(path);
            const std::vector<std::string> lines = file_lines(bytes);
            if (std::any_of(lines.begin(), lines.end(), value_holds_key_name)) {
                changed.push_back(path);
                continue;
            }
            zt::TempDir now_dir, before_dir;
            const ParamRun now = read_params(now_dir, bytes);
            const ParamRun before = read_params(before_dir, as_matched_before(bytes));
            EXPECT_EQ(now.status, before.status);
            EXPECT_TRUE(now.param == before.param);
            EXPECT_EQ(now.log, before.log);
            EXPECT_EQ(now.err, before.err);
            EXPECT_EQ(now.out, before.out);
            ++compared;
        }
        std::printf("%zu parameter files under %s read as before\n", compared, source.root.c_str());
    }
    for (const std::string& path : changed) std::printf("a value holds a key name, read differently: %s\n", path.c_str());
}

// The finding that made the key part the only place of the key: an out_dir
// holding "in_prefix" once set in_prefix, and every output went to the
// working directory with exit status 0.  Now the conversion writes into that
// out_dir, from an in_dir whose name holds key names too, the same files as
// with plain names.
TEST(ParamFile, KeyNamesInPathsAreOnlyPaths) {
    zt::TempDir dir;
    const std::string example = std::string(ZOLK_EXAMPLES_DIR) + "/ucd_ascii/hex_3x3x3.inp";
    const auto convert = [&](const std::string& in_dir, const std::string& out_dir) {
        zt::fs::create_directories(dir / in_dir);
        zt::fs::create_directories(dir / out_dir);
        zt::fs::copy_file(example, dir / (in_dir + "/hex_3x3x3.inp"), zt::fs::copy_options::overwrite_existing);
        zt::write_file(dir / "params.txt", "in_dir=" + dir / in_dir + "\nucd_inp=hex_3x3x3.inp\nout_dir=" + dir / out_dir +
                                                "\nout_prefix=hex\nstart_step=1\nend_step=3\nn_layer=1\nfile_type=0\n");
        return zt::run_converter(dir.str(), {"params.txt"});
    };
    const zt::ProcessResult plain = convert("in", "out");
    ASSERT_EQ(plain.status, 0) << zt::read_file(dir / "err.0000");
    const zt::ProcessResult keyed = convert("vtk_file_format_n_layer=2", "data/in_prefix_runs/out");
    ASSERT_EQ(keyed.status, 0) << zt::read_file(dir / "err.0000");
    const auto expected = zt::file_tree(dir / "out");
    EXPECT_EQ(expected.size(), 2u * 8 + 2u * 8 * 3 + 1);  // geometry, steps, summary
    EXPECT_TRUE(expected.count("hex.svi"));
    EXPECT_EQ(zt::file_tree(dir / "data/in_prefix_runs/out"), expected);
    // Nothing beside the run's own files in the working directory.
    for (const auto& e : zt::fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(e.is_directory() || name == "params.txt" || name == "log.0000" || name == "err.0000" ||
                    name == "stderr")
            << name;
    }
}
