// PLOT3D input: the record reader, the configuration file, the grid,
// solution and function data sets, and the real sample files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/conversion.h"
#include "core/convert_state.h"
#include "core/filter_param.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "filter_io_plot3d/filter_io_file_reader.h"
#include "filter_io_plot3d/filter_io_plot3d.h"
#include "filter_io_plot3d/filter_io_plot3d_config.h"
#include "filter_io_plot3d/filter_io_plot3d_datasetg.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "test_plot3d_support.h"
#include "test_support.h"

namespace {

using p3t::P3dFile;

using Plot3dTest = p3t::Plot3dTest;

// ---------------------------------------------------------------- reader

class RecordReaderTest : public Plot3dTest {
protected:
    // Opens `bytes` (written to f.bin) into r; a reader holds its open
    // file, so it is filled in place.
    void open(filter_io_reader& r, const std::string& bytes, int binary, uint8_t swap, uint8_t markers) {
        // The reads below name their own type on each call, so a reader opened here with P3D_FLOAT
        // still delivers int32 and double values.
        write("f.bin", bytes);
        // A failed open is reported without ending the test, since an EXPECT inside a helper does
        // not stop its caller.
        EXPECT_TRUE(filter_io_open(r, dir / "f.bin", binary, swap, markers, P3D_FLOAT));
    }
};

// The file is 20 bytes long: the leading marker at 0 to 4, three numbers at 4 to 16 and the
// trailing marker at 16 to 20. Both readers get the same bytes and differ only in the swap flag.
TEST_F(RecordReaderTest, FramedRecordOfThreeIntsInBothByteOrders) {
    std::string file = zt::Bytes().i32s({12, 7, -8, 9, 12}).bytes();
    filter_io_reader r;
    open(r, file, 1, 0, 1);
    // The return value is the record's payload in bytes, not its number of elements: 3 ints of 4
    // bytes give 12.
    EXPECT_EQ(fblock_open(r), 12);
    int32_t v[3] = {0, 0, 0};
    // The two read calls report success in opposite ways: readTuple returns 0 for a good read,
    // filter_io_readBuffer returns true.
    EXPECT_EQ(readTuple(r, &v[0], P3D_INT32), 0);
    EXPECT_TRUE(filter_io_readBuffer(r, &v[1], 2, P3D_INT32));
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[1], -8);
    EXPECT_EQ(v[2], 9);
    // Taking the last number does not end the record. It stays open until fblock_close has checked
    // its end.
    EXPECT_TRUE(r.records.record_open());
    fblock_close(r);
    EXPECT_FALSE(r.records.record_open());

    // Described as big-endian, the marker reads as 12 byte-reversed and the
    // record end no longer matches.
    filter_io_reader big;
    open(big, file, 1, 1, 1);
    // The marker's bytes 0C 00 00 00 are taken in reverse order, which gives 0x0C000000 =
    // 201326592 as the length.
    EXPECT_EQ(fblock_open(big), 0x0C000000);
    // These 12 bytes lie well within the claimed length, so the read succeeds with reversed values
    // and the wrong byte order shows up only when the record is closed.
    EXPECT_TRUE(filter_io_readBuffer(big, v, 3, P3D_INT32));
    EXPECT_EQ(v[0], 0x07000000);
    expect_abort([&] { fblock_close(big); }, "Incorrect FBLOCK size, verify _mode_usebytecount settings");
    // The expected end is the 4 marker bytes plus the claimed length, 4 + 201326592 = 201326596.
    // The actual position is 4 + 12 = 16.
    EXPECT_NE(err().find("##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at 16, but expected:201326596)"), std::string::npos);
}

TEST_F(RecordReaderTest, FileWithoutMarkersReadAsFramedFails) {
    // Three ints 24, 1, 2 without markers: 24 is taken as the record length,
    // and the record does not end where it says.
    filter_io_reader r;
    open(r, zt::Bytes().i32s({24, 1, 2}).bytes(), 1, 0, 1);
    EXPECT_EQ(fblock_open(r), 24);
    int32_t v[2];
    // The two reads bring the position to 4 + 8 = 12, the end of the file, while a 24-byte payload
    // would end at 4 + 24 = 28.
    EXPECT_TRUE(filter_io_readBuffer(r, v, 2, P3D_INT32));
    expect_abort([&] { fblock_close(r); }, "Incorrect FBLOCK size, verify _mode_usebytecount settings");
    EXPECT_NE(err().find("FBLOCK: SIZE INCORRECT !!( End at 12, but expected:28)"), std::string::npos);
}

// The record holds one int. A second one would take the trailing marker 4 as data, so the abort
// has to come from the read itself and not wait for fblock_close.
TEST_F(RecordReaderTest, ReadPastTheRecordEndIsAFramingFailure) {
    filter_io_reader r;
    open(r, zt::Bytes().i32s({4, 1, 4, 2}).bytes(), 1, 0, 1);
    fblock_open(r);
    int32_t v[2];
    expect_abort([&] { (void)filter_io_readBuffer(r, v, 2, P3D_INT32); },
                 "Incorrect FBLOCK size, verify _mode_usebytecount settings");
}

