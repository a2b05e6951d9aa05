// Structured grids of AVS field input: coordinates (uniform, rectilinear,
// irregular, interleaved, text, geometry file) and per-step values, read
// with the conversion state prepared as the driver prepares it.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_avs/filter_io_fld.h"
#include "io/filter_log.h"
#include "test_support.h"

namespace {

// One AVS field data set in a temporary directory, read the way a
// conversion reads it: parameters naming its header, a conversion over them
// and the field input that reads the header, the coordinates and the values.
class FieldSet {
public:
    // Writing the header is all the construction does; nothing is parsed until open() runs. param
    // names the header relative to in_dir, so a test can still redirect both fields before open(),
    // as the sample test does.
    explicit FieldSet(const std::string& header) {
        zt::write_file(dir_ / "h.fld", header);
        param.in_dir = dir_.str();
        param.field_file = "h.fld";
    }
    // The body runs while conv, in and the directory still exist. The members then go in reverse
    // order of declaration, so in is destroyed before the temporary directory that holds the files
    // it read.
    ~FieldSet() { release_convert_state(state); }
    // conv and in are built over this object's own param and state, and the destructor releases
    // that state, so one data set stays one object.
    FieldSet(const FieldSet&) = delete;
    FieldSet& operator=(const FieldSet&) = delete;

    // The name is relative to the same directory that in_dir points to, so it must match the file=
    // word in the header exactly.
    void file(const std::string& name, const std::string& bytes) { zt::write_file(dir_ / name, bytes); }

    // Reads the header with the pass settings param holds and allocates what
    // the driver's structured set-up allocates, for the steps start ... end.
    Status open(int64_t start = 0, int64_t end = 0) {
        // The step range goes in before reset_pass() and the header read, because the pass and the
        // per-step tables depend on it. Settings such as blocksize or geom_file can be changed
        // between open() and the read that uses them.
        param.start_step = start;
        param.end_step = end;
        conv.reset_pass();
        // -1 stands for no step read yet. Value reads move forward from this mark, so a second
        // open() on the same object has to put it back.
        in.m_last_value_step = -1;
        // Status converts to true on success. When the header is refused, the node count is not
        // used and nothing is allocated below.
        if (!read_filter_fld(in)) return RC_ERROR;
        // The node count is known only once the header has been read. Three floats per node are
        // reserved, also for 2D grids, whose z then stays part of the layout.
        state.m_coords.assign(static_cast<size_t>(3 * state.m_nnodes), 0.0f);
        zt::allocate_step_tables(param, state);
        return RC_OK;
    }

    const FieldHeader& h() const { return in.h; }
    // x, y, z of node (i, j, k).
    std::vector<float> node(int64_t i, int64_t j, int64_t k) const {
        // Nodes are numbered with i running fastest, then j, then k. In a 3 x 2 x 2 grid node (2,
        // 1, 1) is 2 + 3 * (1 + 2 * 1) = 11, and its coordinates are floats 33 to 35. The indices
        // are not checked against the dimensions.
        size_t n = static_cast<size_t>(i + in.h.dim1 * (j + in.h.dim2 * k));
        return {state.m_coords[3 * n], state.m_coords[3 * n + 1], state.m_coords[3 * n + 2]};
    }
    // Collects one kind in node order from the state, where the kinds of a node lie side by side.
    // With two kinds, kind 1 is taken from positions 1, 3, 5 and so on. The value files that a
    // conversion writes are kind-major instead.
    std::vector<float> values(int kind) const {
        std::vector<float> v;
        for (int64_t n = 0; n < state.m_nnodes; ++n)
            v.push_back(state.m_values[static_cast<size_t>(n * state.m_nkinds + kind)]);
        return v;
    }
    std::string err() const { return messages_.err(); }
    std::string log() const { return messages_.log(); }
    const zt::TempDir& dir() const { return dir_; }

private:
    // Declared first because the message files below are placed in this directory when they are
    // constructed, and because it must be destroyed after everything that uses it.
    zt::TempDir dir_;
    zt::MessageFiles messages_{dir_.str()};

public:
    // The order of these four members matters: conv is constructed from param and state, and in
    // from conv, so each must be declared after what it is built from.
    FilterParam param;
    ConvertState state;
    Conversion conv{param, state};
    FieldInput in{conv};
};

// Puts the AVS comment line in front, then the dimension lines, then the remaining header text.
// Both arguments must end their own lines with a newline, since none is added between them.
std::string head(const std::string& dims, const std::string& rest) {
    return "# AVS field file\n" + dims + rest;
}

using F3 = std::vector<float>;

zt::Bytes floats(std::initializer_list<float> v) { return zt::Bytes().f32s(v); }

// Floats 0, 1, 2, ... count-1.
zt::Bytes ramp(int count, float first = 0) {
    zt::Bytes b;
    for (int i = 0; i < count; ++i) b.f32(first + static_cast<float>(i));
    return b;
}

}  // namespace

// ------------------------------------------------------------------ uniform

TEST(StructGrid, UniformWithoutExtentsLiesInIndexSpace) {
    // With neither extent lines nor coordinate descriptions, the box runs from 0 to dim - 1 on
    // each axis. Dimensions 3, 2, 2 give a maximum of 2, 1, 1 and a spacing of 1, so node (i, j,
    // k) lies at (i, j, k).
    FieldSet fs(head("ndim=3\ndim1=3\ndim2=2\ndim3=2\n", "nspace=3\nveclen=1\nnstep=1\nfield=uniform\n"));
    ASSERT_TRUE(fs.open()) << fs.err();
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.h().max_ext[0], 2.0f);
    EXPECT_EQ(fs.h().max_ext[1], 1.0f);
    EXPECT_EQ(fs.h().max_ext[2], 1.0f);
    EXPECT_EQ(fs.node(2, 1, 1), (F3{2, 1, 1}));
    EXPECT_EQ(fs.node(1, 0, 1), (F3{1, 0, 1}));
    // The uniform path writes no log lines.
    EXPECT_EQ(fs.log().find("read geom data"), std::string::npos);
}

TEST(StructGrid, UniformFromExtentLines) {
    // The spacing is the extent divided by dim - 1: 2 / 2 = 1 in x, 2 / 1 = 2 in y and 0.5 / 4 =
    // 0.125 in z. Node (1, 1, 2) is therefore (-1 + 1, 10 + 2, 0 + 0.25).
    FieldSet fs(head("ndim=3\ndim1=3\ndim2=2\ndim3=5\n",
                     "nspace=3\nveclen=1\nnstep=1\nfield=uniform\nmin_ext=-1 10 0\nmax_ext= 1 12 0.5\n"));
    ASSERT_TRUE(fs.open()) << fs.err();
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.node(0, 0, 0), (F3{-1, 10, 0}));
    EXPECT_EQ(fs.node(1, 1, 2), (F3{0, 12, 0.25f}));
    EXPECT_EQ(fs.node(2, 1, 4), (F3{1, 12, 0.5f}));
}

TEST(StructGrid, Uniform2dHasZeroZ) {
    FieldSet fs(head("ndim=2\ndim1=3\ndim2=3\n",
                     "nspace=2\nveclen=1\nnstep=1\nfield=uniform\nmin_ext=0 0 0\nmax_ext= 1 1 0\n"));
    ASSERT_TRUE(fs.open()) << fs.err();
    // The element type already follows from the header, so it can be checked before the grid is
    // read.
    EXPECT_EQ(fs.state.m_element_type, ELEM_QUAD);
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    // Three nodes over the extent 0 to 1 lie 0.5 apart, so i = 1 gives 0.5 and j = 2 gives 1. A 2D
    // grid has a single layer, addressed with k = 0.
    EXPECT_EQ(fs.node(1, 2, 0), (F3{0.5f, 1.0f, 0}));
}

// Writers of uniform fields store each axis's minimum and maximum as the
// first two values of its coordinate description.
TEST(StructGrid, UniformExtentsFromCoordinateDescriptions) {
    // The header names v.dat, which is not written. Reading the header and the grid succeeds all
    // the same, because a value file that is absent is reported only when its values are read.
    // Several coordinate tests rely on this.
    FieldSet fs(head("ndim=3\ndim1=3\ndim2=2\ndim3=2\n",
                     "nspace=3\nveclen=1\ndata=float\nfield=uniform\n"
                     "coord 1 file=ext.xyz filetype=ascii offset=0\n"
                     "coord 2 file=ext.xyz filetype=ascii offset=2\n"
                     "coord 3 file=ext.bin filetype=binary skip=4 stride=2\n"
                     "variable 1 file=v.dat\n"));
    // offset counts values and runs across line ends: offset=0 takes 10.5 and 12.5, offset=2
    // passes those two and takes -4 and -2.
    fs.file("ext.xyz", "10.5 12.5\n-4 -2\n");
    // For a binary file skip counts bytes and stride counts values. skip=4 passes the first 99,
    // then every second float is taken, which gives 7 and 8. A 99 in the result would mean a wrong
    // position.
    fs.file("ext.bin", floats({99, 7, 99, 8}).bytes());
    ASSERT_TRUE(fs.open()) << fs.err();
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.node(0, 0, 0), (F3{10.5f, -4, 7}));
    // With three nodes between 10.5 and 12.5 the middle one lies at 11.5; y and z have two nodes,
    // so index 1 is the maximum itself.
    EXPECT_EQ(fs.node(1, 1, 1), (F3{11.5f, -2, 8}));
    EXPECT_EQ(fs.h().max_ext[0], 12.5f);
}

