// STL input: ascii and binary files built here, their refusals, and the
// public samples.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <memory>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_stl/filter_io_stl.h"
#include "io/filter_log.h"
#include "test_support.h"

namespace {

// Fixture that takes STL bytes through the same two stages for both formats: a reader fills the
// StlInput, then setup_stl_geom turns its facets into the mesh held in the state. The parameters,
// state, message files and temporary directory come from the base class. One test may read many
// times, because read_file starts by clearing what the previous read left.
class Stl : public zt::FilterStateTest {
protected:
    // Reads the file with the ascii or binary reader and, on success,
    // builds the mesh.
    int read(const std::string& bytes, bool binary) {
        // The same file name is overwritten on each call, so a test case sees only its own bytes.
        zt::write_file(dir / "s.stl", bytes);
        return read_file(dir.str(), "s.stl", binary);
    }
    // 0, or 255 when the file was refused.
    int read_file(const std::string& in_dir, const std::string& name, bool binary) {
        param.in_dir = in_dir;
        param.geom_file = name;
        conv().reset_pass();
        reset_convert_state(state);
        // reset_convert_state keeps m_types, so without this line the triangle count of an earlier
        // read in the same test would still be there when the mesh is checked.
        std::fill(std::begin(state.m_types), std::end(state.m_types), 0);
        // A new input per read drops the facets of the previous one. It is kept in a member rather
        // than a local so that tests can look at m_nfacets after the call.
        stl = std::make_unique<StlInput>(conv());
        const Status rc = binary ? stl_bin_read_geom(*stl) : stl_ascii_read_geom(*stl);
        // A Status tests true on success, so the mesh is built only after a good read. Otherwise
        // the reader's own failure is passed on, and code() gives the 0 that the tests compare
        // with.
        return (rc ? setup_stl_geom(*stl) : rc).code();
    }
    void expect_two_facet_mesh(const char* what);