TEST_F(RecordReaderTest, TrailingMarkerMustRepeatTheLength) {
    filter_io_reader r;
    // The payload ends at 8 just as the leading marker says, so the position check passes and only
    // the comparison of the two markers, 4 against 5, can fail.
    open(r, zt::Bytes().i32s({4, 1, 5}).bytes(), 1, 0, 1);
    fblock_open(r);
    int32_t v;
    EXPECT_EQ(readTuple(r, &v, P3D_INT32), 0);
    expect_abort([&] { fblock_close(r); }, "Incorrect FBLOCK size, verify _mode_usebytecount settings");
    EXPECT_NE(err().find("trailing marker 5 differs from leading marker 4"), std::string::npos);
}

TEST_F(RecordReaderTest, RecordClosedBeforeItsLastSubrecordIsAFramingFailure) {
    // A negative leading marker: the record goes on in a further sub-record
    // after its first 4 bytes, so it can not end after one number.  Its end
    // is unknown (found by fuzzing: the expected end was computed from it
    // with a signed overflow).
    filter_io_reader r;
    // The first sub-record is -4, 7, 4 and the second is 4, 8, 4. The sign marks the continuation
    // and the magnitude gives the 4 payload bytes.
    open(r, zt::Bytes().i32s({-4, 7, 4, 4, 8, 4}).bytes(), 1, 0, 1);
    fblock_open(r);
    int32_t v;
    EXPECT_EQ(readTuple(r, &v, P3D_INT32), 0);
    // After one number the position is 8, which agrees with the sub-record's length. The close
    // must fail because of the negative sign alone.
    expect_abort([&] { fblock_close(r); }, "Incorrect FBLOCK size, verify _mode_usebytecount settings");
    EXPECT_NE(err().find("f.bin that should end at 8 goes on in further sub-records"), std::string::npos) << err();
}

TEST_F(RecordReaderTest, OpeningARecordTwiceEndsTheConversion) {
    filter_io_reader r;
    // Two complete records are present, so the second open is refused because the first record is
    // still open and not for lack of data.
    open(r, zt::Bytes().i32s({4, 1, 4, 4, 2, 4}).bytes(), 1, 0, 1);
    fblock_open(r);
    EXPECT_THROW(fblock_open(r), FilterAbort);
    EXPECT_NE(err().find("##ERROR:!! FBLOCK ALREADY OPEN!!!\n"), std::string::npos);
}

TEST_F(RecordReaderTest, TextFilesHaveNoMarkers) {
    filter_io_reader r;
    // Markers are requested, yet in text mode they have no effect: fblock_open returns 0 and
    // consumes nothing, so the first number read is still 3.
    open(r, "3 2.5\n-1e2 0.7D+01", 0, 0, 1);  // Fortran writes D exponents
    EXPECT_EQ(fblock_open(r), 0);
    int32_t i = 0;
    EXPECT_EQ(readTuple(r, &i, P3D_INT32), 0);
    float f[2];
    EXPECT_TRUE(filter_io_readBuffer(r, f, 2, P3D_FLOAT));
    // In a text file the close checks no end position. The last number is still unread here, and
    // it is read afterwards without an open record.
    fblock_close(r);
    double d = 0;
    EXPECT_EQ(readTuple(r, &d, P3D_DOUBLE), 0);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(f[0], 2.5f);
    EXPECT_EQ(f[1], -100.0f);
    EXPECT_EQ(d, 7.0);
    // At the end of the input readTuple returns 255 instead of 0, and the -1 in the message is the
    // result of the failed scan.
    EXPECT_EQ(readTuple(r, &d, P3D_DOUBLE), 255);  // end of file
    EXPECT_NE(err().find("##ERROR: readTuple - Expected 1 object of type %lf, but was only able to read -1 \n"),
              std::string::npos);
}

TEST_F(RecordReaderTest, TextArrayStopsAtANonNumericWordAndFails) {
    // A short array would pass its unread elements on as values: the read
    // fails after logging where it stopped.
    filter_io_reader r;
    open(r, "1 2 3 4 5 6 7 8 9 10 eleven 12", 0, 0, 0);
    // The fill value -1 does not occur in the text, so an element the read never reached can be
    // told from one it filled.
    std::vector<float> v(12, -1.0f);
    EXPECT_FALSE(filter_io_readBuffer(r, v.data(), 12, P3D_FLOAT));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v[static_cast<size_t>(i)], static_cast<float>(i + 1));
    EXPECT_EQ(v[10], -1.0f);
    // The index counts from zero: ten numbers fill elements 0 to 9 and the word 'eleven' stands
    // where element 10 should be.
    EXPECT_NE(log().find("##WARN: break at index 10 in filter_io_readBuffer_ASCII\n"), std::string::npos);
    EXPECT_NE(err().find("found 'eleven'"), std::string::npos);
}