TEST(StructGrid, UniformExtentThatIsNoFiniteNumberFails) {
    FieldSet fs(head("ndim=2\ndim1=3\ndim2=2\n", "nspace=2\nveclen=1\nfield=uniform\n"
                                                   "coord 1 file=ext.xyz filetype=ascii\n"
                                                   "coord 2 file=ext.xyz filetype=ascii offset=2\n"
                                                   "variable 1 file=v.dat\n"));
    // offset=2 gives coord 2 the pair -inf and 2. The text is accepted as a number and refused
    // afterwards as an extent, so the message speaks of the pair and not of an unreadable word.
    fs.file("ext.xyz", "0 1\n-inf 2\n");
    ASSERT_TRUE(fs.open()) << fs.err();
    EXPECT_FALSE(read_struct_grid(fs.in));
    EXPECT_NE(fs.err().find("the extent of coord 2 read from " + (fs.dir() / "ext.xyz") +
                            " is not a pair of finite numbers.\n"),
              std::string::npos)
        << fs.err();
}

// --------------------------------------------------------- coordinate files

TEST(StructGrid, Rectilinear2dFromBinaryAxisFilesGetsTheBoxOfItsNodes) {
    // nspace=3 with ndim=2 places a flat grid in 3D space. A rectilinear axis file holds one value
    // per index of its axis, so the three files hold 2, 3 and 1 values, and the single z applies
    // to all six nodes.
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=3\n",
                     "nspace=3\nveclen=1\ndata=float\nfield=rectilinear\n"
                     "coord 1 file=x.dat filetype=binary\n"
                     "coord 2 file=y.dat filetype=binary\n"
                     "coord 3 file=z.dat filetype=binary\n"
                     "variable 1 file=v.dat\n"));
    fs.file("x.dat", floats({0, 10}).bytes());
    fs.file("y.dat", floats({0, 1, 2}).bytes());
    fs.file("z.dat", floats({5}).bytes());
    ASSERT_TRUE(fs.open()) << fs.err();
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.node(1, 2, 0), (F3{10, 2, 5}));
    EXPECT_EQ(fs.node(0, 1, 0), (F3{0, 1, 5}));
    // m_min and m_max are plain arrays; copying three floats into a vector lets one comparison
    // cover, and on failure print, all three axes.
    EXPECT_EQ(F3(fs.state.m_min, fs.state.m_min + 3), (F3{0, 0, 5}));
    EXPECT_EQ(F3(fs.state.m_max, fs.state.m_max + 3), (F3{10, 2, 5}));
    // No extent lines: the division box is the box of the nodes.
    EXPECT_EQ(F3(fs.h().min_ext, fs.h().min_ext + 3), (F3{0, 0, 5}));
    EXPECT_EQ(F3(fs.h().max_ext, fs.h().max_ext + 3), (F3{10, 2, 5}));
    // Unlike the uniform path, reading coordinate files writes a start line, the box with two
    // decimals and an end line to the log.
    std::string log = fs.log();
    EXPECT_NE(log.find(" |||| read geom data start.\n"), std::string::npos);
    EXPECT_NE(log.find("   max ->    10.00,     2.00,     5.00\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" |||| read geom data end.\n"), std::string::npos);
}

// Two boxes are kept apart here: the extents of the header, which extent lines fix at -5 to 5, and
// the box of the nodes in the state, which follows the coordinates 1 and 2. Only without extent
// lines does the first take the values of the second.
TEST(StructGrid, ExtentLinesAreKeptForRectilinearGrids) {
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n",
                     "nspace=2\nveclen=1\ndata=float\nfield=rectilinear\nmin_ext=-5 -5 0\nmax_ext= 5 5 0\n"
                     "coord 1 file=x.dat filetype=binary\ncoord 2 file=x.dat filetype=binary\n"
                     "variable 1 file=v.dat\n"));
    fs.file("x.dat", floats({1, 2}).bytes());
    ASSERT_TRUE(fs.open()) << fs.err();
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.h().min_ext[0], -5.0f);
    EXPECT_EQ(fs.h().max_ext[1], 5.0f);
    EXPECT_EQ(fs.state.m_max[0], 2.0f);
}

// An irregular grid has one value per node in each axis file, four here, instead of one per index.
// The data word sets how the binary x file is decoded; y comes from text and must be the same for
// all the words.
TEST(StructGrid, IrregularFromPerAxisFilesOfEachDataType) {
    struct Case {
        const char* word;
        zt::Bytes x;
    } cases[] = {
        {"float", floats({0, 1, 2, 3})},
        {"double", zt::Bytes().f64(0).f64(1).f64(2).f64(3)},
        {"int", zt::Bytes().i32s({0, 1, 2, 3})},
        {"integer", zt::Bytes().i32s({0, 1, 2, 3})},
        {"short", zt::Bytes().raw("\0\0\1\0\2\0\3\0", 8)},
        {"byte", zt::Bytes().raw("\0\1\2\3", 4)},
    };
    for (const Case& c : cases) {
        FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n", std::string("nspace=2\nveclen=1\ndata=") + c.word +
                                                         "\nfield=irregular\n"
                                                         "coord 1 file=x.dat filetype=binary\n"
                                                         "coord 2 file=y.txt filetype=ascii skip=1\n"
                                                         "variable 1 file=v.dat\n"));
        fs.file("x.dat", c.x.bytes());
        // For a text file skip counts lines, so skip=1 passes the comment line. The four values
        // then go to nodes 0 to 3 in order, across the line end: node (1, 1) is number 3 and gets
        // y = -4.
        fs.file("y.txt", "# y of the four nodes\n-1 -2\n-3 -4\n");
        ASSERT_TRUE(fs.open()) << fs.err();
        ASSERT_TRUE(read_struct_grid(fs.in)) << c.word << fs.err();
        EXPECT_EQ(fs.node(0, 0, 0), (F3{0, -1, 0})) << c.word;
        EXPECT_EQ(fs.node(1, 0, 0), (F3{1, -2, 0})) << c.word;
        EXPECT_EQ(fs.node(1, 1, 0), (F3{3, -4, 0})) << c.word;
        // Without extent lines the header's box takes the smallest y of the nodes, which here
        // belongs to the last one.
        EXPECT_EQ(fs.h().min_ext[1], -4.0f) << c.word;
    }
}

TEST(StructGrid, InterleavedFloatsAreReadInOnePass) {
    // Three descriptions of the same file with byte skips 0, 4 and 8 and a stride of 3 describe x,
    // y, z records of 12 bytes, one per node.
    FieldSet fs(head("ndim=3\ndim1=2\ndim2=2\ndim3=2\n",
                     "nspace=3\nveclen=1\ndata=float\nfield=irregular\n"
                     "coord 1 file=xyz.dat filetype=binary skip=0 stride=3\n"
                     "coord 2 file=xyz.dat filetype=binary skip=4 stride=3\n"
                     "coord 3 file=xyz.dat filetype=binary skip=8 stride=3\n"
                     "variable 1 file=v.dat\n"));
    zt::Bytes xyz;
    // The three coordinates of a node differ in range or sign (n, 10 + n, -n), so exchanged axes
    // or a shifted record cannot give the expected values.
    for (int n = 0; n < 8; ++n) xyz.f32(n).f32(10 + n).f32(-n);
    fs.file("xyz.dat", xyz.bytes());
    ASSERT_TRUE(fs.open()) << fs.err();
    fs.param.blocksize = 5;  // several chunks and a rest
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(fs.node(n % 2, (n / 2) % 2, n / 4), (F3{float(n), 10.0f + n, -float(n)})) << n;
    // z falls as the node number rises, so the minimum comes from node 7, in the last chunk. A
    // rest that is left out of the box would show here.
    EXPECT_EQ(fs.state.m_min[2], -7.0f);
    // Nothing stays open after the read.
    for (const auto& f : fs.in.m_coord_files) EXPECT_FALSE(f);
}

