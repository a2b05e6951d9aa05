// The AVS field header reader: step count, keywords, extents, description
// lines, the DO block, the mesh sizes, the log dump and the refusals.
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

// A field header read as a conversion reads it: the header written into
// the directory, parameters naming it, a conversion over them and the field
// input the header fills; the outcome, the standard output and the log and
// error files of the read.
struct HeaderRun {
    // The members are already constructed when this body runs, so param is filled here and
    // reset_pass() follows once its values are in place. The header file must exist before the
    // read. None of the data files that the headers name is ever written, so a successful read
    // shows that the header alone was needed.
    HeaderRun(const zt::TempDir& dir, const std::string& text) {
        zt::write_file(dir / "h.fld", text);
        param.in_dir = dir.str();
        param.field_file = "h.fld";
        conv.reset_pass();
        // The message files belong to this local object, so their text is copied into log and err
        // before the constructor returns. The tests then compare plain strings. Standard output is
        // captured around the read alone, which keeps other output out of it.
        zt::MessageFiles messages(dir.str());
        testing::internal::CaptureStdout();
        rc = read_filter_fld(in);
        out = testing::internal::GetCapturedStdout();
        log = messages.log();
        err = messages.err();
    }
    // conv is built over this object's param and state, and in over its conv. A copy would go on
    // working with the members of the object it came from, so copying is ruled out.
    HeaderRun(const HeaderRun&) = delete;
    HeaderRun& operator=(const HeaderRun&) = delete;

    const FieldHeader& h() const { return in.h; }

    // The order of declaration matters: members are initialised from top to bottom, conv needs
    // param and state, and in needs conv. Moving conv or in further up would hand them objects
    // that are not yet constructed.
    FilterParam param;
    ConvertState state;
    Conversion conv{param, state};
    FieldInput in{conv};
    Status rc = RC_ERROR;
    std::string log, err, out;
};

// A complete header of 2 x 2 x 2 nodes with one component, but with no nstep line and no
// description line. Each test appends those. It is a plain pointer, so it must become a
// std::string before a literal can be added to it.
const char* const kHead3d =
    "# AVS field file\n"
    "ndim=3\n"
    "dim1=2\n"
    "dim2=2\n"
    "dim3=2\n"
    "nspace=3\n"
    "veclen=1\n"
    "data=float\n"
    "field=uniform\n";

}  // namespace

// Without an nstep line the EOT lines give the count, and without either there is one step. In the
// last case one EOT stands before DO and one inside the block; counting both would give 2, but 1
// is expected.
TEST(FldHeader, StepCountFromNstepLineEotLinesOrNothing) {
    struct Case {
        const char* name;
        std::string body;
        int64_t nstep;
    } cases[] = {
        {"none", "variable 1 file=v.dat\n", 1},
        {"nstep line", "nstep=4\nvariable 1 file=v.dat\n", 4},
        {"three EOT", "variable 1 file=a\nEOT\nvariable 1 file=b\nEOT\nvariable 1 file=c\nEOT\n", 3},
        // Only EOT lines before the first DO line count.
        {"EOT then DO", "variable 1 file=a\nEOT\nDO\nvariable 1 file=b\nEOT\nENDDO\n", 1},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        HeaderRun r(dir, kHead3d + c.body);
        ASSERT_TRUE(r.rc) << c.name << r.err;
        EXPECT_EQ(r.h().nstep, c.nstep) << c.name;
        EXPECT_EQ(r.h().stepf.size(), static_cast<size_t>(c.nstep)) << c.name;
    }
}