TEST_F(RecordReaderTest, BigEndianDoublesAreReversedInPlace) {
    // The file is built big-endian and the reader is opened with swap set. The two must agree, as
    // no marker is there to reveal a wrong byte order.
    P3dFile f(/*markers=*/false, /*big=*/true, P3D_DOUBLE);
    f.r(1.5).r(-2.25).end();
    filter_io_reader r;
    open(r, f.bytes, 1, 1, 0);
    double v[2];
    EXPECT_TRUE(filter_io_readBuffer(r, v, 2, P3D_DOUBLE));
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], -2.25);
    // Both doubles, 16 bytes, are used up. Without markers there is no record end to violate, so
    // running out of data returns false instead of aborting.
    EXPECT_FALSE(filter_io_readBuffer(r, v, 1, P3D_DOUBLE));  // end of file
}

// ---------------------------------------------------------------- configuration

TEST(Plot3dConfig, Lines) {
    // Each case pairs one configuration line with a predicate on the whole configuration, so it
    // can also check that the settings of the other files stayed as they were.
    struct Case {
        const char* line;
        std::function<bool(const Plot3dConfig&)> holds;
    };
    // The cases fix the line syntax. Blanks after '=' are skipped and the value ends at the next
    // blank, so "my grid" gives "my". A blank before '=', a leading '#' or an unknown key leaves
    // the defaults in place. Mode words are accepted with a capital, as in "Binary" and "Little",
    // and either a prefix or a suffix marks its file as given.
    const Case cases[] = {
        {"", [](const Plot3dConfig& c) {
             // Defaults: text, double precision, little-endian, markers and
             // block counts expected, no iblanks, 3 / 5 / 0 variables, no file.
             for (int k = 0; k < 3; ++k) {
                 // The kind must equal the array index, so that an entry taken out of the array
                 // still tells which file it describes. Precision 3 is double and 2 is float, as
                 // the cases further down show.
                 const Plot3dFileConfig& f = c.file[k];
                 if (f.read_mode != 0 || f.precision != 3 || f.endian != 0 || f.use_bytecount != 1 ||
                     f.use_blockcount != 1 || f.has_iblanks != 0 || f.given != 0 || f.kind != k)
                     return false;
             }
             // The number of variables belongs to each file, while field_type is held once for the
             // whole configuration.
             return c.coordinate().num_vars == 3 && c.solution().num_vars == 5 && c.function().num_vars == 0 &&
                    c.field_type == "irregular";
         }},
        {"solution_mode_precision=float", [](const Plot3dConfig& c) { return c.solution().precision == 2 && c.coordinate().precision == 3; }},
        {"solution_mode_precision=double", [](const Plot3dConfig& c) { return c.solution().precision == 3; }},
        {"grid_file_prefix=g", [](const Plot3dConfig& c) { return !c.coordinate().given && c.coordinate().file_prefix.empty(); }},
        {"coordinate_file_prefix=my grid", [](const Plot3dConfig& c) { return c.coordinate().given && c.coordinate().file_prefix == "my"; }},
        {"coordinate_file_prefix= grid\n", [](const Plot3dConfig& c) { return c.coordinate().file_prefix == "grid"; }},
        {"coordinate_file_prefix =grid", [](const Plot3dConfig& c) { return !c.coordinate().given; }},
        {"#coordinate_file_prefix=grid", [](const Plot3dConfig& c) { return !c.coordinate().given; }},
        {"function_file_suffix=averyverylongsuffix", [](const Plot3dConfig& c) { return c.function().given && c.function().file_suffix == "averyverylongsuffix"; }},
        {"coordinate_mode_endian=Little", [](const Plot3dConfig& c) { return c.coordinate().endian == 0; }},
        {"coordinate_mode_endian=big", [](const Plot3dConfig& c) { return c.coordinate().endian == 1; }},
        {"solution_read_mode=Binary", [](const Plot3dConfig& c) { return c.solution().read_mode == 1 && c.coordinate().read_mode == 0; }},
        {"coordinate_mode_iblanks=1", [](const Plot3dConfig& c) { return c.coordinate().has_iblanks == 1; }},
        {"function_mode_usebytecount=0", [](const Plot3dConfig& c) { return c.function().use_bytecount == 0; }},
        {"solution_mode_useblockcount=0", [](const Plot3dConfig& c) { return c.solution().use_blockcount == 0 && c.coordinate().use_blockcount == 1; }},
        {"function_num_vars=7", [](const Plot3dConfig& c) { return c.function().num_vars == 7; }},
        {"solution_field_type=rectilinear", [](const Plot3dConfig& c) { return c.field_type == "rectilinear"; }},
        {"other_field_type=rectilinear", [](const Plot3dConfig& c) { return c.field_type == "irregular"; }},
    };
    for (const Case& c : cases) {
        // Every case starts from fresh defaults, otherwise a setting from one line would carry
        // over into the next predicate.
        Plot3dConfig config = default_plot3d_config();
        apply_plot3d_config_line(config, c.line);
        EXPECT_TRUE(c.holds(config)) << "line: " << c.line;
    }
}