// Values stride apart are read in blocks of records; the block size must
// not change which values are taken.
TEST(StructGrid, StridedBinaryAxesWhateverTheBlockSize) {
    // Six values are read per axis. A block size of 1 or 2 divides them evenly, 4 leaves a rest of
    // two, and 1000 is larger than the whole axis.
    for (int64_t blocksize : {1, 2, 4, 1000}) {
        FieldSet fs(head("ndim=2\ndim1=3\ndim2=2\n",
                         "nspace=2\nveclen=1\ndata=double\nfield=irregular\n"
                         "coord 1 file=c.dat filetype=binary skip=8 stride=2\n"
                         "coord 2 file=c.dat filetype=binary skip=16 stride=3\n"
                         "variable 1 file=v\n"));
        // The doubles equal their own positions. skip=8 passes one of them and stride 2 gives 1,
        // 3, ... 11; skip=16 passes two and stride 3 gives 2, 5, ... 17. The file goes on to 19,
        // so the read must stop by count and not at the end of the file.
        zt::Bytes c;
        for (int i = 0; i < 20; ++i) c.f64(i);
        fs.file("c.dat", c.bytes());
        ASSERT_TRUE(fs.open()) << fs.err();
        fs.param.blocksize = blocksize;
        ASSERT_TRUE(read_struct_grid(fs.in)) << blocksize << fs.err();
        std::vector<float> x, y;
        for (int n = 0; n < 6; ++n) {
            x.push_back(fs.state.m_coords[3 * n]);
            y.push_back(fs.state.m_coords[3 * n + 1]);
        }
        EXPECT_EQ(x, (F3{1, 3, 5, 7, 9, 11})) << blocksize;
        EXPECT_EQ(y, (F3{2, 5, 8, 11, 14, 17})) << blocksize;
    }
}

TEST(StructGrid, TextCoordinatesWithOffsetAndStride) {
    FieldSet fs(head("ndim=2\ndim1=3\ndim2=2\n",
                     "nspace=2\nveclen=1\nfield=rectilinear\n"
                     "coord 1 file=x.txt filetype=ascii offset=1 stride=2\n"
                     "coord 2 file=y.txt filetype=ascii skip=2 offset=3\n"
                     "variable 1 file=v.dat\n"));
    // offset=1 passes the first 9, and the stride of 2 then takes 1, 2 and 3, stepping over the
    // other nines.
    fs.file("x.txt", "9 1 9 2 9 3\n");
    // skip=2 passes the two header lines and offset=3 the three zeros, whether spaces or tabs
    // separate them. Reading ends once the two values of the axis are found, so the words after
    // 8.5 are not parsed as numbers.
    fs.file("y.txt", "header one\nheader two\n0 0\t0\n\t7.5   8.5 rest of the line\n");
    ASSERT_TRUE(fs.open()) << fs.err();
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.node(0, 0, 0), (F3{1, 7.5f, 0}));
    EXPECT_EQ(fs.node(2, 1, 0), (F3{3, 8.5f, 0}));
}

// A 3D grid is read twice (before and after the division): a description
// that keeps its file open must not make the second read continue where the
// first one stopped.
TEST(StructGrid, RereadingKeptOpenCoordinateFilesGivesTheSameCoordinates) {
    // coord 1 and coord 3 share x.dat: coord 1 reads floats 1 and 2 and leaves its file open
    // behind them, while coord 3 skips 8 bytes and reads 3 and 4. Node (1, 1, 1) combines the
    // second value of each axis, (2, 6, 4).
    FieldSet fs(head("ndim=3\ndim1=2\ndim2=2\ndim3=2\n",
                     "nspace=3\nveclen=1\ndata=float\nfield=rectilinear\n"
                     "coord 1 file=x.dat filetype=binary close=0\n"
                     "coord 2 file=y.txt filetype=ascii close=0\n"
                     "coord 3 file=x.dat filetype=binary skip=8\n"
                     "variable 1 file=v.dat\n"));
    fs.file("x.dat", floats({1, 2, 3, 4}).bytes());
    fs.file("y.txt", "5 6\n");
    ASSERT_TRUE(fs.open()) << fs.err();
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    // A copy is needed because the second read writes into the same array. If coord 1 continued at
    // its old position it would give 3 and 4 as x, and the comparison would fail.
    std::vector<float> first = fs.state.m_coords;
    EXPECT_EQ(fs.node(1, 1, 1), (F3{2, 6, 4}));
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.state.m_coords, first);
}

TEST(StructGrid, CoordinateFailures) {
    // One broken coordinate set: the description lines, the bytes of the file c and a part of the
    // expected message. Nine of the cases describe coord 1 alone, so its fault must be reported
    // before the absence of coord 2; the case of the axis without a file has a good coord 1, so
    // that absence is what shows.
    struct Case {
        const char* name;
        std::string lines;
        std::string file;
        const char* message;
    } cases[] = {
        {"short binary axis", "coord 1 file=c filetype=binary\n", floats({1}).bytes(),
         "holds fewer values than needed : 1 of 2 ."},
        {"short strided axis", "coord 1 file=c filetype=binary stride=3\n", floats({1, 0, 0, 2, 0}).bytes().substr(0, 12),
         "holds fewer values than needed : 1 of 2 ."},
        {"short text axis", "coord 1 file=c filetype=ascii\n", "1\n", "holds fewer values than needed : 1 of 2 ."},
        {"skip past the end", "coord 1 file=c filetype=ascii skip=3\n", "1 2\n", "can not open "},
        {"missing file", "coord 1 file=absent filetype=binary\n", "", "can not open "},
        {"not a number", "coord 1 file=c filetype=ascii\n", "1 x2\n", "can not read a number from \"x2\""},
        {"bad stride", "coord 1 file=c filetype=ascii stride=0\n", "1 2\n", "stride=0"},
        {"axis without a file", "coord 1 file=c filetype=ascii\n", "1 2\n", "names no file for coord 2"},
        {"unknown data word", "coord 1 file=c filetype=binary\n", floats({1, 2}).bytes(),
         "Not support data type : real"},
        {"infinite text coordinate", "coord 1 file=c filetype=ascii\ncoord 2 file=c filetype=ascii\n", "1 inf\n",
         "the coordinate files give node 2 a x coordinate that is not a finite number.\n"},
        {"nan binary coordinate", "coord 1 file=c filetype=binary\ncoord 2 file=c filetype=binary skip=4\n",
         floats({1, 2, NAN}).bytes(), "give node 3 a y coordinate that is not a finite number"},
    };
    // Node numbers in these messages count from 1. With x values 1 and inf, the first bad node is
    // index 1, reported as node 2. In the nan case skip=4 gives y the values 2 and nan, and the
    // second row starts at index 2, reported as node 3.
    for (const Case& c : cases) {
        // The data word is part of the shared header text, so the one case that needs an unknown
        // word is picked out by its name.
        std::string data = std::string(c.name) == "unknown data word" ? "real" : "float";
        FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n", "nspace=2\nveclen=1\nfield=rectilinear\ndata=" + data + "\n" +
                                                         c.lines + "variable 1 file=v\n"));
        // Empty contents mean that c is not written at all; the case with the absent file depends
        // on that.
        if (!c.file.empty()) fs.file("c", c.file);
        ASSERT_TRUE(fs.open()) << c.name << fs.err();
        EXPECT_FALSE(read_struct_grid(fs.in)) << c.name;
        std::string err = fs.err();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        // The general line must follow the specific message in the output as well, so both are
        // looked for.
        EXPECT_NE(err.find(" filter_binary error.\n"), std::string::npos) << c.name;
    }
}

// ------------------------------------------------------------ geometry file

namespace {

// Builds a binary geometry file with one block: text records, the part number 1, the three node
// counts, then the coordinates. These come by plane, all x first, then all y, then all z, unlike
// the x, y, z per node in the state. The number of floats is not checked against i * j * k, which
// the failure cases use.
zt::Bytes geometry_file(int32_t i, int32_t j, int32_t k, const std::vector<float>& xyz_planes) {
    zt::Bytes b;
    b.text("C Binary", 80).text("first description", 80).text("the title", 80);
    b.text("node id off", 80).text("element id off", 80).text("part", 80).i32(1);
    b.text("block part", 80).text("block", 80).i32(i).i32(j).i32(k);
    for (float v : xyz_planes) b.f32(v);
    return b;
}

}  // namespace

TEST(StructGrid, GeometryFile) {
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n", "nspace=3\nveclen=1\nnstep=1\nfield=irregular\n"));
    // Node (1, 1) is the fourth entry of each plane: 1, 6 and -2. Only that node has z = -2, so a
    // plane read in another order would be noticed.
    fs.file("g.geo", geometry_file(2, 2, 1, {0, 1, 0, 1, /*y*/ 5, 5, 6, 6, /*z*/ -1, -1, -1, -2}).bytes());
    ASSERT_TRUE(fs.open()) << fs.err();
    // The header describes an irregular grid without naming coordinate files, so the nodes come
    // from this file. It has to be set before read_struct_grid() runs.
    fs.param.geom_file = "g.geo";
    // Zeros are put in first, so the ids 1 to 4 checked below must have been written by the read.
    // They count from 1 in node order.
    fs.state.m_ids.assign(4, 0);
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.node(1, 1, 0), (F3{1, 6, -2}));
    EXPECT_EQ(fs.node(1, 0, 0), (F3{1, 5, -1}));
    // The title is taken from the third text record, not from the description in the second.
    EXPECT_STREQ(fs.state.m_title, "the title");
    EXPECT_EQ(fs.state.m_ids, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(F3(fs.h().min_ext, fs.h().min_ext + 3), (F3{0, 5, -2}));
    EXPECT_EQ(F3(fs.h().max_ext, fs.h().max_ext + 3), (F3{1, 6, -1}));
}