// Three EOT lines make three steps. The fourth variable line and dim1=99 stand after the last EOT,
// so valuefile must stay c.dat and dim1 must stay 2.
TEST(FldHeader, DescriptionsGoToTheirStepAndLinesAfterTheLastEotAreIgnored) {
    zt::TempDir dir;
    HeaderRun r(dir, std::string(kHead3d) +
                         "variable 1 file=a.dat filetype=binary skip=4 close=0\nEOT\n"
                         "variable 1 file=b.dat\nEOT\n"
                         "variable 1 file=c.dat\nEOT\n"
                         "variable 1 file=late.dat\ndim1=99\n");
    ASSERT_TRUE(r.rc) << r.err;
    ASSERT_EQ(r.h().stepf.size(), 3u);
    const FileDesc& d0 = r.h().stepf[0].value[0];
    EXPECT_EQ(d0.fname, "a.dat");
    EXPECT_EQ(d0.ftype, "binary");
    EXPECT_EQ(d0.skip, 4);
    EXPECT_EQ(d0.close, 0);
    EXPECT_EQ(r.h().stepf[1].value[0].fname, "b.dat");
    // The second step's line has no close key. It gets the default 1 and does not inherit the
    // close=0 of the step before it.
    EXPECT_EQ(r.h().stepf[1].value[0].close, 1);
    EXPECT_EQ(r.h().stepf[2].value[0].fname, "c.dat");
    EXPECT_EQ(r.h().valuefile, "c.dat");
    EXPECT_EQ(r.h().dim1, 2);
}

// One EOT comes before DO, so step 0 has its own description and the block begins at step 1. With
// nstep=5 the block's single description must then be found in steps 1 to 4, with every key it
// gave, not just the file name.
TEST(FldHeader, DoBlockStandsForAllLaterSteps) {
    zt::TempDir dir;
    HeaderRun r(dir, std::string(kHead3d) +
                         "nstep=5\n"
                         "variable 1 file=first.dat\nEOT\n"
                         "DO\n"
                         "variable 1 file=all.dat filetype=binary skip=8 close=0\nEOT\n"
                         "ENDDO\n");
    ASSERT_TRUE(r.rc) << r.err;
    ASSERT_EQ(r.h().stepf.size(), 5u);
    EXPECT_EQ(r.h().stepf[0].value[0].fname, "first.dat");
    for (size_t s = 1; s < 5; ++s) {
        const FileDesc& d = r.h().stepf[s].value[0];
        EXPECT_EQ(d.fname, "all.dat") << s;
        EXPECT_EQ(d.ftype, "binary") << s;
        EXPECT_EQ(d.skip, 8) << s;
        EXPECT_EQ(d.close, 0) << s;
    }
    // Steps are numbered from 0 here, so 1 means the second step.
    EXPECT_NE(r.log.find("do_step            : 1\n"), std::string::npos);
}

// No EOT precedes DO, so the block already covers step 0 and the nstep line alone gives the count
// of three. The close key comes before skip in this header, the other way round from the test
// above: the order of keys in a line is free.
TEST(FldHeader, DoBlockAtTheStartStandsForEveryStep) {
    zt::TempDir dir;
    HeaderRun r(dir, std::string(kHead3d) +
                         "nstep=3\nDO\nvariable 1 file=v.dat close=0 skip=4\nEOT\nENDDO\n");
    ASSERT_TRUE(r.rc) << r.err;
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(r.h().stepf[s].value[0].fname, "v.dat") << s;
        EXPECT_EQ(r.h().stepf[s].value[0].skip, 4) << s;
    }
}