// Reading a configuration file has two visible results, the filled config and a dump of the
// settings in the log. The dump is compared literally, including its trailing blanks.
TEST_F(Plot3dTest, ConfigFileIsLoggedAndAMissingOneAborts) {
    write("p3d.cfg", "coordinate_file_prefix=grid\ncoordinate_file_suffix=xyz\nsolution_mode_precision=float\n");
    EXPECT_TRUE(read_plot3d_config(conv(), config));
    EXPECT_EQ(config.coordinate().file_prefix, "grid");
    EXPECT_EQ(config.solution().precision, 2);
    std::string text = log();
    EXPECT_NE(text.find("Reading PLOT3D config file:" + (dir / "p3d.cfg") + "\n"), std::string::npos);
    // The dump labels the names grid_file_prefix and grid_file_suffix, although the keys in the
    // file begin with "coordinate_". Precision 3 also shows that the solution's float setting did
    // not reach the grid.
    EXPECT_NE(text.find(" ## PLOT3D Coordinate params:\n ##\t grid_file_prefix:grid \n ##\t grid_file_suffix:xyz \n"
                        " ##\t  has_iblanks: 0 \n ##\t  readmode: 0 \n ##\t  precision: 3 \n ##\t  use bytecount: 1 \n"
                        " ##\t  num vars: 3 \n ##\t  read grid: 1 \n"),
              std::string::npos);
    EXPECT_NE(text.find(" ## PLOT3D Solution params:\n"), std::string::npos);

    // The name is relative, and the error message shows that it is looked up in the test
    // directory.
    param.plot3d_config_file = "missing.cfg";
    expect_abort([&] { (void)read_plot3d_config(conv(), config); }, "Cannot open config file");
    EXPECT_NE(err().find("can not open PLOT3D config: " + (dir / "missing.cfg") + " .\n"), std::string::npos);
}

// ---------------------------------------------------------------- data sets

const char* kBinaryGrid =
    "coordinate_file_prefix=grid\ncoordinate_file_suffix=xyz\ncoordinate_read_mode=binary\n";

TEST_F(Plot3dTest, SingleBlockFramedGridWithoutBlockCount) {
    P3dFile grid(true, false, P3D_FLOAT);
    p3t::write_grid(grid, {{3, 2, 2}}, /*block_count=*/false, /*iblanks=*/false);
    write("grid.xyz", grid.bytes);
    // Float precision and the absent block count differ from the defaults, double and a count, so
    // both must be declared. Without a count the file is taken as one block.
    load(std::string(kBinaryGrid) + "coordinate_mode_precision=float\ncoordinate_mode_useblockcount=0\n");

    ASSERT_EQ(ds->nblocks, 1);
    const Plot3dGridBlock& b = ds->grid_blocks[0];
    EXPECT_EQ(b.npoints, 12);
    // Points are numbered with i fastest, then j, then k: index = i + 3 * (j + 2 * k). For (2, 1,
    // 0) this is 2 + 3 * 1 = 5, and the last point (2, 1, 1) has index 11.
    EXPECT_EQ(b.x.value(5), p3t::coord_x(0, 2, 1));  // point (2, 1, 0)
    EXPECT_EQ(b.z.value(11), p3t::coord_z(0, 1));
    EXPECT_EQ(b.min[0], p3t::coord_x(0, 0, 0));
    EXPECT_EQ(b.max[0], p3t::coord_x(0, 2, 1));
    EXPECT_NE(log().find("## All blocks  =>[ min_x:+0.00000   min_y:+0.00000   min_z:+0.00000] \t \n"), std::string::npos);

    // The block's pass: its sizes and, the grid being irregular, a box in
    // index space for the division; then the node coordinates, x, y, z of a
    // point together, with the box of the real coordinates.
    Plot3dReader reader;
    Conversion& c = conv();
    ASSERT_TRUE(reader.open(c)) << err();
    // No driver runs here, so the test itself copies the traits into the conversion, after open
    // and before the first pass is reset and started.
    c.traits = reader.traits();
    EXPECT_TRUE(c.traits.index_space_division);
    c.reset_pass();
    ASSERT_TRUE(reader.next_pass(c));
    EXPECT_EQ(state.m_block, 0);
    ASSERT_EQ(reader.read_geometry(c), GeometryResult::ok) << err();
    EXPECT_EQ(state.m_nnodes, 12);
    // Cells lie between points, so there are (3 - 1) * (2 - 1) * (2 - 1) = 2 of them, and with 8
    // corners each the connectivity has 2 * 8 = 16 entries.
    EXPECT_EQ(state.m_nelements, 2);
    EXPECT_EQ(state.m_connectsize, 16);
    EXPECT_EQ(state.m_grid.dim1, 3);
    // In index space the upper bound is the number of points less one, 3 - 1 = 2. read_coordinates
    // later replaces it with the real maximum, so the order of these checks matters.
    EXPECT_EQ(state.m_max[0], 2.0f);  // index space
    ASSERT_TRUE(reader.read_coordinates(c)) << err();
    ASSERT_EQ(state.m_coords.size(), 36u);
    // With three values per point, the 12 points take 36 entries. Point 5 starts at 15 with its x,
    // followed by its y at 16.
    EXPECT_EQ(state.m_coords[3 * 5], p3t::coord_x(0, 2, 1));
    EXPECT_EQ(state.m_coords[3 * 5 + 1], p3t::coord_y(1));
    EXPECT_EQ(state.m_max[0], b.max[0]);
    reader.release();
}