TEST(StructGrid, GeometryFileFailures) {
    // The block size case holds all 18 floats of its own 2 x 3 x 1 block, so its only fault is
    // that the header declares 2 x 2. The short case has 11 of the 2 * 2 * 3 = 12 floats, and the
    // nan is the second entry of the z plane, hence node 2.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"block size", geometry_file(2, 3, 1, std::vector<float>(18, 0)).bytes(), "holds a block of 2 x 3 x 1 nodes"},
        {"short coordinates", geometry_file(2, 2, 1, std::vector<float>(11, 0)).bytes(),
         "holds fewer values than needed : 11 of 12 ."},
        {"short header", geometry_file(2, 2, 1, {}).bytes().substr(0, 300), "can not read the header"},
        {"no geom_file", "", "the parameter file no geom_file"},
        {"nan coordinate", geometry_file(2, 2, 1, {0, 1, 0, 1, 5, 5, 6, 6, -1, NAN, -1, -2}).bytes(),
         "g.geo give node 2 a z coordinate that is not a finite number"},
    };
    for (const Case& c : cases) {
        FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n", "nspace=3\nveclen=1\nnstep=1\nfield=irregular\n"));
        fs.file("g.geo", c.bytes);
        ASSERT_TRUE(fs.open()) << fs.err();
        // An empty byte string marks the case without a geometry file: the parameter stays unset,
        // although an empty g.geo is written.
        if (!c.bytes.empty()) fs.param.geom_file = "g.geo";
        EXPECT_FALSE(read_struct_grid(fs.in)) << c.name;
        std::string err = fs.err();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
}

// ------------------------------------------------------------------- values

TEST(StructGridValues, ConsecutiveStepsInOneFileKeptOpenWithSkips) {
    // The DO block holds one description for all three steps. p.dat stays open (close=0), so its
    // skip counts from where the last step ended; q.dat is opened anew for each step and gives the
    // same four values every time.
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n",
                     "nstep=3\nnspace=2\nveclen=2\ndata=float\nfield=uniform\n"
                     "DO\n"
                     "variable 1 file=p.dat filetype=binary skip=4 close=0\n"
                     "variable 2 file=q.dat filetype=binary\n"
                     "EOT\nENDDO\n"));
    zt::Bytes p;
    for (int s = 0; s < 3; ++s) {
        // Each step takes 4 + 16 = 20 bytes, so step 1 skips bytes 20 to 23 and reads from byte
        // 24. The bits of -1 read as a float are a NaN, which compares unequal to anything and so
        // exposes a skip that was left out.
        p.i32(-1);  // 4 bytes before every step's values
        for (int n = 0; n < 4; ++n) p.f32(100.0f * s + n);
    }
    fs.file("p.dat", p.bytes());
    fs.file("q.dat", floats({4, -3, 2, 1}).bytes());
    ASSERT_TRUE(fs.open(0, 2)) << fs.err();
    ASSERT_TRUE(read_variables_per_step(fs.in, 0)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{0, 1, 2, 3}));
    EXPECT_EQ(fs.values(1), (F3{4, -3, 2, 1}));
    ASSERT_EQ(fs.in.m_value_files.size(), 2u);
    // One entry per kind: the entry of the kept-open file holds an open file after the step, the
    // entry of the other is empty.
    EXPECT_TRUE(fs.in.m_value_files[0] && fs.in.m_value_files[0]->is_open());
    EXPECT_FALSE(fs.in.m_value_files[1]);
    ASSERT_TRUE(read_variables_per_step(fs.in, 1)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{100, 101, 102, 103}));
    ASSERT_TRUE(read_variables_per_step(fs.in, 2)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{200, 201, 202, 203}));
    // Row t of the statistics, kind c at t * nkinds + c.
    EXPECT_EQ(fs.state.m_value_min, (F3{0, -3, 100, -3, 200, -3}));
    EXPECT_EQ(fs.state.m_value_max, (F3{3, 4, 103, 4, 203, 4}));
}

// A step position that is not converted is passed over in a kept-open file.
TEST(StructGridValues, PassedOverStepsAdvanceKeptOpenFiles) {
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=1\n",
                     "nstep=3\nnspace=2\nveclen=1\ndata=short\nfield=uniform\n"
                     "DO\nvariable 1 file=p.dat filetype=binary skip=2 close=0\nEOT\nENDDO\n"));
    // Each step is a short 0 followed by its two values, 6 bytes in all. Reaching step 2 directly
    // has to pass 12 bytes for steps 0 and 1 and then apply its own skip of 2, which leads to 5
    // and 6.
    fs.file("p.dat", zt::Bytes().raw("\0\0\1\0\2\0" "\0\0\3\0\4\0" "\0\0\5\0\6\0", 18).bytes());
    ASSERT_TRUE(fs.open(0, 2)) << fs.err();
    ASSERT_TRUE(read_field_values(fs.in, 2)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{5, 6}));
    // After position 2 an earlier one is refused, because kept-open files are only read forward.
    EXPECT_FALSE(read_field_values(fs.in, 1));
}

// Two kinds stored node by node in one file, over two steps: each kind
// takes one value of every two, and the kept-open file of kind 1 continues
// after its last value.
TEST(StructGridValues, BinaryValuesWithStride) {
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n",
                     "nstep=2\nnspace=2\nveclen=2\ndata=float\nfield=uniform\n"
                     "variable 1 file=v.dat filetype=binary stride=2\n"
                     "variable 2 file=v.dat filetype=binary skip=4 stride=2 close=0\nEOT\n"
                     "variable 1 file=v.dat filetype=binary skip=32 stride=2\n"
                     "variable 2 file=v.dat filetype=binary skip=4 stride=2\nEOT\n"));
    // Values 0 to 7 belong to step 0 and 8 to 15 to step 1. Kind 0 reaches step 1 in a newly
    // opened file with skip=32, which is 8 floats.
    fs.file("v.dat", ramp(16).bytes());
    ASSERT_TRUE(fs.open(0, 1)) << fs.err();
    ASSERT_TRUE(read_variables_per_step(fs.in, 0)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{0, 2, 4, 6}));
    EXPECT_EQ(fs.values(1), (F3{1, 3, 5, 7}));
    ASSERT_TRUE(read_variables_per_step(fs.in, 1)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{8, 10, 12, 14}));
    // After the 7 the kept-open file stands at value 8, and skip=4 passes it to reach 9. If the
    // read also consumed the stride gap behind its last value, the skip would lead to 10 instead.
    EXPECT_EQ(fs.values(1), (F3{9, 11, 13, 15}));
}

TEST(StructGridValues, TextValueFileKeptOpenAcrossSteps) {
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n",
                     "nstep=2\nnspace=2\nveclen=1\nfield=uniform\n"
                     "variable 1 file=v.txt filetype=ascii skip=1 close=0\nEOT\n"
                     "variable 1 file=v.txt filetype=ascii skip=1 offset=1 close=0\nEOT\n"));
    // After the 4 the file stands at the end of a partly read line. The skip=1 of step 1 must pass
    // the line "step 1" and not count the remainder of that line; offset=1 then passes the 99, and
    // the values 5 to 8 are gathered across two lines.
    fs.file("v.txt", "step 0\n1 2\n3 4\nstep 1\n99 5 6 7\n8\n");
    ASSERT_TRUE(fs.open(0, 1)) << fs.err();
    ASSERT_TRUE(read_variables_per_step(fs.in, 0)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{1, 2, 3, 4}));
    ASSERT_TRUE(read_variables_per_step(fs.in, 1)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{5, 6, 7, 8}));
}

TEST(StructGridValues, BinaryValueTypes) {
    // The -2 in each case checks that the type is read as signed: \xfe\xff is the little-endian
    // short -2 and \xfe the byte -2.
    struct Case {
        const char* word;
        zt::Bytes bytes;
    } cases[] = {
        {"double", zt::Bytes().f64(1.5).f64(-2).f64(3).f64(4)},
        {"integer", zt::Bytes().i32s({1, -2, 3, 4})},
        {"int", zt::Bytes().i32s({1, -2, 3, 4})},
        {"short", zt::Bytes().raw("\1\0\xfe\xff\3\0\4\0", 8)},
        {"byte", zt::Bytes().raw("\1\xfe\3\4", 4)},
    };
    for (const Case& c : cases) {
        FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n", std::string("nspace=2\nveclen=1\nfield=uniform\ndata=") + c.word +
                                                         "\nvariable 1 file=v.dat filetype=binary\n"));
        fs.file("v.dat", c.bytes.bytes());
        ASSERT_TRUE(fs.open()) << fs.err();
        ASSERT_TRUE(read_variables_per_step(fs.in, 0)) << c.word << fs.err();
        // Only the double data can hold the fraction 1.5; the integer cases store 1 in its place.
        float first = std::string(c.word) == "double" ? 1.5f : 1.0f;
        EXPECT_EQ(fs.values(0), (F3{first, -2, 3, 4})) << c.word;
    }
}