// The key dim12 contains dim1 and is therefore read as dim1, which gives 5. In the same way a line
// starting with coordinate is taken as a coord line. The unknown label line does not make the read
// fail. Tabs, text after # and a carriage return before the line end must not get into the values.
TEST(FldHeader, KeysMatchByContainmentAndExtentsAreRead) {
    zt::TempDir dir;
    HeaderRun r(dir,
                "ndim=3\ndim12=5\ndim2=4\ndim3=3\nnspace=2\nveclen=2\n"
                "data=double\nfield=rectilinear\n"
                "min_ext=-1 -2 -3\t# lower corner\n"
                "max_ext= 4\t5 6\n"
                "coordinate 2 file=y.txt\tfiletype=ascii skip=1 offset=2 stride=3\n"
                "variable 1 file=p.dat\t# was file=old.dat\n"
                "variable 2 file=q.dat skip=12\tclose=0\r\n"
                "label=whatever\n");
    ASSERT_TRUE(r.rc) << r.err;
    EXPECT_EQ(r.h().dim1, 5);
    EXPECT_EQ(r.h().data, "double");
    EXPECT_EQ(r.h().field, "rectilinear");
    EXPECT_EQ(r.h().min_ext[0], -1.0f);
    EXPECT_EQ(r.h().min_ext[1], -2.0f);
    EXPECT_EQ(r.h().min_ext[2], -3.0f);
    EXPECT_EQ(r.h().max_ext[0], 4.0f);
    EXPECT_EQ(r.h().max_ext[1], 5.0f);
    EXPECT_EQ(r.h().max_ext[2], 6.0f);
    EXPECT_TRUE(r.h().extent_lines_given);
    // Axis and component numbers in the header start at 1 and the tables at 0, so coordinate 2 is
    // found at index 1. Axis 1 has no line here and its file name stays empty.
    const FileDesc& y = r.h().stepf[0].coord[1];
    EXPECT_EQ(y.fname, "y.txt");
    EXPECT_EQ(y.ftype, "ascii");
    EXPECT_EQ(y.skip, 1);
    EXPECT_EQ(y.offset, 2);
    EXPECT_EQ(y.stride, 3);
    EXPECT_EQ(r.h().coordfile[1], "y.txt");
    EXPECT_EQ(r.h().coordstride[1], 3);
    EXPECT_TRUE(r.h().coordfile[0].empty());
    // The flat members keep the last variable line.
    EXPECT_EQ(r.h().valuefile, "q.dat");
    EXPECT_EQ(r.h().valueskip, 12);
    // The text after # on this line holds another file= key, which must not replace p.dat.
    EXPECT_EQ(r.h().stepf[0].value[0].fname, "p.dat");
    EXPECT_EQ(r.h().stepf[0].value[1].close, 0);
    EXPECT_EQ(r.state.m_nkinds, 2);
    EXPECT_EQ(r.state.m_ncomponents, 2);
}