// Two blocks of 2 x 2 x 2 and 3 x 2 x 2 points with solution and function
// files, in the encodings of `variant`.
struct Encoding {
    // The name becomes the suffix of the generated test. The instances below are filled by
    // position, so the order of these fields must not change without changing them too.
    const char* name;
    bool markers, big, binary;
    int precision;
};

class TwoBlockDataSet : public Plot3dTest, public ::testing::WithParamInterface<Encoding> {};

// Each point holds its 5 solution values followed by its 2 function values, which makes 7,
// although they come from two different files.
TEST_P(TwoBlockDataSet, ValuesOfBothKindsLieAtSevenPerPoint) {
    const Encoding e = GetParam();
    const std::vector<p3t::Dims> dims = {{2, 2, 2}, {3, 2, 2}};
    std::string cfg;
    for (const char* kind : {"coordinate", "solution", "function"}) {
        std::string k = kind;
        cfg += k + "_file_prefix=" + (k == "coordinate" ? "grid" : k == "solution" ? "sol" : "fun") + "\n";
        cfg += k + "_file_suffix=" + (k == "coordinate" ? "xyz" : k == "solution" ? "q" : "f") + "\n";
        // Only settings that differ from the defaults (text, little-endian, markers, double) are
        // written, so each encoding also relies on the defaults for the rest.
        if (e.binary) cfg += k + "_read_mode=binary\n";
        if (e.big) cfg += k + "_mode_endian=big\n";
        if (!e.markers) cfg += k + "_mode_usebytecount=0\n";
        if (e.precision == P3D_FLOAT) cfg += k + "_mode_precision=float\n";
    }
    // The file builders take binary, markers, big, while Encoding declares markers, big, binary.
    // All three are bools, so the compiler would not notice a swap.
    write("grid.xyz", p3t::grid_file(e.binary, e.markers, e.big, e.precision, dims, true, false));
    write("sol.q", p3t::solution_file(e.binary, e.markers, e.big, e.precision, dims, true, 0));
    write("fun.f", p3t::function_file(e.binary, e.markers, e.big, e.precision, dims, true, 2, 0));
    load(cfg);
    ASSERT_EQ(ds->nblocks, 2);
    // Index 2 is i = 2 of the first row, a point that exists in that row only because block 1 is 3
    // points wide. In block 0 the same index would already be in the second row.
    EXPECT_EQ(ds->grid_blocks[1].x.value(2), p3t::coord_x(1, 2, 0));

    // Block 1 first (a text file is read through block 0), then in order
    // (a text file continues from where block 0 ended).
    for (int block : {1, 0, 1}) {
        read_values(block, 0, 7);
        const int64_t n = ds->grid_blocks[static_cast<size_t>(block)].npoints;
        for (int64_t p = 0; p < n; ++p) {
            // Value j of point p is at p * 7 + j. The function values follow at offsets 5 and 6,
            // so function variable 1 of point 2 is at 2 * 7 + 5 + 1 = 20.
            for (int j = 0; j < 5; ++j)
                ASSERT_EQ(state.m_values[static_cast<size_t>(p * 7 + j)], p3t::solution_value(0, block, p, j)) << p;
            for (int j = 0; j < 2; ++j)
                ASSERT_EQ(state.m_values[static_cast<size_t>(p * 7 + 5 + j)], p3t::function_value(0, block, p, j));
        }
        // The extremes are expected at the first and the last point of the block, which relies on
        // the generated values growing with the point number. They must belong to the block just
        // read, not to the one before it.
        EXPECT_EQ(state.m_value_min[4], p3t::solution_value(0, block, 0, 4));
        EXPECT_EQ(state.m_value_max[4], p3t::solution_value(0, block, n - 1, 4));
        EXPECT_EQ(state.m_value_max[6], p3t::function_value(0, block, n - 1, 1));
    }
}