TEST(StructGridValues, OneValueShortIsAReadError) {
    FieldSet fs(head("ndim=3\ndim1=2\ndim2=2\ndim3=2\n",
                     "nspace=3\nveclen=1\ndata=float\nfield=uniform\nvariable 1 file=v.dat filetype=binary skip=4\n"));
    zt::Bytes v;
    // The file has 4 + 7 * 4 = 32 bytes, exactly the size of eight floats, so reading the header
    // raises no objection. The skip uses up the first four, which leaves seven values, and the
    // shortage shows only in the value read.
    v.i32(0);
    for (int n = 0; n < 7; ++n) v.f32(n);
    fs.file("v.dat", v.bytes());
    ASSERT_TRUE(fs.open()) << fs.err();
    EXPECT_FALSE(read_variables_per_step(fs.in, 0));
    std::string err = fs.err();
    // Position 0 means that the message opens the error output, with nothing printed before it.
    EXPECT_EQ(err.find(" read error 7 != 8 .\n"), 0u) << err;
}

TEST(StructGridValues, ValueFailures) {
    struct Case {
        const char* name;
        std::string lines;
        // Last step to read. The cases with 1 need two reads on the same object: the fault lies in
        // the second description, and for the kept-open files the first read must succeed and
        // leave the file open.
        int64_t end_step;
        const char* message;
    } cases[] = {
        {"step beyond the header", "variable 1 file=v.txt filetype=ascii\n", 1, "step position 1 has no description"},
        {"short text file", "variable 1 file=short.txt filetype=ascii\n", 0, "read error 3 != 4 ."},
        {"missing file", "data=float\nvariable 1 file=absent.dat filetype=binary\n", 0, "can not open "},
        {"no file named", "nstep=1\n", 0, "names no file for variable 1 of step position 0"},
        {"unknown data word", "data=real\nvariable 1 file=v.txt filetype=binary\n", 0, "Not support data type : real"},
        // A kept-open file is read on by the next step's description, which
        // must not read it the other way (found by fuzzing: a binary file
        // read as text was a null stream).
        {"kept-open binary file read as text",
         "data=float\nnstep=2\nvariable 1 file=v.bin filetype=binary close=0\nEOT\n"
         "variable 1 file=v.bin filetype=ascii\nEOT\n",
         1, "v.bin is described as a text file, but the file kept open (close=0) by the description before it"},
        {"kept-open text file read as binary",
         "data=float\nnstep=2\nvariable 1 file=v.txt filetype=ascii close=0\nEOT\n"
         "variable 1 file=v.txt filetype=binary\nEOT\n",
         1, "v.txt is described as a binary file, but the file kept open (close=0) by the description before it"},
    };
    for (const Case& c : cases) {
        FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n", "nspace=2\nveclen=1\nfield=uniform\n" + c.lines));
        fs.file("v.txt", "1 2 3 4\n");
        fs.file("short.txt", "1 2 3\n");
        fs.file("v.bin", ramp(8).bytes());
        ASSERT_TRUE(fs.open(0, c.end_step)) << c.name << fs.err();
        Status rc = RC_OK;
        // rc is true while the reads succeed, so the loop ends at the first failing step or after
        // the last one. The message then tells which fault stopped it.
        for (int s = 0; s <= c.end_step && rc; ++s) rc = read_variables_per_step(fs.in, s);
        EXPECT_FALSE(rc) << c.name;
        std::string err = fs.err();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
}

namespace {

// Builds a per-step variable file: a description, the part and its number 1, the block record,
// then one float per node. The file carries no node count, so too few values can only be noticed
// against the grid, as step 13 shows below.
zt::Bytes step_variable_file(std::initializer_list<float> values) {
    zt::Bytes b;
    b.text("pressure", 80).text("part", 80).i32(1).text("block", 80);
    for (float v : values) b.f32(v);
    return b;
}

}  // namespace

TEST(StructGridValues, PerStepVariableFilesWithPrefix) {
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n", "nstep=1\nnspace=2\nveclen=1\nfield=uniform\n"));
    // The file name is the prefix, the step number in five digits and the suffix. The number is
    // the step itself, 12, and not its position in the converted range.
    fs.file("press00012.dat", step_variable_file({3, -1, 7, 2}).bytes());
    fs.file("press00013.dat", step_variable_file({1, 2, 3}).bytes());
    ASSERT_TRUE(fs.open(12, 13)) << fs.err();
    fs.param.in_prefix = "press";
    fs.param.in_suffix = ".dat";
    // open() already reset the pass, but before the prefix and suffix were set, so it is done
    // again now that they are.
    fs.conv.reset_pass();
    ASSERT_TRUE(read_variables_per_step(fs.in, 12)) << fs.err();
    EXPECT_EQ(fs.values(0), (F3{3, -1, 7, 2}));
    // Step 12 is the first converted step and therefore fills row 0 of the statistics.
    EXPECT_EQ(fs.state.m_value_min[0], -1.0f);
    EXPECT_EQ(fs.state.m_value_max[0], 7.0f);
    EXPECT_FALSE(read_variables_per_step(fs.in, 13));
    EXPECT_NE(fs.err().find(" read error 3 != 4 .\n"), std::string::npos);
}

TEST(StructGridValues, PerStepVariableFilesNeedOneKind) {
    // A per-step variable file holds one value per node, so a header with veclen=2 cannot be
    // served from it. The file written here is complete for one kind, which leaves veclen as the
    // sole reason for the refusal.
    FieldSet fs(head("ndim=2\ndim1=2\ndim2=2\n", "nstep=1\nnspace=2\nveclen=2\nfield=uniform\n"));
    fs.file("press00000.dat", step_variable_file({3, -1, 7, 2}).bytes());
    ASSERT_TRUE(fs.open()) << fs.err();
    fs.param.in_prefix = "press";
    fs.param.in_suffix = ".dat";
    fs.conv.reset_pass();
    EXPECT_FALSE(read_variables_per_step(fs.in, 0));
    EXPECT_NE(fs.err().find("veclen must be 1"), std::string::npos);
}

// ------------------------------------------------------------ real sample

TEST(StructGridSample, AutoDockMapsWithTheirCoordinatesAndNineKinds) {
    std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no sample directory";
    std::string dir = samples + "/field/autodock_protein_tz";
    // The empty header is written to the temporary directory but not read: in_dir and field_file
    // are redirected before open(). The messages still go to the temporary directory and not among
    // the samples.
    FieldSet fs("");
    fs.param.in_dir = dir;
    fs.param.field_file = "protein_tz.maps.fld";
    ASSERT_TRUE(fs.open()) << fs.err();
    ASSERT_EQ(fs.state.m_nnodes, 41 * 31 * 51);
    ASSERT_EQ(fs.state.m_nelements, 40 * 30 * 50);
    ASSERT_EQ(fs.state.m_nkinds, 9);
    ASSERT_TRUE(read_struct_grid(fs.in)) << fs.err();
    EXPECT_EQ(fs.node(0, 0, 0), (F3{10.5f, 128.375f, -10.375f}));
    // The spacing is 0.375 on all axes: 15 / 40 in x, 11.25 / 30 in y and 18.75 / 50 in z. Node
    // (1, 2, 3) is thus 0.375, 0.75 and 1.125 away from the first corner.
    EXPECT_EQ(fs.node(40, 30, 50), (F3{25.5f, 139.625f, 8.375f}));
    EXPECT_FLOAT_EQ(fs.node(1, 2, 3)[0], 10.875f);
    EXPECT_FLOAT_EQ(fs.node(1, 2, 3)[1], 129.125f);
    EXPECT_FLOAT_EQ(fs.node(1, 2, 3)[2], -9.25f);
    ASSERT_TRUE(read_variables_per_step(fs.in, 0)) << fs.err();
    // Ranges of the nine maps, in header order (A C Cl NA OA N HD e d).
    const float mins[9] = {-0.795f, -0.886f, -1.142f, -4.363f, -1.447f, -0.859f, -0.71f, -4.625f, 0.058f};
    const float maxs[9] = {201986.656f, 201986.562f, 203085.75f, 200437.484f, 200305.688f,
                           200364.531f, 119954.938f, 2.652f, 1.62f};
    // With a single step, row 0 of the statistics holds the nine kinds at indices 0 to 8.
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(fs.state.m_value_min[c], mins[c]) << c;
        EXPECT_EQ(fs.state.m_value_max[c], maxs[c]) << c;
    }
    // The first value of the A map.
    EXPECT_EQ(fs.state.m_values[0], 202.387f);
}

// ------------------------------------------------------------- end to end