    std::unique_ptr<StlInput> stl;
};

// Two facets sharing the edge (1,0,0)-(0,1,0).
const std::vector<float> kTwoFacets = {0, 0, 0, 1, 0, 0, 0, 1, 0,   //
                                       1, 0, 0, 1, 1, 2, 0, 1, 0};

// The ascii form of kTwoFacets. The normal 9 9 9 fits neither the triangle nor unit length, so it
// shows that normals are not checked, and it makes "facet normal 9" a unique place at which the
// tests edit the text. "vertex 1 0 0" and "vertex 0 1 0" occur twice, and a plain find hits the
// one in the first facet.
std::string ascii_two_facets() {
    return "solid two\n"
           "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
           "facet normal 9 9 9\nouter loop\nvertex 1 0 0\nvertex 1 1 2\nvertex 0 1 0\nendloop\nendfacet\n"
           "endsolid two\n";
}

// Builds a binary file: an 80-byte header, a 4-byte count and 50 bytes per facet. The vertices
// come as nine floats per facet, and a remainder of fewer than nine is dropped. A count of 0 or
// more replaces the true one in the header without changing the records, which is how a header
// that disagrees with its file is made; -1 writes the true count.
std::string binary_stl(const std::string& header, const std::vector<float>& vertices, int32_t count = -1) {
    zt::Bytes b;
    b.text(header, 80);
    const int32_t facets = static_cast<int32_t>(vertices.size() / 9);
    b.i32(count >= 0 ? count : facets);
    for (int32_t f = 0; f < facets; ++f) {
        b.f32s({7, 7, 7});  // the normal never reaches the mesh
        for (int i = 0; i < 9; ++i) b.f32(vertices[9 * f + i]);
        // Two closing bytes complete the record: 12 for the normal, 36 for the vertices and 2 here
        // make 50. They are nonzero so that a reader taking them for part of the next facet would
        // give wrong coordinates.
        b.u8(0xAB).u8(0xCD);
    }
    return b.bytes();
}

// The mesh that any accepted form of the two facets must give. Nodes are not merged: the two
// corners of the shared edge appear once per facet, which makes 6 nodes where the surface has 4
// distinct points. The label what names the layout in a failure message.
void Stl::expect_two_facet_mesh(const char* what) {
    const ConvertState& g = state;
    EXPECT_EQ(stl->m_nfacets, 2) << what;
    EXPECT_EQ(g.m_nnodes, 6) << what;
    EXPECT_EQ(g.m_nelements, 2) << what;
    EXPECT_EQ(g.m_connectsize, 6) << what;
    EXPECT_EQ(g.m_coords, kTwoFacets) << what;
    // Connections count nodes from 1 in memory, while the element ids below start at 0. The
    // connect file of a whole conversion counts from 0.
    EXPECT_EQ(g.m_connections, (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << what;
    EXPECT_EQ(g.m_ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << what;
    EXPECT_EQ(g.m_elemids, (std::vector<int32_t>{0, 1})) << what;
    EXPECT_EQ(g.m_elemtypes, (std::vector<int8_t>{2, 2})) << what;
    EXPECT_EQ(g.m_types[ELEM_TRIANGLE], 2) << what;
    EXPECT_EQ(g.m_elemcoms, 3) << what;
    EXPECT_EQ(g.m_element_type, ELEM_TRIANGLE) << what;
    EXPECT_EQ(g.m_nkinds, 1) << what;
    EXPECT_EQ(std::vector<float>(g.m_min, g.m_min + 3), (std::vector<float>{0, 0, 0})) << what;
    EXPECT_EQ(std::vector<float>(g.m_max, g.m_max + 3), (std::vector<float>{1, 1, 2})) << what;
}

}  // namespace

TEST_F(Stl, AsciiFacetsGetThreeNodesEach) {
    // A surface of facets has nothing to search and one element type,
    // whatever the parameters say.
    conv().nodesearch = 1;
    // Both switches are turned on before the read and must be off after it, so the read has to
    // override them and not merely leave a default alone.
    state.m_several_types = 1;
    ASSERT_EQ(read(ascii_two_facets(), false), 0) << err();
    expect_two_facet_mesh("plain");
    EXPECT_EQ(conv().nodesearch, 0);
    EXPECT_EQ(state.m_several_types, 0);
    const std::string l = log();
    for (const char* line : {" Preliminary facet Count :2   .\n", " Extracted 2 facets 2 .\n",
                             " Try to allocate 6 (m_ids).\n", " NUMBER OF FACETS: 2\n",
                             " |||| max ->     1.00,     1.00,     2.00\n", " |||| m_connectsize     :          6\n",
                             " |||| Trai    (type 2)  :          2\n"})
        EXPECT_NE(l.find(line), std::string::npos) << line << l;
    EXPECT_EQ(err(), "");
}

TEST_F(Stl, AsciiLayoutsThatReadTheSame) {
    std::string indented_crlf;
    for (char c : ascii_two_facets()) {
        if (c == '\n') indented_crlf += "\r";
        indented_crlf += c;
    }
    // Indent every line but the first and the last, and shout a few keywords.
    for (size_t p = indented_crlf.find("\r\n"); p != std::string::npos; p = indented_crlf.find("\r\n", p + 4))
        if (p + 2 < indented_crlf.size() && indented_crlf.compare(p + 2, 8, "endsolid") != 0)
            indented_crlf.insert(p + 2, " \t ");
    // Each replacement has the length of the word it replaces, and only one occurrence is changed,
    // so keywords of both cases stand in the same file.
    indented_crlf.replace(indented_crlf.find("endfacet"), 8, "ENDFACET");
    indented_crlf.replace(indented_crlf.find("vertex 1 1 2"), 6, "VERTEX");
    std::string commented = ascii_two_facets();
    commented.insert(commented.find("facet normal 9"), "\n# between facets\n   \n");
    std::string no_endsolid = ascii_two_facets();
    // Cuts from "endsolid" to the end, so the file stops right after the line feed of the last
    // "endfacet".
    no_endsolid.erase(no_endsolid.find("endsolid"));
    // CAD exports write one solid per part: the facets of all of them make
    // the one surface.
    std::string two_solids = ascii_two_facets();
    // The inserted lines close the first solid after one facet and open another for the second.
    // The old last line then ends "second part" with the name "two", so the names need not match.
    two_solids.insert(two_solids.find("facet normal 9"), "endsolid two\nsolid second part\n");
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"indented CRLF", indented_crlf},
        {"comments and blank lines", commented},
        {"no endsolid", no_endsolid},
        {"two solids", two_solids},
        {"byte-order mark", "\xEF\xBB\xBF" + ascii_two_facets()},
        {"blanks inside keywords", std::string(ascii_two_facets())
                                       .replace(ascii_two_facets().find("facet normal 9"), 12, "Facet \t Normal")
                                       .replace(ascii_two_facets().find("outer loop"), 10, "outer  loop")},
        {"tabs in vertex lines", std::string(ascii_two_facets()).replace(ascii_two_facets().find("vertex 0 0 0"), 12,
                                                                          "vertex\t0\t0 \t0")},
    };
    for (const Case& c : cases) {
        // The assertion ends the test at the first layout that is refused, since the mesh check
        // would have nothing to compare.
        ASSERT_EQ(read(c.text, false), 0) << c.name << err();
        expect_two_facet_mesh(c.name);
    }
}

TEST_F(Stl, AsciiFilesThatFail) {
    const std::string two = ascii_two_facets();
    // Removes the first occurrence of cut. The text must contain it: erase throws
    // std::out_of_range when find returns npos.
    auto without = [&](const std::string& s, const std::string& cut) {
        std::string r = s;
        r.erase(r.find(cut), cut.size());
        return r;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // in the error file
        // The closing error line gives this as a number of coordinates, nine per facet: a failure
        // inside facet 2 leaves 1 completed and prints 9, and one after both facets prints 18.
        int completed;        // facets completed before the failure
    } cases[] = {
        {"end of file in a facet", without(two, "endloop\nendfacet\nendsolid two\n"), "Unexpected end of file\n", 1},
        {"end of file in a facet of a second solid",
         [&] {
             std::string t = std::string(two).insert(two.find("facet normal 9"), "endsolid two\nsolid next\n");
             // The cut falls before the last "endloop", so the file ends with all three vertices
             // of the second facet read but the facet still open.
             return t.substr(0, t.rfind("endloop"));
         }(),
         "Unexpected end of file\n", 1},
        {"endsolid in a facet", std::string(two).erase(two.rfind("endfacet\n"), 9), "Unexpected 'endsolid'\n", 1},
        {"two vertices", without(two, "vertex 1 1 2\n"), "facet 2 of", 1},
        {"four vertices", std::string(two).insert(two.find("endloop"), "vertex 5 5 5\n"), "more than three vertices",
         0},
        {"short vertex line", std::string(two).replace(two.find("vertex 1 1 2"), 12, "vertex 1 1"),
         "does not hold three numbers", 1},
        {"infinite coordinate", std::string(two).replace(two.find("vertex 1 1 2"), 12, "vertex 1 inf 2"),
         "the vertex line \"vertex 1 inf 2\" holds a coordinate that is not a finite number", 1},
        {"coordinate beyond float", std::string(two).replace(two.find("vertex 0 0 0"), 12, "vertex 0 1e39 0"),
         "holds a coordinate that is not a finite number", 0},
        {"nan coordinate", std::string(two).replace(two.find("vertex 0 1 0"), 12, "vertex nan 1 0"),
         "holds a coordinate that is not a finite number", 0},
        {"a facet begun after the last solid", std::string(two) + "facet normal 0 0 1\n", "Unexpected end of file\n", 2},
        {"no facets", "solid empty\nendsolid empty\n", "no \"facet normal\" line", 0},
        {"binary given as ascii", binary_stl("solid pretending", kTwoFacets), "is a binary STL file", 0},
    };
    for (const Case& c : cases) {
        EXPECT_NE(read(c.text, false), 0) << c.name;
        const std::string e = err();
        EXPECT_NE(e.find(c.message), std::string::npos) << c.name << "\n" << e;
        const std::string closing =
            " ERROR: The stl_ascii_read function did not execute correctly:" + std::to_string(9 * c.completed) + "   .\n";
        EXPECT_NE(e.find(closing), std::string::npos) << c.name << "\n" << e;
        // Several cases expect the same message, so the error file is emptied to keep one case's
        // text from satisfying the next.
        messages.clear_err();
    }

    // An unrecognised line outside a facet is reported in the log file.
    EXPECT_NE(read("solid x\nhello world\r\n" + two, false), 0);
    // The input line ended in a carriage return and a line feed; the full stop directly after
    // "world" shows that both were removed before the line was quoted.
    EXPECT_NE(log().find(" Bad STL command in facet  hello world.\n"), std::string::npos) << log();
    // The count is 0 although two good facets follow, because reading stops at the unrecognised
    // line.
    EXPECT_NE(err().find("did not execute correctly:0   .\n"), std::string::npos);

    EXPECT_NE(read_file(dir.str(), "missing.stl", false), 0);
    EXPECT_NE(err().find(" ERROR: Can't open the STL ASCII input file: " + (dir / "missing.stl") + "\n"),
              std::string::npos);
}

TEST_F(Stl, TruncatedFilesFail) {
    const std::string text = ascii_two_facets();
    // Cuts stay short of the last "endfacet". Once that word is complete the file holds both
    // facets, and a missing "endsolid" is accepted.
    const size_t last_endfacet = text.rfind("endfacet");
    for (size_t cut = 0; cut < last_endfacet; ++cut) {
        const std::string part = text.substr(0, cut);
        // Right after the first facet the file is a whole one-facet surface.
        const bool whole_facets = part.ends_with("endfacet") || part.ends_with("endfacet\n");
        // Exactly two cuts give a readable file, with and without the line feed after the first
        // "endfacet". One more byte, the "f" of the next facet, opens something unfinished and
        // must be refused.
        EXPECT_EQ(read(part, false) == 0, whole_facets) << "ascii cut at " << cut;
    }
    const std::string bytes = binary_stl("h", kTwoFacets);
    // Here no cut is readable, not even the one at 134 bytes that leaves the first record whole
    // (80 + 4 + 50), because the header still promises two facets.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_NE(read(bytes.substr(0, cut), true), 0) << "binary cut at " << cut;
}

TEST_F(Stl, DamagedFilesFailOrGiveThreeNodesPerFacet) {
    const std::string text = ascii_two_facets();
    const std::string bytes = binary_stl("h", kTwoFacets);
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        const bool binary = round % 2 == 1;
        std::string damaged = binary ? bytes : text;
        for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = static_cast<char>(random() % 256);
        // Refusal is a good outcome. Some damage, such as a changed digit in a coordinate, still
        // leaves a readable file, and then the array sizes must agree with the facet count: three
        // nodes, nine coordinates and three connections per facet.
        if (read(damaged, binary) != 0) continue;
        const ConvertState& g = state;
        ASSERT_EQ(g.m_nnodes, 3 * int64_t{stl->m_nfacets});
        ASSERT_EQ(g.m_coords.size(), static_cast<size_t>(9 * stl->m_nfacets));
        ASSERT_EQ(g.m_connections.size(), static_cast<size_t>(g.m_nnodes));
    }
}