// The lattice (ndim, dim1, dim2, dim3) is the header's, in the state the
// division and the writers read it from.
TEST(FldHeader, MeshSizes) {
    // Cells are the product of each extent less one, and the connectivity size is cells times
    // corners. For 5 x 4 nodes that is 20 nodes, 4 * 3 = 12 quadrilaterals and 12 * 4 = 48
    // entries. For 4 x 3 x 2 nodes it is 24 nodes, 3 * 2 * 1 = 6 hexahedra and 6 * 8 = 48. A 2D
    // header without a dim3 line has 1 there.
    struct Case {
        std::string dims;
        int64_t nodes, cells, connect;
        int elemcoms, type;
        std::vector<int64_t> lattice;
    } cases[] = {
        {"ndim=2\ndim1=5\ndim2=4\n", 20, 12, 48, 4, ELEM_QUAD, {2, 5, 4, 1}},
        {"ndim=3\ndim1=2\ndim2=2\ndim3=2\n", 8, 1, 8, 8, ELEM_HEXA, {3, 2, 2, 2}},
        {"ndim=3\ndim1=4\ndim2=3\ndim3=2\n", 24, 6, 48, 8, ELEM_HEXA, {3, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        HeaderRun r(dir, c.dims + "nspace=3\nveclen=1\nvariable 1 file=v\n");
        ASSERT_TRUE(r.rc) << c.dims << r.err;
        EXPECT_EQ(r.state.m_nnodes, c.nodes) << c.dims;
        EXPECT_EQ(r.state.m_nelements, c.cells) << c.dims;
        EXPECT_EQ(r.state.m_connectsize, c.connect) << c.dims;
        EXPECT_EQ(r.state.m_elemcoms, c.elemcoms) << c.dims;
        EXPECT_EQ(r.state.m_element_type, c.type) << c.dims;
        EXPECT_EQ(r.state.m_desctype, 1);
        EXPECT_EQ(r.state.m_datatype, 1);
        const FieldHeader& h = r.h();
        EXPECT_EQ((std::vector<int64_t>{h.ndim, h.dim1, h.dim2, h.dim3}), c.lattice) << c.dims;
        const GridShape& g = r.state.m_grid;
        EXPECT_EQ((std::vector<int64_t>{g.ndim, g.dim1, g.dim2, g.dim3}), c.lattice) << c.dims;
    }
}

// An nstep line is enough to get a table of default descriptions. With neither an nstep line nor a
// description line the header is refused, as the "no table" case of Refusals shows.
TEST(FldHeader, TheTableIsAllocatedFromNstepWithoutDescriptionLines) {
    zt::TempDir dir;
    HeaderRun r(dir, "ndim=2\ndim1=3\ndim2=3\nnstep=2\nveclen=1\nfield=uniform\n");
    ASSERT_TRUE(r.rc) << r.err;
    ASSERT_EQ(r.h().stepf.size(), 2u);
    // The header has no nspace line, and each step then has a single coordinate entry.
    EXPECT_EQ(r.h().stepf[1].coord.size(), 1u);
    EXPECT_EQ(r.h().stepf[1].value[0].stride, 1);
    EXPECT_EQ(r.h().dim3, 1);
    EXPECT_FALSE(r.h().extent_lines_given);
}

// The block starts at step 0, so the dump shows v.dat there, while step 3 still has an empty name.
// The expected strings include the padding of the dump, so a change of its column widths fails
// here.
TEST(FldHeader, LogDumpListsAtMostFourSteps) {
    zt::TempDir dir;
    std::string body = "nstep=6\nDO\nvariable 1 file=v.dat\nEOT\nENDDO\n";
    HeaderRun r(dir, kHead3d + body);
    ASSERT_TRUE(r.rc) << r.err;
    for (const char* line : {" param->nstep    : 6\n", " param->ndim     : 3\n", " param->data     : float\n",
                             " param->field    : uniform\n", " param->coordstride : 1\n",
                             " param->valuefile   : v.dat\n", " param->min_ext[0]  : 0.000000\n",
                             " param->stepf[  0].value[ 0].fname : v.dat\n",
                             // The dump shows the header as written, before the DO copy.
                             " param->stepf[  3].value[ 0].fname : \n",
                             " param->stepf[  0].coord[ 2].close : 1\n",
                             " param->stepf[  1].value[ 0].stride: 1\n"})
        EXPECT_NE(r.log.find(line), std::string::npos) << line;
    EXPECT_EQ(r.log.find("param->stepf[  4]"), std::string::npos);
    // Step 5 is not dumped but is filled by the time the read returns, since the copy of the DO
    // block follows the dump.
    EXPECT_EQ(r.h().stepf[5].value[0].fname, "v.dat");
}

TEST(FldHeader, AcceptsTextFilesAndRefusesUnformattedOnes) {
    zt::TempDir dir;
    HeaderRun ok(dir, std::string(kHead3d) + "variable 1 file=v.txt filetype=ascii skip=6\n");
    EXPECT_TRUE(ok.rc) << ok.err;
    EXPECT_EQ(ok.h().stepf[0].value[0].ftype, "ascii");
    // The second read gets a directory of its own, so its header and message files do not mix with
    // those of the first. The error text is compared as a whole below, so one stray message would
    // fail the test.
    zt::TempDir dir2;
    HeaderRun bad(dir2, std::string(kHead3d) + "variable 1 file=v.dat filetype=unformatted\n");
    EXPECT_FALSE(bad.rc);
    EXPECT_EQ(bad.err, " Not support file_type=unformatted .\n");
}

// Headers place the blanks around the '=' of an extent line either way;
// every form gives the three numbers after it.
TEST(FldHeader, ExtentLinesWithBlanksAnywhereAroundTheEqualsSign) {
    // The last form puts a tab between numbers and a comment with a carriage return behind them.
    // Neither may count as a fourth word, because a line without exactly three numbers is refused.
    const char* const forms[][2] = {
        {"min_ext=1 2 3\n", "max_ext= 4 5 6\n"},
        {"min_ext= 1 2 3\n", "max_ext=4 5 6\n"},
        {"min_ext = 1 2 3\n", "max_ext = 4\t5 6  # upper\r\n"},
    };
    for (const auto& form : forms) {
        zt::TempDir dir;
        HeaderRun r(dir, std::string(kHead3d) + form[0] + form[1] + "variable 1 file=v\n");
        ASSERT_TRUE(r.rc) << form[0] << form[1] << r.err;
        EXPECT_EQ(std::vector<float>(r.h().min_ext, r.h().min_ext + 3), (std::vector<float>{1, 2, 3})) << form[0];
        EXPECT_EQ(std::vector<float>(r.h().max_ext, r.h().max_ext + 3), (std::vector<float>{4, 5, 6})) << form[1];
    }
}

// Messages are matched as parts of the error file, so a case may give just the telling words. A
// coord line without a number counts as number 0. The variable range ends at veclen, here 1. A
// coord line already fixes the table's size, so a later veclen=3 is refused. An nstep of
// 2000000000 still fits a signed 32-bit integer and is refused for the number of file descriptions
// it asks for; 100000 nodes along each of three axes make 10^15.
TEST(FldHeader, Refusals) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"dimension", "ndim=4\ndim1=2\nnspace=1\nveclen=1\nvariable 1 file=v\n", "Not support dimension : 4\n"},
        // Extent lines without exactly three numbers would give a wrong
        // corner.
        {"min_ext two words", std::string(kHead3d) + "min_ext=1 2\nvariable 1 file=v\n",
         "min_ext line must give three numbers as min_ext=x y z : min_ext=1 2\n"},
        {"max_ext four numbers", std::string(kHead3d) + "max_ext= 1 2 3 4\nvariable 1 file=v\n",
         "max_ext line must give three numbers as max_ext=x y z : max_ext= 1 2 3 4\n"},
        {"max_ext not a number", std::string(kHead3d) + "max_ext= 1 y 3\nvariable 1 file=v\n",
         "max_ext line must give three numbers"},
        {"axis number", std::string(kHead3d) + "coord 4 file=x\n", "coord number 4 is outside 1 ... 3"},
        {"axis zero", std::string(kHead3d) + "coord file=x\n", "coord number 0 is outside 1 ... 3"},
        {"component number", std::string(kHead3d) + "variable 2 file=v\n", "variable number 2 is outside 1 ... 1"},
        {"no table", std::string(kHead3d), "describes no file"},
        {"veclen after table", "ndim=3\ndim1=2\ndim2=2\ndim3=2\ncoord 1 file=x\nveclen=3\n",
         "changes nstep, nspace or veclen"},
        {"nspace above 3", "ndim=3\nnspace=4\nveclen=1\nvariable 1 file=v\n", "Not support nstep 1, nspace 4"},
        {"huge nstep", std::string(kHead3d) + "nstep=2000000000\nvariable 1 file=v\n", "file descriptions"},
        {"zero nodes", "ndim=3\ndim1=0\ndim2=2\ndim3=2\nvariable 1 file=v\n", "Not support grid size"},
        {"2D with dim3", "ndim=2\ndim1=2\ndim2=2\ndim3=3\nvariable 1 file=v\n", "Not support grid size"},
        {"too many nodes", "ndim=3\ndim1=100000\ndim2=100000\ndim3=100000\nvariable 1 file=v\n",
         "nodes exceed"},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        HeaderRun r(dir, c.text);
        EXPECT_FALSE(r.rc) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

// HeaderRun always writes a header first, so the objects are set up by hand here. The message goes
// to standard output and names the path as directory, slash and file name.
TEST(FldHeader, MissingHeaderIsReportedOnStandardOutput) {
    zt::TempDir dir;
    FilterParam param;
    param.in_dir = dir.str();
    param.field_file = "missing.fld";
    ConvertState state;
    Conversion conv(param, state);
    FieldInput in(conv);
    testing::internal::CaptureStdout();
    const Status rc = read_filter_fld(in);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(rc);
    EXPECT_EQ(out, "Can't open file : " + dir.str() + "/missing.fld\n");
}

// The close key stands behind the 700-character name. Reading it as 0, not the default 1, shows
// that the end of the line was not lost.
TEST(FldHeader, LongLinesAreReadWhole) {
    zt::TempDir dir;
    std::string name(700, 'n');
    HeaderRun r(dir, std::string(kHead3d) + "variable 1 skip=3 file=" + name + " close=0\n");
    ASSERT_TRUE(r.rc) << r.err;
    EXPECT_EQ(r.h().stepf[0].value[0].fname, name);
    EXPECT_EQ(r.h().stepf[0].value[0].close, 0);
}