namespace {

// The largest finite float. A box that no node has entered keeps it as its minimum and the
// negative of it as its maximum.
constexpr float kFltMax = 3.40282347e+38f;

// The fields of a ".svi" summary file.
struct Svi {
    std::vector<int32_t> head;  // nodes, elements, type, layout, files, kinds, first, last, sub-volumes
    std::vector<float> box;     // min x y z, max x y z
    std::vector<int32_t> nodes, elems;
    std::vector<float> boxes;   // 6 per sub-volume
    std::vector<float> ranges;  // per step, per kind: min, max
};

// Views the same bytes as 4-byte integers and as floats and picks each section from the fitting
// view. With 8 sub-volumes the node counts are words 15 to 22, the element counts 23 to 30, the
// boxes 31 to 78, and the ranges start at word 79.
Svi read_svi(const std::string& path) {
    std::string bytes = zt::read_file(path);
    Svi s;
    // Nine integers and six floats take 60 bytes. Anything shorter gives an empty result, which
    // then fails the comparison of the head instead of being indexed.
    if (bytes.size() < 60) return s;
    std::vector<int32_t> ints = zt::ints_of(bytes);
    std::vector<float> reals = zt::floats_of(bytes);
    s.head.assign(ints.begin(), ints.begin() + 9);
    size_t at = 9;
    s.box.assign(reals.begin() + 9, reals.begin() + 15);
    at = 15;
    size_t v = static_cast<size_t>(s.head[8]);
    // Each sub-volume needs 8 words: a node count, an element count and six box values. A file cut
    // off before them returns with just the head and the box filled.
    if (ints.size() < at + 8 * v) return s;
    s.nodes.assign(ints.begin() + at, ints.begin() + at + v);
    s.elems.assign(ints.begin() + at + v, ints.begin() + at + 2 * v);
    at += 2 * v;
    s.boxes.assign(reals.begin() + at, reals.begin() + at + 6 * v);
    // All remaining words count as ranges, so surplus data at the end makes a comparison of the
    // ranges fail.
    s.ranges.assign(reals.begin() + at + 6 * v, reals.end());
    return s;
}

// Input and output share one temporary directory. extra is appended last. n_layer is the number of
// octree divisions: 0 leaves one sub-volume, 1 gives eight.
std::string params(const zt::TempDir& dir, int64_t start, int64_t end, int n_layer, const std::string& extra = "") {
    return "field_file=h.fld\nin_dir=" + dir.str() + "\nout_dir=" + dir.str() + "\nout_prefix=case\nstart_step=" +
           std::to_string(start) + "\nend_step=" + std::to_string(end) + "\nn_layer=" + std::to_string(n_layer) +
           "\nfile_type=0\n" + extra;
}

// Node records x, y, z of the given global nodes of a uniform grid.
std::vector<float> records(const std::vector<int>& nodes, int d1, int d2, float ox, float oy, float oz) {
    // Assumes a spacing of 1 from the origin (ox, oy, oz). With d1 = 4 and d2 = 3, node 23 has i =
    // 23 % 4 = 3, j = 5 % 3 = 2 and k = 23 / 12 = 1.
    std::vector<float> r;
    for (int n : nodes) {
        r.push_back(ox + static_cast<float>(n % d1));
        r.push_back(oy + static_cast<float>((n / d1) % d2));
        r.push_back(oz + static_cast<float>(n / (d1 * d2)));
    }
    return r;
}

}  // namespace

// A 4 x 3 x 2 grid divided once: the octree splits at the box's midpoints,
// and every cell goes to the octant of its first corner (a corner on a
// midplane counts as lower), so sub-volume 0 holds the cells i = 0, 1 and
// sub-volume 1 the cells i = 2.  The .svi boxes are the boxes of each
// sub-volume's nodes; empty sub-volumes keep the starting values.
TEST(StructGridConvert, Uniform3dWithAndWithoutExtents) {
    // Both cases have a spacing of 1 and differ only in the origin, so the division and the counts
    // must agree while the coordinates shift by (10, 20, 30).
    struct Case {
        const char* name;
        const char* extents;
        float ox, oy, oz;
    } cases[] = {
        {"index space", "", 0, 0, 0},
        {"extent lines", "min_ext=10 20 30\nmax_ext= 13 22 31\n", 10, 20, 30},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        zt::write_file(dir / "h.fld", head("ndim=3\ndim1=4\ndim2=3\ndim3=2\n",
                                           std::string("nspace=3\nveclen=1\ndata=float\nfield=uniform\n") +
                                               c.extents + "variable 1 file=v.dat filetype=binary\n"));
        zt::write_file(dir / "v.dat", ramp(24).bytes());
        zt::RunResult r = zt::run_params(dir, params(dir, 0, 0, 1));
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        Svi svi = read_svi(dir / "case.svi");
        // An exact match of the head is asserted first, since the comparisons below have no
        // meaning if the counts are wrong. 4 x 3 x 2 nodes make 3 * 2 * 1 = 6 cells.
        ASSERT_EQ(svi.head, (std::vector<int32_t>{24, 6, ELEM_HEXA, 0, 0, 1, 0, 0, 8})) << c.name;
        EXPECT_EQ(svi.box, (F3{c.ox, c.oy, c.oz, c.ox + 3, c.oy + 2, c.oz + 1})) << c.name;
        // The x midpoint is 1.5. Sub-volume 0 has 2 x 2 x 1 cells with 3 * 3 * 2 = 18 nodes,
        // sub-volume 1 has 1 x 2 x 1 cells with 2 * 3 * 2 = 12. The sum is 30 and not 24, because
        // the 6 nodes at i = 2 are stored in both.
        EXPECT_EQ(svi.nodes, (std::vector<int32_t>{18, 12, 0, 0, 0, 0, 0, 0})) << c.name;
        EXPECT_EQ(svi.elems, (std::vector<int32_t>{4, 2, 0, 0, 0, 0, 0, 0})) << c.name;
        F3 boxes = {c.ox, c.oy, c.oz, c.ox + 2, c.oy + 2, c.oz + 1, c.ox + 2, c.oy, c.oz, c.ox + 3, c.oy + 2, c.oz + 1};
        for (int v = 2; v < 8; ++v) boxes.insert(boxes.end(), {kFltMax, kFltMax, kFltMax, -kFltMax, -kFltMax, -kFltMax});
        EXPECT_EQ(svi.boxes, boxes) << c.name;
        EXPECT_EQ(svi.ranges, (F3{0, 23})) << c.name;
        // Global nodes with i = 2 or 3, in rising order. File names count sub-volumes from 1, so
        // these belong to index 1 in the summary. As v.dat stores each node's number, the same
        // list serves as the expected values.
        std::vector<int> sv2 = {2, 3, 6, 7, 10, 11, 14, 15, 18, 19, 22, 23};
        EXPECT_EQ(zt::floats_of(zt::read_file(dir / "case_0000002_0000008_coord.dat")),
                  records(sv2, 4, 3, c.ox, c.oy, c.oz))
            << c.name;
        std::vector<float> values(sv2.begin(), sv2.end());
        EXPECT_EQ(zt::floats_of(zt::read_file(dir / "case_00000_0000002_0000008_value.dat")), values) << c.name;
    }
}