TEST_F(Stl, BinaryFileOfTwoFacetsIs184Bytes) {
    // The header begins with "solid", as an ascii file does, and the binary reader must not refuse
    // it for that.
    const std::string bytes = binary_stl("solid but binary", kTwoFacets);
    // 80 bytes of header, 4 of count and 2 records of 50 make 184.
    ASSERT_EQ(bytes.size(), 184u);
    ASSERT_EQ(read(bytes, true), 0) << err();
    expect_two_facet_mesh("binary");
    EXPECT_NE(log().find(" Header : solid but binary\n Number of facets : 2 \n"), std::string::npos) << log();

    // The file is now 185 bytes long, one more than its count needs, so the size check must not
    // ask for an exact match.
    ASSERT_EQ(read(bytes + "\n", true), 0) << "a trailing byte is allowed" << err();
    expect_two_facet_mesh("trailing byte");
}

TEST_F(Stl, BinaryFilesThatFail) {
    const std::string two = binary_stl("h", kTwoFacets);
    struct Case {
        const char* name;
        std::string bytes;
        // Sizes in the messages follow 84 + 50 per facet: a count of 3 needs 234 bytes. The
        // largest count needs 107374182434, which does not fit in 32 bits. Facets are numbered
        // from 1, so the NaN in the second record is reported as facet 2.
        const char* message;
    } cases[] = {
        {"count beyond the file", binary_stl("h", kTwoFacets, 3), "the header gives 3 facets, which need 234 bytes"},
        {"truncated record", two.substr(0, 183), "which need 184 bytes, but the file holds 183"},
        {"wild count", binary_stl("h", kTwoFacets, 0x7fffffff), "the header gives 2147483647 facets"},
        {"ascii given as binary", ascii_two_facets(), "an ascii STL file given as stl_bin_file"},
        {"shorter than a header", "solid x\n", "too short for a binary STL file"},
        {"no facets", binary_stl("h", {}), "the header gives 0 facets"},
        {"nan vertex", binary_stl("h", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, NAN, 2, 0, 1, 0}),
         "s.stl: a vertex of facet 2 is not a finite number.\n"},
        {"infinite vertex", binary_stl("h", {0, 0, INFINITY, 1, 0, 0, 0, 1, 0}), "a vertex of facet 1 is not a finite"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(read(c.bytes, true), 0) << c.name;
        EXPECT_NE(err().find(c.message), std::string::npos) << c.name << "\n" << err();
        // A refused file leaves no coordinates behind, even when the fault lies in facet 2 and the
        // first facet was good.
        EXPECT_TRUE(state.m_coords.empty()) << c.name;
    }
    EXPECT_NE(read_file(dir.str(), "missing.stl", true), 0);
    EXPECT_NE(err().find(" Can't STL Binary input: " + (dir / "missing.stl") + "\n"), std::string::npos);
}