// GoogleTest needs unique names of letters, digits or underscores here, so the strings in Encoding
// must keep to that.
INSTANTIATE_TEST_SUITE_P(Encodings, TwoBlockDataSet,
                         ::testing::Values(Encoding{"LittleFramedDouble", true, false, true, P3D_DOUBLE},
                                           Encoding{"BigUnframedDouble", false, true, true, P3D_DOUBLE},
                                           Encoding{"BigFramedFloat", true, true, true, P3D_FLOAT},
                                           Encoding{"TextFloat", false, false, false, P3D_FLOAT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Plot3dTest, StepFilesAreNumberedUnlessTheStepsSumToZeroOrLess) {
    const std::vector<p3t::Dims> dims = {{2, 2, 2}};
    std::string cfg = std::string(kBinaryGrid) + "solution_file_prefix=sol\nsolution_file_suffix=q\nsolution_read_mode=binary\n";
    write("grid.xyz", p3t::grid_file(true, true, false, P3D_DOUBLE, dims, true, false));
    param.start_step = 1;
    param.end_step = 3;
    // The step number is put between prefix and suffix, padded with zeros to six digits, as in
    // sol000001.q.
    for (int s = 1; s <= 3; ++s)
        write("sol00000" + std::to_string(s) + ".q", p3t::solution_file(true, true, false, P3D_DOUBLE, dims, true, s));
    load(cfg);
    for (int s = 1; s <= 3; ++s) {
        // No function file is configured, so a point has 5 values instead of 7 and the index below
        // is point * 5 + variable.
        read_values(0, s, 5);
        EXPECT_EQ(state.m_values[7 * 5 + 2], p3t::solution_value(s, 0, 7, 2)) << s;
    }
    // The ranges of all steps are kept side by side, indexed by step - start_step. Step 3 has
    // index 3 - 1 = 2, so its variable 1 is at 2 * 5 + 1 = 11.
    EXPECT_EQ(state.m_value_min[2 * 5 + 1], p3t::solution_value(3, 0, 0, 1));  // step index 2

    // Steps 0 ... 0 read "sol.q"; a missing step file stops the grid reading.
    param.start_step = 0;
    param.end_step = 0;
    // The values are generated for step 9, which no numbered file holds, so reading the right ones
    // proves that sol.q was opened.
    write("sol.q", p3t::solution_file(true, true, false, P3D_DOUBLE, dims, true, 9));
    load(cfg);
    read_values(0, 0, 5);
    EXPECT_EQ(state.m_values[3], p3t::solution_value(9, 0, 0, 3));

    // The files of steps 2 and 3 are still there from above. Only step 4 is missing, and the load
    // already fails before any values are requested.
    param.start_step = 2;
    param.end_step = 4;
    expect_abort([&] { load(cfg); }, "Failed to open solution step file");
    EXPECT_NE(err().find("##filter_io_reader cannot open data file " + (dir / "sol000004.q")), std::string::npos);
}

TEST_F(Plot3dTest, Iblanks) {
    const std::vector<p3t::Dims> dims = {{2, 2, 2}, {2, 3, 2}};
    write("grid.xyz", p3t::grid_file(true, true, false, P3D_DOUBLE, dims, true, true));
    load(std::string(kBinaryGrid) + "coordinate_mode_iblanks=1\n");
    ASSERT_EQ(ds->nblocks, 2);
    // Point 11 of the 2 x 3 x 2 block is (1, 2, 1), since 1 + 2 * (2 + 3 * 1) = 11. It comes out
    // right only if the iblanks of block 0 were passed over.
    EXPECT_EQ(ds->grid_blocks[1].y.value(11), p3t::coord_y(2));

    // Read without iblanks, the first block's record does not end where the
    // coordinates do.
    expect_abort([&] { load(kBinaryGrid); }, "Incorrect FBLOCK size, verify _mode_usebytecount settings");
}

TEST_F(Plot3dTest, ClassicSingleGridWithoutBlockCountsOrMarkers) {
    // One big-endian float block without markers or block counts in the grid
    // and the solution file, as the classic single-grid files are written.
    const std::vector<p3t::Dims> dims = {{3, 2, 2}};
    write("grid.xyz", p3t::grid_file(true, false, true, P3D_FLOAT, dims, false, false));
    write("sol.q", p3t::solution_file(true, false, true, P3D_FLOAT, dims, false, 0));
    std::string cfg;
    // Each file has its own settings, so the same four deviations from the defaults have to be
    // written once for the grid and once for the solution.
    for (const char* k : {"coordinate", "solution"})
        cfg += std::string(k) + "_read_mode=binary\n" + k + "_mode_endian=big\n" + k + "_mode_usebytecount=0\n" + k +
               "_mode_precision=float\n" + k + "_mode_useblockcount=0\n";
    cfg += "coordinate_file_prefix=grid\ncoordinate_file_suffix=xyz\nsolution_file_prefix=sol\nsolution_file_suffix=q\n";
    load(cfg);
    read_values(0, 0, 5);
    EXPECT_EQ(state.m_values[11 * 5 + 4], p3t::solution_value(0, 0, 11, 4));

    // Bytes after the last block of an unframed grid mean the settings do
    // not describe the file (here: iblanks that were not declared).
    write("grid.xyz", p3t::grid_file(true, false, true, P3D_FLOAT, dims, false, true));
    // With no markers to compare, the surplus can be noticed only by checking that the file ends
    // after the last block.
    expect_abort([&] { load(cfg); }, "Unexpected data after the last grid block");
}

// Each case changes one thing against a valid grid of two blocks, and the expected message tells
// which check caught it. The files written stay in place for the later cases.
TEST_F(Plot3dTest, InconsistentFilesAreRefused) {
    const std::vector<p3t::Dims> two = {{2, 2, 2}, {3, 2, 2}};
    std::string grid_cfg = std::string(kBinaryGrid);
    std::string sol_cfg = grid_cfg + "solution_file_prefix=sol\nsolution_file_suffix=q\nsolution_read_mode=binary\n";
    std::string fun_cfg = grid_cfg + "function_file_prefix=fun\nfunction_file_suffix=f\nfunction_read_mode=binary\n";
    write("grid.xyz", p3t::grid_file(true, true, false, P3D_DOUBLE, two, true, false));

    // A suffix without a prefix still counts as a given file, so a file named just ".xyz" is
    // looked for and not found.
    expect_abort([&] { load("coordinate_file_suffix=xyz\n"); }, "Failed to open grid file");
    expect_abort([&] { load("solution_file_prefix=sol\n"); }, "Cannot work without a coordinate data file");
    // This test writes sol.q only further down, so the variable count is refused from the
    // configuration alone.
    expect_abort([&] { load(sol_cfg + "solution_num_vars=4\n"); }, "Solution num_vars must be 5");

    write("sol.q", p3t::solution_file(true, true, false, P3D_DOUBLE, {{2, 2, 2}}, true, 0));
    expect_abort([&] { load(sol_cfg); }, "Number of blocks not matching");
    // The grid's number comes first and the solution's second.
    EXPECT_NE(err().find("ERROR: Number of blocks not matching: 2 != 1 \n"), std::string::npos);

    // The second block has 12 points in both files, 2 * 3 * 2 and 3 * 2 * 2. Comparing point
    // counts would let it through, so the dimensions themselves have to be compared.
    write("sol.q", p3t::solution_file(true, true, false, P3D_DOUBLE, {{2, 2, 2}, {2, 3, 2}}, true, 0));
    expect_abort([&] { load(sol_cfg); }, "Solution blocks do not match the grid blocks");

    std::string short_sol = p3t::solution_file(true, true, false, P3D_DOUBLE, two, true, 0);
    // The 16 bytes removed are the trailing marker (4) and the last one and a half doubles (12).
    // The headers stay intact and still match the grid.
    write("sol.q", short_sol.substr(0, short_sol.size() - 16));
    expect_abort([&] { load(sol_cfg); }, "Solution file too short for the grid");

    // Function blocks must agree on their number of variables.
    std::string fun = p3t::function_file(true, true, false, P3D_DOUBLE, two, true, 2, 0);
    int32_t three = 3;
    // The offset skips the block count record (4 + 4 + 4 = 12), the leading marker of the next
    // record (4), the dimensions and variable count of block 0 (16) and the three dimensions of
    // block 1 (12), so it is 44.
    std::memcpy(&fun[12 + 4 + 16 + 12], &three, 4);  // nvars of block 1
    write("fun.f", fun);
    expect_abort([&] { load(fun_cfg); }, "Function blocks hold different numbers of variables");
}

// A binary file cut anywhere is refused: reading it never succeeds with
// values missing, whether records are framed or not.
TEST_F(Plot3dTest, TruncatedBinaryFilesAlwaysFail) {
    const std::vector<p3t::Dims> dims = {{2, 2, 2}, {3, 2, 2}};
    for (bool markers : {true, false}) {
        std::string cfg;
        for (const char* k : {"coordinate", "solution", "function"}) {
            std::string kind = k;
            // No prefix is set, so the file names are just a dot and the first letter of the kind:
            // .c, .s and .f.
            cfg += kind + "_read_mode=binary\n" + kind + "_file_suffix=" + kind.substr(0, 1) + "\n";
            if (!markers) cfg += kind + "_mode_usebytecount=0\n";
        }
        const std::string files[3] = {p3t::grid_file(true, markers, false, P3D_DOUBLE, dims, true, false),
                                      p3t::solution_file(true, markers, false, P3D_DOUBLE, dims, true, 0),
                                      p3t::function_file(true, markers, false, P3D_DOUBLE, dims, true, 2, 0)};
        const char* names[3] = {".c", ".s", ".f"};
        for (int cut = 0; cut < 3; ++cut) {
            // All three files are restored first, so that only the one selected by `cut` is short
            // and the cut from the previous round does not linger.
            for (int f = 0; f < 3; ++f) write(names[f], files[f]);
            // Every cut in the headers, then every third byte (all alignments).
            for (size_t size = 0; size < files[cut].size(); size += size < 64 ? 1 : 3) {
                // The size stays below the full length, so the intact file, which would load, is
                // never among the cuts.
                write(names[cut], files[cut].substr(0, size));
                bool failed = false;
                try {
                    // A cut may be noticed while loading or only when values are read, and it may
                    // touch only the last block. Therefore the load and the reads of both blocks
                    // stand in one try.
                    load(cfg);
                    read_values(0, 0, 7);
                    read_values(1, 0, 7);
                } catch (const FilterAbort&) {
                    // Only FilterAbort counts as a refusal. Any other exception leaves the test
                    // body and is reported as a failure by GoogleTest.
                    failed = true;
                }
                ASSERT_TRUE(failed) << names[cut] << " cut to " << size << " bytes, markers " << markers;
            }
        }
    }
}

TEST_F(Plot3dTest, AbsurdDimensionsFailBeforeAllocating) {
    P3dFile grid(true, false, P3D_DOUBLE);
    // The product is 10^15 points, far above the 32-bit limit of about 2.1 * 10^9, while the file
    // holds only three coordinates.
    grid.i(1).end().i(100000).i(100000).i(100000).end();
    grid.r(1).r(2).r(3).end();
    write("grid.xyz", grid.bytes);
    expect_abort([&] { load(kBinaryGrid); }, "Invalid grid block dimensions");  // beyond 32-bit node numbers

    // The second block is one point thick, which leaves (2 - 1) * (2 - 1) * (1 - 1) = 0 cells.
    write("grid.xyz", p3t::grid_file(true, true, false, P3D_DOUBLE, {{2, 2, 2}, {2, 2, 1}}, true, false));
    expect_abort([&] { load(kBinaryGrid); }, "Grid block without cells");

    P3dFile wide(true, false, P3D_DOUBLE);
    // 10^9 points still fit 32-bit node numbers, so the dimension check passes. Three doubles per
    // point would need 24 * 10^9 bytes, which has to be compared with the real file size before
    // any memory is requested.
    wide.i(1).end().i(1000).i(1000).i(1000).end().r(1).end();
    write("grid.xyz", wide.bytes);
    expect_abort([&] { load(kBinaryGrid); }, "Grid file too small for its block dimensions");

    P3dFile many(true, false, P3D_DOUBLE);
    // The count fits an int32, but three ints of dimensions per block would take 24 * 10^9 bytes,
    // and the file holds them for one block only.
    many.i(2000000000).end().i(2).i(2).i(2).end();
    write("grid.xyz", many.bytes);
    expect_abort([&] { load(kBinaryGrid); }, "Failed to read grid file block count");

    // Eight points need 24 numbers and only the 8 x values are present.
    write("grid.txt", "1\n2 2 2\n0 1 0 1 0 1 0 1\n");  // text grid missing y and z
    expect_abort([&] { load("coordinate_file_prefix=grid\ncoordinate_file_suffix=txt\n"); },
                 "Grid file too small for its block dimensions");
}

// A PLOT3D reader seen from the driver: records the octree depth each
// block's pass was given and whether the reader was released.
class RecordingPlot3dReader final : public InputReader {
public:
    Status open(Conversion& c) override { return inner.open(c); }
    bool next_pass(Conversion& c) override {
        // The end of the passes is not recorded, so `depths` has exactly one entry per pass that
        // the inner reader accepted.
        if (!inner.next_pass(c)) return false;
        depths.emplace_back(c.pass.n_layer, c.pass.n_layer_given);
        return true;
    }
    GeometryResult read_geometry(Conversion& c) override { return inner.read_geometry(c); }
    ReaderTraits traits() const override { return inner.traits(); }
    Status read_coordinates(Conversion& c) override { return inner.read_coordinates(c); }
    Status read_step(Conversion& c, int step) override { return inner.read_step(c, step); }
    void release() override {
        // The flag is set in the wrapper because the driver is expected to make this call itself;
        // the test never calls release.
        released = true;
        inner.release();
    }

    Plot3dReader inner;
    std::vector<std::pair<int64_t, bool>> depths;  // per pass: n_layer, n_layer_given
    bool released = false;
};

TEST_F(Plot3dTest, OctreeDepthFromElementAverageCountsAllBlocks) {
    // 2 + 64 cells: one sub-volume would hold 66 > 10, eight hold 8 < 10.
    write("grid.xyz", p3t::grid_file(true, true, false, P3D_DOUBLE, {{3, 2, 2}, {5, 5, 5}}, true, false));
    write("p3d.cfg", kBinaryGrid);
    param.elem_ave = 10;
    // Output of the conversion goes to the test directory, next to the input files.
    param.out_dir = dir.str();
    RecordingPlot3dReader reader;
    (void)filter_convert(conv(), reader);  // only the depth is checked here, not the conversion
    ASSERT_EQ(reader.depths.size(), 2u);  // one pass per block, each with the depth of all blocks
    for (const auto& [n_layer, given] : reader.depths) {
        // One layer splits the volume into 8, and 66 / 8 is about 8, below the wanted 10. Counted
        // alone, the first block's 2 cells would need no division, so a depth of 1 there shows
        // that the total was used.
        EXPECT_EQ(n_layer, 1);
        // The test sets only elem_ave, yet the passes must see the derived depth as given, so that
        // it is not worked out again for each block.
        EXPECT_TRUE(given);
    }
    EXPECT_TRUE(reader.released);  // released however the conversion ended
}

}  // namespace