TEST(StructGridConvert, Uniform2dGivesQuadrilaterals) {
    zt::TempDir dir;
    zt::write_file(dir / "h.fld", head("ndim=2\ndim1=3\ndim2=3\n",
                                       "nspace=2\nveclen=1\ndata=float\nfield=uniform\nmin_ext=0 0 0\nmax_ext= 1 1 0\n"
                                       "variable 1 file=v.dat filetype=binary\n"));
    zt::write_file(dir / "v.dat", ramp(9).bytes());
    zt::RunResult r = zt::run_params(dir, params(dir, 0, 0, 0));
    ASSERT_EQ(r.status, 0) << r.err;
    Svi svi = read_svi(dir / "case.svi");
    ASSERT_EQ(svi.head, (std::vector<int32_t>{9, 4, ELEM_QUAD, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(svi.box, (F3{0, 0, 0, 1, 1, 0}));
    std::vector<float> coords = zt::floats_of(zt::read_file(dir / "case_0000001_0000001_coord.dat"));
    ASSERT_EQ(coords.size(), 27u);
    // Node (1, 2) is number 1 + 3 * 2 = 7, so its record starts at float 21.
    EXPECT_EQ(F3(coords.begin() + 21, coords.begin() + 24), (F3{0.5f, 1.0f, 0}));  // node (1, 2)
    // Node numbers count from 0 and run around each cell: n, n + 1, n + 4, n + 3 in a grid three
    // nodes wide. The first cell is 0, 1, 4, 3.
    EXPECT_EQ(zt::ints_of(zt::read_file(dir / "case_0000001_0000001_connect.dat")),
              (std::vector<int32_t>{0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7}));
}

TEST(StructGridConvert, RectilinearFromBinaryAndTextAxisFiles) {
    zt::TempDir dir;
    zt::write_file(dir / "h.fld", head("ndim=3\ndim1=2\ndim2=2\ndim3=2\n",
                                       "nspace=3\nveclen=1\ndata=float\nfield=rectilinear\n"
                                       "coord 1 file=x.dat filetype=binary\n"
                                       "coord 2 file=y.txt filetype=ascii offset=1 stride=2\n"
                                       "coord 3 file=z.dat filetype=binary skip=4\n"
                                       "variable 1 file=v.dat filetype=binary\n"));
    zt::write_file(dir / "x.dat", floats({0, 10}).bytes());
    zt::write_file(dir / "y.txt", "9 1 9 2\n");
    // skip=4 passes the -1, which leaves z at 5 and 6. If it were read, the box would start at z =
    // -1.
    zt::write_file(dir / "z.dat", floats({-1, 5, 6}).bytes());
    zt::write_file(dir / "v.dat", ramp(8).bytes());
    zt::RunResult r = zt::run_params(dir, params(dir, 0, 0, 0));
    ASSERT_EQ(r.status, 0) << r.err;
    Svi svi = read_svi(dir / "case.svi");
    EXPECT_EQ(svi.box, (F3{0, 1, 5, 10, 2, 6}));
    EXPECT_EQ(svi.boxes, (F3{0, 1, 5, 10, 2, 6}));
    EXPECT_EQ(zt::floats_of(zt::read_file(dir / "case_0000001_0000001_coord.dat")),
              (F3{0, 1, 5, 10, 1, 5, 0, 2, 5, 10, 2, 5, 0, 1, 6, 10, 1, 6, 0, 2, 6, 10, 2, 6}));
}

// An irregular 3D grid is divided by grid index; the files then hold its
// real coordinates.  Here x falls as i grows, so dividing by real
// coordinates would put the two cells elsewhere.
TEST(StructGridConvert, IrregularGridDividedInIndexSpaceWritesRealCoordinates) {
    zt::TempDir dir;
    zt::write_file(dir / "h.fld", head("ndim=3\ndim1=3\ndim2=2\ndim3=2\n",
                                       "nspace=3\nveclen=1\ndata=float\nfield=irregular\n"
                                       "coord 1 file=xyz.dat filetype=binary skip=0 stride=3\n"
                                       "coord 2 file=xyz.dat filetype=binary skip=4 stride=3\n"
                                       "coord 3 file=xyz.dat filetype=binary skip=8 stride=3\n"
                                       "variable 1 file=v.dat filetype=binary\n"));
    zt::Bytes xyz;
    std::vector<float> expected;
    for (int n = 0; n < 12; ++n) {
        // In real coordinates the midpoint of x is -10, and the first corners at 0 and -10 would
        // fall on different sides of it. In index space they are i = 0 and i = 1, neither beyond
        // the midpoint 1.
        float x = -10.0f * static_cast<float>(n % 3), y = 0.5f * static_cast<float>((n / 3) % 2),
              z = 100.0f + static_cast<float>(n / 6);
        xyz.f32(x).f32(y).f32(z);
        expected.insert(expected.end(), {x, y, z});
    }
    zt::write_file(dir / "xyz.dat", xyz.bytes());
    zt::write_file(dir / "v.dat", ramp(12).bytes());
    zt::RunResult r = zt::run_params(dir, params(dir, 0, 0, 1));
    ASSERT_EQ(r.status, 0) << r.err;
    Svi svi = read_svi(dir / "case.svi");
    // Index space splits at i = 1: both cells (first corners i = 0, 1) in sub-volume 0.
    EXPECT_EQ(svi.elems, (std::vector<int32_t>{2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(F3(svi.boxes.begin(), svi.boxes.begin() + 6), (F3{-20, 0, 100, 0, 0.5f, 101}));
    // Sub-volume 0 takes both cells and with them all twelve nodes, so its file repeats the input
    // records in their order.
    EXPECT_EQ(zt::floats_of(zt::read_file(dir / "case_0000001_0000008_coord.dat")), expected);
}

// The example data set: values in one file kept open across steps with a
// skip before each step, and one file per step for the second kind.
TEST(StructGridConvert, ExampleUniformFieldWithStepsInOneFile) {
    zt::TempDir dir;
    for (const char* f : {"uniform.fld", "pressure.dat", "temperature_0.dat", "temperature_1.dat", "temperature_2.dat"})
        zt::write_file(dir / f, zt::read_file(std::string(ZOLK_EXAMPLES_DIR) + "/field_uniform/" + f));
    std::string p = zt::read_file(std::string(ZOLK_EXAMPLES_DIR) + "/field_uniform/param.txt");
    // Appended so that the run reads the copies and writes its output in the temporary directory,
    // leaving the example directory as it is.
    p += "in_dir=" + dir.str() + "\nout_dir=" + dir.str() + "\n";
    zt::RunResult r = zt::run_params(dir, p);
    ASSERT_EQ(r.status, 0) << r.err;
    Svi svi = read_svi(dir / "uniform.svi");
    ASSERT_EQ(svi.head, (std::vector<int32_t>{60, 24, ELEM_HEXA, 0, 0, 2, 0, 2, 8}));
    EXPECT_EQ(svi.box, (F3{0, 0, 0, 2, 1.5f, 1}));
    // Per step, per kind: minimum, maximum (pressure x + y + z + step,
    // temperature 100 * step + node).
    EXPECT_EQ(svi.ranges, (F3{0, 4.5f, 0, 59, 1, 5.5f, 100, 159, 2, 6.5f, 200, 259}));
    // Sub-volume 1 of step 2 in kind-major order: its first node is node 0.
    std::vector<float> v = zt::floats_of(zt::read_file(dir / "uniform_00002_0000001_0000008_value.dat"));
    // Two kinds share the file in equal halves, so the temperature of the first node stands at the
    // middle. Node 0 at step 2 has pressure 0 + 0 + 0 + 2 and temperature 100 * 2 + 0.
    ASSERT_EQ(v.size() % 2, 0u);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_EQ(v[v.size() / 2], 200.0f);
}

TEST(StructGridConvert, DoBlockHeader) {
    zt::TempDir dir;
    zt::write_file(dir / "h.fld", head("ndim=2\ndim1=2\ndim2=2\n",
                                       "nstep=3\nnspace=2\nveclen=1\ndata=float\nfield=uniform\n"
                                       "DO\nvariable 1 file=v.dat filetype=binary close=0\nEOT\nENDDO\n"));
    // Twelve values for three steps of four nodes, without any skip between them. Steps 4 to 6 use
    // the positions 0 to 2 of the header, so step 4 starts at the beginning of the file, while the
    // output files carry the step numbers.
    zt::write_file(dir / "v.dat", ramp(12).bytes());
    zt::RunResult r = zt::run_params(dir, params(dir, 4, 6, 0));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_svi(dir / "case.svi").ranges, (F3{0, 3, 4, 7, 8, 11}));
    EXPECT_EQ(zt::floats_of(zt::read_file(dir / "case_00006_0000001_0000001_value.dat")), (F3{8, 9, 10, 11}));
}

TEST(StructGridConvert, GeometryFileWithPerStepVariableFiles) {
    zt::TempDir dir;
    zt::write_file(dir / "h.fld", head("ndim=3\ndim1=2\ndim2=2\ndim3=2\n", "nstep=2\nnspace=3\nveclen=1\nfield=irregular\n"));
    // Eight x values, eight y values, then eight z values. y changes after every second node and z
    // after the fourth, which is the order with i fastest.
    std::vector<float> planes = {0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 2, 2, 0, 0, 2, 2, 7, 7, 7, 7, 8, 8, 8, 8};
    zt::write_file(dir / "g.geo", geometry_file(2, 2, 2, planes).bytes());
    zt::write_file(dir / "press00012.dat", step_variable_file({1, 2, 3, 4, 5, 6, 7, 8}).bytes());
    zt::write_file(dir / "press00013.dat", step_variable_file({-1, -2, -3, -4, -5, -6, -7, -8}).bytes());
    zt::RunResult r = zt::run_params(dir, params(dir, 12, 13, 0, "geom_file=g.geo\nin_prefix=press\nin_suffix=.dat\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    Svi svi = read_svi(dir / "case.svi");
    EXPECT_EQ(svi.box, (F3{0, 0, 7, 1, 2, 8}));
    EXPECT_EQ(svi.ranges, (F3{1, 8, -8, -1}));
    EXPECT_EQ(zt::floats_of(zt::read_file(dir / "case_00013_0000001_0000001_value.dat")),
              (F3{-1, -2, -3, -4, -5, -6, -7, -8}));
}

TEST(StructGridConvert, ValueFileOneValueShortFailsTheConversion) {
    zt::TempDir dir;
    zt::write_file(dir / "h.fld", head("ndim=3\ndim1=4\ndim2=3\ndim3=2\n",
                                       "nspace=3\nveclen=1\ndata=float\nfield=uniform\n"
                                       "variable 1 file=v.dat filetype=binary\n"));
    // 23 floats take 92 bytes where 24 nodes need 96. Without a skip in the description the size
    // of the file alone reveals the shortage, so the header read already refuses it.
    zt::write_file(dir / "v.dat", ramp(23).bytes());
    zt::RunResult r = zt::run_params(dir, params(dir, 0, 0, 1));
    EXPECT_EQ(r.status, 1);
    // Found before anything is allocated for the grid.
    EXPECT_NE(r.err.find("v.dat holds 92 bytes, too few for the 24 values of a 4 x 3 x 2 grid.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" read_filter_fld error.\n"), std::string::npos) << r.err;
}

// A grid without variables converts only when a file holds its nodes: the
// irregular grid's coordinate file does; a uniform grid (whatever its size)
// and a rectilinear grid from axis lists do not, and are refused before
// anything is sized from the header.
TEST(StructGridConvert, GridWithoutVariablesNeedsCoordinatesPerNode) {
    struct Case {
        const char* field;
        const char* coords;
        const char* dims;
        const char* refusal;  // nullptr: converts
    } cases[] = {
        {"uniform", "", "dim1=3\ndim2=2\ndim3=2\n", "a uniform grid of 3 x 2 x 2 nodes without variables"},
        {"uniform", "", "dim1=3\ndim2=2\ndim3=33333333\n", "a uniform grid of 3 x 2 x 33333333 nodes without variables"},
        {"rectilinear", "coord 1 file=x.dat filetype=binary\ncoord 2 file=x.dat filetype=binary\ncoord 3 file=x.dat filetype=binary\n",
         "dim1=3\ndim2=3\ndim3=3\n", "a rectilinear grid of 3 x 3 x 3 nodes without variables"},
        {"irregular", "coord 1 file=xyz.dat filetype=binary skip=0 stride=3\ncoord 2 file=xyz.dat filetype=binary skip=4 stride=3\n"
                      "coord 3 file=xyz.dat filetype=binary skip=8 stride=3\n",
         "dim1=3\ndim2=2\ndim3=2\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.dims);
        zt::TempDir dir;
        zt::write_file(dir / "h.fld", head(std::string("nstep=1\nndim=3\n") + c.dims,
                                           std::string("nspace=3\nveclen=0\ndata=float\nfield=") + c.field + "\n" + c.coords));
        zt::write_file(dir / "x.dat", ramp(3).bytes());
        // 36 floats are exactly twelve x, y, z records for the irregular 3 x 2 x 2 grid. Both
        // files are written in all the cases, whether the header names them or not.
        zt::write_file(dir / "xyz.dat", ramp(36).bytes());
        zt::RunResult r = zt::run_params(dir, params(dir, 0, 0, 1));
        if (!c.refusal) {
            ASSERT_EQ(r.status, 0) << r.err;
            // The split at i = 1 puts both cells into the first sub-volume, so its twelve nodes
            // account for all 36 floats. Adding up both files keeps the check on the total and not
            // on the distribution.
            EXPECT_EQ(zt::floats_of(zt::read_file(dir / "case_0000001_0000008_coord.dat")).size() +
                          zt::floats_of(zt::read_file(dir / "case_0000002_0000008_coord.dat")).size(),
                      3u * 12u);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // The whole output is compared, so no other message may appear. The / binds tighter than
        // the +, so the path is put together before the text is joined to it.
        EXPECT_EQ(r.err, " " + dir / "h.fld" + " describes " + c.refusal +
                             " (veclen=0): no file holds its nodes and it has no values to convert.\n"
                             " read_filter_fld error.\n");
        // The refusal has to come before any output is written, so neither the summary nor a
        // coordinate file may exist.
        EXPECT_FALSE(zt::exists(dir / "case.svi"));
        EXPECT_FALSE(zt::exists(dir / "case_0000001_0000008_coord.dat"));
    }
}

// A grid that is not uniform and has no coordinate files takes its nodes
// from the geometry file: without one it is refused before the coordinates
// of the nodes its header declares are allocated (a fuzz input of 90 bytes
// declared 2 x 10^8 nodes, 2.4 GB of coordinates).  Any field word that is
// not "uniform" counts, a damaged one too.
TEST(StructGridConvert, GridWithoutCoordinateFilesNeedsTheGeometryFile) {
    for (const char* field : {"irregular", "rectilinear", "unifor m"}) {
        for (const char* values : {"veclen=0\n", "veclen=1\nvariable 1 file=v.dat filetype=binary\n"}) {
            SCOPED_TRACE(std::string(field) + ", " + values);
            zt::TempDir dir;
            zt::write_file(dir / "h.fld", head("nstep=1\nndim=3\ndim1=3\ndim2=2\ndim3=33333333\n",
                                               std::string("nspace=3\ndata=float\nfield=") + field + "\n" + values));
            // Six floats are far too few for 3 * 2 * 33333333 = 199999998 nodes, yet the expected
            // output speaks only of the coordinates. That check therefore has to come before the
            // one on the size of the value file.
            zt::write_file(dir / "v.dat", ramp(6).bytes());
            zt::RunResult r = zt::run_params(dir, params(dir, 0, 0, 1));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err,
                      " the field header names no coordinate files and the parameter file no geom_file.\n"
                      " read_filter_fld error.\n");
        }
    }
}

// Every axis of the first step's coordinates needs its file (z of a 2D grid
// excepted): an axis without one is refused before the coordinates of the
// declared nodes are allocated, also when a later step's description names
// a file for that axis (a fuzz input of 80 bytes did, for 2 x 10^8 nodes).
TEST(StructGridConvert, CoordinateAxisWithoutAFileIsRefusedBeforeTheGrid) {
    // EOT closes the description of a step. In the first two cases coord 1 stands behind the first
    // EOT and so belongs to the second step; in the third the first step names files for coord 1
    // and coord 3 but none for coord 2.
    struct Case {
        const char* field;
        const char* descriptions;
    } cases[] = {
        {"irregular", "veclen=0\nEOT\ncoord 1 file=x.dat filetype=binary\nEOT\n"},
        {"rectilinear", "veclen=1\nvariable 1 file=x.dat filetype=binary\nEOT\ncoord 1 file=x.dat filetype=binary\nEOT\n"},
        {"rectilinear", "veclen=1\nvariable 1 file=x.dat filetype=binary\ncoord 1 file=x.dat filetype=binary\n"
                        "coord 3 file=x.dat filetype=binary\nEOT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + ": " + c.descriptions);
        zt::TempDir dir;
        zt::write_file(dir / "h.fld", head("nstep=2\nndim=3\ndim1=3\ndim2=2\ndim3=33333333\n",
                                           std::string("nspace=3\ndata=float\nfield=") + c.field + "\n" + c.descriptions));
        zt::write_file(dir / "x.dat", ramp(6).bytes());
        zt::RunResult r = zt::run_params(dir, params(dir, 0, 0, 1));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, " the field header names no file for the coordinates.\n read_filter_fld error.\n");
    }
}

TEST(StructGridConvert, MoreConvertedStepsThanTheHeaderDescribesFail) {
    zt::TempDir dir;
    zt::write_file(dir / "h.fld", head("ndim=2\ndim1=2\ndim2=2\n",
                                       "nspace=2\nveclen=1\ndata=float\nfield=uniform\n"
                                       "variable 1 file=v.dat filetype=binary close=0\n"));
    // The eight values would be enough for two steps, and close=0 would let the second read go on.
    // What fails the run is that the header describes one step position while steps 0 and 1 are
    // converted.
    zt::write_file(dir / "v.dat", ramp(8).bytes());
    zt::RunResult r = zt::run_params(dir, params(dir, 0, 1, 0));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("step position 1 has no description"), std::string::npos) << r.err;
}

TEST(StructGridConvert, AutoDockSample) {
    std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no sample directory";
    zt::TempDir dir;
    std::string p = params(dir, 0, 0, 1);
    // 16 is the length of the text being replaced, "field_file=h.fld".
    p.replace(p.find("field_file=h.fld"), 16, "field_file=protein_tz.maps.fld");
    // params() has already written an in_dir line for the temporary directory, which does not hold
    // this header. The run therefore depends on the later line taking precedence.
    p += "in_dir=" + samples + "/field/autodock_protein_tz\n";
    zt::RunResult r = zt::run_params(dir, p);
    ASSERT_EQ(r.status, 0) << r.err;
    Svi svi = read_svi(dir / "case.svi");
    ASSERT_EQ(svi.head, (std::vector<int32_t>{64821, 60000, ELEM_HEXA, 0, 0, 9, 0, 0, 8}));
    EXPECT_EQ(svi.box, (F3{10.5f, 128.375f, -10.375f, 25.5f, 139.625f, 8.375f}));
    ASSERT_EQ(svi.ranges.size(), 18u);
    EXPECT_EQ(svi.ranges[0], -0.795f);         // A map
    EXPECT_EQ(svi.ranges[1], 201986.656f);
    // Two entries per kind, so kind 8 has its minimum at index 16 and its maximum at 17.
    EXPECT_EQ(svi.ranges[16], 0.058f);         // desolvation map
    EXPECT_EQ(svi.ranges[17], 1.62f);
    // The octree splits the real box at (18, 134, -1), which nodes i = 20,
    // j = 15, k = 25 lie on: sub-volume 0 holds the cells whose first corner
    // is at most there, and their nodes reach one step further.
    EXPECT_EQ(svi.elems[0], 21 * 16 * 26);
    EXPECT_EQ(F3(svi.boxes.begin(), svi.boxes.begin() + 6),
              (F3{10.5f, 128.375f, -10.375f, 18.375f, 134.375f, -0.625f}));
}