TEST_F(Stl, SamplesGiveThreeNodesPerFacetAndTheirBox) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    // Facet counts and boxes as an independent reader reports them.
    struct Case {
        const char* file;
        bool binary;
        int facets;
        // Minimum and maximum in turn for x, y and z: {0, 3, 0, 0.5, 0, 3} runs from 0 to 3 in x,
        // 0 to 0.5 in y and 0 to 3 in z.
        double box[6];
    } cases[] = {
        {"ascii_cube_indented_crlf.stl", false, 12, {0, 2, 0, 2, 0, 2}},
        {"ascii_halfdonut_mixedcase.stl", false, 288, {0, 3, 0, 0.5, 0, 3}},
        {"ascii_moon_utf8_name.stl", false, 116, {0, 1.6284099817276, 0, 0.3499999940395355, 0, 3}},
        {"ascii_object_indented_crlf.stl", false, 5131,
         {-20.012727737426758, 20, -0.647991418838501, 40.23965072631836, -0.6093360781669617, 15.127287864685059}},
        {"binary_42400_idgh.stl", true, 11036,
         {122.37899780273438, 134.43899536132812, 80.78160095214844, 92.2343978881836, 220.54299926757812,
          226.43099975585938}},
        {"binary_color_header_gebco.stl", true, 4998,
         {588032.75, 613032.75, 3970926.5, 3996173.0, -18006.26171875, -570.8333740234375}},
        {"binary_cube_solid_header.stl", true, 12, {0, 2, 0, 2, 0, 2}},
        {"binary_halfdonut_solid_header.stl", true, 288, {0, 3, 0, 0.5, 0, 3}},
        {"binary_star_blank_header.stl", true, 68, {1.9999999949504854e-06, 2.5980799198150635, 0, 0.3499999940395355, 0, 3}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(read_file(samples + "/stl", c.file, c.binary), 0) << c.file << err();
        const ConvertState& g = state;
        EXPECT_EQ(stl->m_nfacets, c.facets) << c.file;
        EXPECT_EQ(g.m_nnodes, 3 * c.facets) << c.file;
        for (int a = 0; a < 3; ++a) {
            // The listed doubles are narrowed to float first, as the mesh stores floats;
            // EXPECT_FLOAT_EQ then allows a difference of 4 units in the last place.
            EXPECT_FLOAT_EQ(g.m_min[a], static_cast<float>(c.box[2 * a])) << c.file;
            EXPECT_FLOAT_EQ(g.m_max[a], static_cast<float>(c.box[2 * a + 1])) << c.file;
        }
    }
    // Binary samples are refused by the ascii reader.
    EXPECT_NE(read_file(samples + "/stl", "binary_cube_solid_header.stl", false), 0);
    EXPECT_NE(err().find("is a binary STL file"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Whole conversions
// ---------------------------------------------------------------------------

TEST(StlConversion, TwoFacetsGiveSixNodesAndTheSmallestNormalFloatEveryStep) {
    zt::TempDir dir;
    zt::write_file(dir / "two.stl", ascii_two_facets());
    const zt::RunResult r = zt::run_params(dir, "in_dir=" + dir.str() + "\nstl_ascii_file=two.stl\nout_dir=" +
                                                    dir.str() + "\nout_prefix=t\nstart_step=1\nend_step=2\n"
                                                    "n_layer=0\nfile_type=0\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The coordinates reach the file as plain floats in the order of the facets, shared corners
    // repeated.
    EXPECT_EQ(zt::floats_of(zt::read_file(dir / "t_0000001_0000001_coord.dat")), kTwoFacets);
    EXPECT_EQ(zt::ints_of(zt::read_file(dir / "t_0000001_0000001_connect.dat")),
              (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // The geometry files carry no step in their names, while each step has a value file of its
    // own. An STL file has no values, so each of the six nodes gets 0x1p-126, the smallest normal
    // float, compared exactly.
    for (const char* step : {"00001", "00002"}) {
        const std::vector<float> v = zt::floats_of(zt::read_file(dir / (std::string("t_") + step + "_0000001_0000001_value.dat")));
        EXPECT_EQ(v, std::vector<float>(6, 0x1p-126f)) << step;
    }
    EXPECT_NE(r.log.find(" ENTER STL BRANCH.\n"), std::string::npos);
}

TEST(StlConversion, SamplesConvertWithThreeNodesPerFacet) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    struct Case {
        // The parameter name chooses the reader: stl_ascii_file or stl_bin_file.
        const char* key;
        const char* file;
        long long facets;
    } cases[] = {
        {"stl_ascii_file", "ascii_halfdonut_mixedcase.stl", 288},
        {"stl_ascii_file", "ascii_cube_indented_crlf.stl", 12},
        {"stl_bin_file", "binary_halfdonut_solid_header.stl", 288},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        const zt::RunResult r = zt::run_params(dir, "in_dir=" + samples + "/stl\n" + c.key + "=" + c.file +
                                                        "\nout_dir=" + dir.str() +
                                                        "\nout_prefix=t\nstart_step=1\nend_step=1\nn_layer=1\n");
        ASSERT_EQ(r.status, 0) << c.file << r.err;
        const std::string nodes = " NUMBER OF FACETS: " + std::to_string(c.facets) + "\n";
        EXPECT_NE(r.log.find(nodes), std::string::npos) << c.file;
        char grids[80];
        // The number is right-aligned in ten columns and must match to the blank: 288 facets give
        // 864 nodes. With n_layer=1 the total is still three per facet.
        std::snprintf(grids, sizeof grids, "  total number of grids       : %10lld\n", 3 * c.facets);
        EXPECT_NE(r.log.find(grids), std::string::npos) << c.file << r.log;
    }
}
