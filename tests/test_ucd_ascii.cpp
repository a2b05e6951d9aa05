// The AVS UCD ascii reader: step lists and their modes, the geometry and
// data sections, node ids, element values averaged onto nodes, classic
// single-step files, malformed input, and whole conversions of the classic
// samples.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "driver/validate.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "test_support.h"

namespace {

// Runs the reader on a file written into a temporary directory, with the
// log and error files there too.
class UcdAscii : public zt::FilterStateTest {
protected:
    // The step-list file of the conversion, as the family's reader keeps it
    // open from the geometry phase to the last step.
    UcdAsciiFile& ucd() {
        // Made on first use and then kept, so open, geometry and step work on one file and its
        // reading position carries over from call to call. Tests that read several files close it
        // in between but keep the object.
        if (!ucd_) ucd_ = std::make_unique<UcdAsciiFile>(conv());
        return *ucd_;
    }

    // Writes the text, points the parameters at it and resets the pass before the step list is
    // read. The step range matters already here: a classic file holds one step and is refused when
    // start and end differ.
    Status open(const std::string& text, int64_t start = 1, int64_t end = 1) {
        zt::write_file(dir / "case.inp", text);
        param.in_dir = dir.str();
        param.ucd_inp = "case.inp";
        param.start_step = start;
        param.end_step = end;
        conv().reset_pass();
        return read_ucd_inp_file(ucd());
    }

    // The geometry phase as the driver runs it: block 1, the component
    // layout, the node search, and the validation of the mesh (which alone
    // checks that every corner names a node).
    Status geometry() {
        // The order matters. connect_sort turns node ids into node numbers 1..N, and the
        // validation checks corners against that range, so validating first would refuse a mesh
        // with ids such as 10, 20, 30. The sort is left out when the ids already are 1..N.
        if (!read_ucd_ascii_geometry_phase(ucd())) return RC_ERROR;
        if (conv().nodesearch && !connect_sort(state)) return RC_ERROR;
        return validate_unstructured_mesh(conv());
    }

    // The step arrays and the node-to-element lists the driver sets up
    // before the first step.
    void prepare_steps() {
        // The node-to-element lists serve to average element values onto nodes, so they are built
        // just for files with element components. ASSERT returns from this helper alone, which
        // must therefore stay void.
        allocate_step_tables();
        if (state.m_nelemcomponents > 0) {
            ASSERT_TRUE(set_element_in_node(state)) << err();
        }
    }

    // Opens, reads the geometry and prepares the steps; false on any failure.
    bool load(const std::string& text, int64_t start = 1, int64_t end = 1) {
        // The || stops at the first failure, so the geometry is not read after a refused step list
        // and the step arrays are not sized from a mesh that failed.
        if (!open(text, start, end) || !geometry()) return false;
        prepare_steps();
        return true;
    }

    // Puts the values of step s into state.m_values. Blocks are found by reading forward, so tests
    // ask for steps in rising order.
    Status step(int s) { return read_ucd_ascii_step(ucd(), s); }

    // Starts the next case of a test from an empty conversion state.
    void fresh_state() {
        // The file is closed before the state is released and set up anew. The error file is left
        // as it is, so err() still holds the messages of earlier cases.
        ucd().close();
        release_convert_state(state);
        reset_convert_state(state);
    }

    // Values lie node by node with the kinds side by side: with two kinds, node n has its first
    // value at 2 * (n - 1) and the next kind right after it. The copy lets tests compare with a
    // plain vector.
    std::vector<float> node_values() const { return {state.m_values.begin(), state.m_values.end()}; }

    std::string path() const { return dir / "case.inp"; }

private:
    // Empty until ucd() is first called; closing the file does not reset it.
    std::unique_ptr<UcdAsciiFile> ucd_;
};

// Five nodes, two triangles (1 2 3) and (2 3 4); node 5 is in no element.
const char* const kGeometry =
    "5 2\n"
    "1 0.0 0.0 0.0\n"
    "2 1.0 0.0 0.0\n"
    "3 0.0 2.0 0.0\n"
    "4 1.0 2.0 3.0\n"
    "5 -1.0 0.5 0.25\n"
    "1 7 tri 1 2 3\n"
    "2 8 tri 2 3 4\n";

// A data section: node value t = n * scale, element value p = 1 and 3 (+ add).
std::string data_section(float scale, float add = 0) {
    // The first line gives one value per node and one per element; the second gives one component
    // of length 1. The label "temp, K" has a blank after the comma and "press,Pa" has none, which
    // tests that look at the units rely on.
    std::string s = "1 1\n1 1\ntemp, K\n";
    // With scale 2 and add 10 the five nodes get 2, 4, 6, 8, 10 and the two elements 11 and 13.
    for (int n = 1; n <= 5; ++n) s += std::to_string(n) + " " + std::to_string(n * scale) + "\n";
    s += "1 1\npress,Pa\n";
    s += "1 " + std::to_string(1 + add) + "\n";
    s += "2 " + std::to_string(3 + add) + "\n";
    return s;
}

// Takes names of up to 16 characters. A longer one would make the unsigned difference wrap around.
std::string blank16(const std::string& s) { return s + std::string(16 - s.size(), ' '); }
// Takes the length from the array, so the padding blanks stay in the string and are compared too.
std::string name_of(const Name16& n) { return std::string(n.data(), n.size()); }

}  // namespace

// ---------------------------------------------------------------------------
// The step list
// ---------------------------------------------------------------------------

TEST_F(UcdAscii, StepCountAndModeLine) {
    // The expected modes are 1 for data_geom, 2 for data, 3 for geom and 0 for a line with none of
    // these words or no line at all. The word may stand inside a longer line, as in "mode: geom",
    // and comments and empty lines before the count are passed over.
    struct Case {
        const char* text;
        int64_t nstep;
        int mode;
    } cases[] = {
        {"3\ndata_geom\n", 3, 1},   // "data_geom" is tested before "data"
        {"# steps\n\n  2\ndata\n", 2, 2},
        {"4\nmode: geom\n", 4, 3},
        {"1\nsomething else\n", 1, 0},
        {"7\n", 7, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(open(c.text)) << c.text << err();
        EXPECT_EQ(ucd().nstep, c.nstep) << c.text;
        EXPECT_EQ(ucd().m_ucd_step_mode, c.mode) << c.text;
        EXPECT_EQ(ucd().m_ucdbin, 0) << c.text;
        // The reader object serves the next case too, so its file is closed before another is
        // opened.
        ucd().close();
    }
}

TEST_F(UcdAscii, UnusableStepListsAreRefused) {
    // Here the word comes before the count. That order is taken as the binary layout, which sets
    // m_ucdbin and is refused with a message of its own.
    EXPECT_FALSE(open("data\n1\n"));
    EXPECT_NE(err().find("Not support ucd-binary by avsinp-file : " + path() + "\n"), std::string::npos) << err();
    EXPECT_EQ(ucd().m_ucdbin, 1);

    // Set by hand, since open() would first write the file that has to be missing here.
    param.in_dir = dir.str();
    param.ucd_inp = "missing.inp";
    conv().reset_pass();
    EXPECT_FALSE(read_ucd_inp_file(ucd()));
    EXPECT_NE(err().find("Can't open file : " + (dir / "missing.inp") + "\n"), std::string::npos);

    // Two ways to have no step count: nothing but comments, and a line that does not start with a
    // number.
    EXPECT_FALSE(open("# only comments\n\n"));
    EXPECT_FALSE(open("steps: three\ndata\n"));
    EXPECT_NE(err().find("step count"), std::string::npos) << err();

    // Nothing is open after a refusal.
    EXPECT_FALSE(read_ucd_ascii_geom(ucd()));
    EXPECT_NE(err().find("Can't open file : "), std::string::npos);
}

TEST_F(UcdAscii, SeekReadsForwardToTheBlockLine) {
    // Block 1 is missing: the search for step1 stops at the block of step 10.
    ASSERT_TRUE(open("2\ndata\n# step1 in a comment does not count\nstep10\n" + std::string(kGeometry)));
    // Step 1 is found at "step10" because the block line only has to begin with the name sought.
    // The comment line before it is skipped although it contains "step1".
    ASSERT_TRUE(seek_ucd_step(ucd(), 1));
    // The geometry is read from where the search stopped, so the seek has to come first.
    ASSERT_TRUE(read_ucd_ascii_geom(ucd())) << err();
    EXPECT_EQ(state.m_nnodes, 5);
    ucd().close();

    // A block that is not there: the geometry phase says which.
    ASSERT_TRUE(open("1\ndata\nstep2\n" + std::string(kGeometry) + data_section(1)));
    // "step2" does not begin with "step1", so the search reaches the end of the file and the phase
    // fails by naming the step.
    EXPECT_FALSE(read_ucd_ascii_geometry_phase(ucd()));
    EXPECT_NE(err().find("no block line for step 1"), std::string::npos) << err();
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

TEST_F(UcdAscii, GeometryFillsTheMeshBoxAndLog) {
    ASSERT_TRUE(load("1\ndata\nstep1\n" + std::string(kGeometry) + data_section(1))) << err();
    const ConvertState& g = state;
    EXPECT_EQ(g.m_nnodes, 5);
    EXPECT_EQ(g.m_nelements, 2);
    // Two triangles with three corners each.
    EXPECT_EQ(g.m_connectsize, 6);
    EXPECT_EQ(g.m_connections, (std::vector<int32_t>{1, 2, 3, 2, 3, 4}));
    EXPECT_EQ(g.m_materials, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(g.m_elemcoms, 3);
    EXPECT_EQ(g.m_element_type, ELEM_TRIANGLE);
    EXPECT_EQ(g.m_types[ELEM_TRIANGLE], 2);
    // The ids run 1..5 in file order, so corners can be used as node numbers without a search. The
    // log has no "mids[" line for the same reason.
    EXPECT_EQ(conv().nodesearch, 0);
    EXPECT_EQ(state.m_several_types, 0);
    // The box covers the nodes and not just the elements: the minimum x of -1 comes from node 5,
    // which belongs to no element.
    EXPECT_EQ(std::vector<float>(g.m_min, g.m_min + 3), (std::vector<float>{-1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(std::vector<float>(g.m_max, g.m_max + 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    const std::string l = log();
    EXPECT_NE(l.find(" |||| max ->     1.00,     2.00,     3.00\n"), std::string::npos) << l;
    EXPECT_NE(l.find(" |||| min ->    -1.00,     0.00,     0.00\n"), std::string::npos);
    EXPECT_NE(l.find(" |||| m_nelements       :          2\n"), std::string::npos);
    EXPECT_NE(l.find(" |||| m_connectsize     :          6\n"), std::string::npos);
    EXPECT_NE(l.find(" |||| Trai    (type 2)  :          2\n"), std::string::npos);
    EXPECT_EQ(l.find("mids["), std::string::npos);
    // Component layout: node components first, names and units blank-padded.
    EXPECT_EQ(g.m_ncomponents, 2);
    EXPECT_EQ(g.m_nkinds, 2);
    EXPECT_EQ(g.m_nnodekinds, 1);
    EXPECT_EQ(g.m_nelemkinds, 1);
    EXPECT_EQ(name_of(g.m_component_name[0]), blank16("temp"));
    // The blank after the comma in "temp, K" stays part of the unit, while "press,Pa" gives "Pa"
    // without one.
    EXPECT_EQ(name_of(g.m_component_unit[0]), blank16(" K"));
    EXPECT_EQ(name_of(g.m_component_name[1]), blank16("press"));
    EXPECT_EQ(name_of(g.m_component_unit[1]), blank16("Pa"));
    EXPECT_EQ(g.m_veclen, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(g.m_nullflag, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(g.m_nulldata, (std::vector<float>{0, 0}));
}

TEST_F(UcdAscii, TypeNamesAreMatchedInTableOrder) {
    // 20 nodes; one element of each name, corners 1, 2, 3, ...
    std::string text = "1\ngeom\nstep1\n20 7\n";
    // Twenty nodes are enough for the largest corner count used here, and the elements share them:
    // an element with k corners names nodes 1 to k.
    for (int n = 1; n <= 20; ++n) text += std::to_string(n) + " " + std::to_string(n) + " 0 0\n";
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"prism2", 13}, {"quad", 3}, {"pt", 0}, {"hex2", 14}, {"tetra", 4}, {"pyr", 5}, {"line2", 8}};
    // The element ids follow the order of the cases, so case i of the table is entry i of
    // m_elemtypes further down.
    int e = 1;
    int64_t entries = 0;
    for (const Case& c : cases) {
        text += std::to_string(e++) + " 1 " + c.name;
        // The number of corners comes from the reader's own table, so a name matched to the wrong
        // type would take in the extra 99 or miss it, and the connectivity would no longer add up.
        for (int k = 1; k <= ucd_node_counts[c.code]; ++k) text += " " + std::to_string(k);
        text += " 99\n";  // a field beyond the corners is ignored
        entries += ucd_node_counts[c.code];
    }
    // A data section that announces no values. The geometry phase reads this header as well, so it
    // can not be left out, and it leaves m_nkinds at 0.
    text += "0 0\n";
    ASSERT_TRUE(open(text));
    ASSERT_TRUE(read_ucd_ascii_geometry_phase(ucd())) << err();
    const ConvertState& g = state;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(g.m_elemtypes[i], cases[i].code) << cases[i].name;
        // Names that begin alike must not be mixed up: "prism2" has to be counted under code 13
        // and not under the plain prism.
        EXPECT_EQ(g.m_types[cases[i].code], 1) << cases[i].name;
    }
    EXPECT_EQ(ucd_node_counts[13], 15);
    EXPECT_EQ(g.m_connectsize, entries);
    EXPECT_EQ(g.m_connections[15], 1);  // the quad starts right after the 15 prism2 corners
    EXPECT_EQ(state.m_several_types, 1);
    EXPECT_EQ(g.m_element_type, ELEM_LINE2);  // the last element's
    EXPECT_EQ(g.m_elemcoms, 3);
    EXPECT_EQ(g.m_nkinds, 0);
}

TEST_F(UcdAscii, TabsSeparateFieldsExceptInTheGeometryHeader) {
    const std::string tabbed =
        "1\ndata\nstep1\n3 1\n"
        "1\t0.5\t0\t0\n2 \t1.5\t0 0\n3\t0\t2.5\t0\n"
        "1\t1\ttri\t1\t2\t12.7\n"
        "1\t0\n1\t1\nt,\tu\n1\t1.5\n2\t2.5\n3\t3.5\n";
    // The geometry header of this text is separated by a blank, so the tabs in the later lines are
    // what is tested.
    ASSERT_TRUE(open(tabbed));
    // Node id 12.7 is read as 12, which names no node: the validation of
    // the mesh read refuses it.
    EXPECT_FALSE(geometry());
    // The message gives the element's position and its id, then the node number after the fraction
    // was dropped.
    EXPECT_NE(err().find("element 1 (id 1) names node 12, which does not exist (the mesh has 3 nodes).\n"),
              std::string::npos)
        << err();
    ucd().close();

    std::string fixed = tabbed;
    // 3.9 is cut to 3 and not rounded to 4, so the corner names the last node and the mesh is
    // accepted.
    fixed.replace(fixed.find("12.7"), 4, "3.9");
    ASSERT_TRUE(load(fixed)) << err();
    EXPECT_EQ(state.m_connections, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(state.m_coords, (std::vector<float>{0.5f, 0, 0, 1.5f, 0, 0, 0, 2.5f, 0}));
    // The label line is "t,\tu": the tab after the comma ends up as a blank in the unit.
    EXPECT_EQ(name_of(state.m_component_unit[0]), blank16(" u"));
    ASSERT_TRUE(step(1)) << err();
    EXPECT_EQ(node_values(), (std::vector<float>{1.5f, 2.5f, 3.5f}));
    ucd().close();

    // The same header with a tab between the counts is refused, unlike the tabs in node, element
    // and value lines.
    ASSERT_TRUE(open("1\ndata\nstep1\n3\t1\n"));
    EXPECT_FALSE(read_ucd_ascii_geometry_phase(ucd()));
    EXPECT_NE(err().find("geometry header needs the node and element counts"), std::string::npos) << err();
}

// ---------------------------------------------------------------------------
// Node ids
// ---------------------------------------------------------------------------

TEST_F(UcdAscii, NodeIdsOtherThanOneToNAreMappedThroughTheFirstNodeOfEachId) {
    const std::string text =
        "1\ngeom\nstep1\n4 2\n10 0 0 0\n20 1 0 0\n30 0 1 0\n20 9 9 9\n"
        "1 1 tri 10 20 30\n2 1 tri 30 20 10\n0 0\n";
    // The geometry phase is called directly and not through geometry(), so that the nodesearch
    // flag can be looked at before connect_sort has changed the connectivity.
    ASSERT_TRUE(open(text));
    ASSERT_TRUE(read_ucd_ascii_geometry_phase(ucd())) << err();
    // The first id is 10 where 1 was expected, which turns the search on. The log names that node
    // by its index 0.
    EXPECT_EQ(conv().nodesearch, 1);
    EXPECT_NE(log().find(" mids[         0]        : 10\n      Fparam.nodesearch : 1\n"), std::string::npos)
        << log();
    // Replaces ids by positions in the node list: 10, 20, 30 become 1, 2, 3, so the second
    // triangle 30 20 10 becomes 3 2 1.
    ASSERT_TRUE(connect_sort(state)) << err();
    // The duplicate id 20 of node 4 never wins over node 2.
    EXPECT_EQ(state.m_connections, (std::vector<int32_t>{1, 2, 3, 3, 2, 1}));
}

TEST_F(UcdAscii, ConnectivityNamingNoNodeFailsWithElementAndId) {
    // With the node search: id 40 is carried by no node.
    ASSERT_TRUE(open("1\ngeom\nstep1\n3 2\n10 0 0 0\n20 1 0 0\n30 0 1 0\n"
                     "5 1 tri 10 20 30\n6 1 tri 10 40 30\n0 0\n"));
    // The unknown id 40 passes this phase, which does not compare corners with the nodes; the sort
    // finds it.
    ASSERT_TRUE(read_ucd_ascii_geometry_phase(ucd()));
    // A copy from before the sort. The first triangle could be mapped, so comparing with it shows
    // that a failed sort does not leave the connectivity half replaced.
    const std::vector<int32_t> before(state.m_connections.begin(), state.m_connections.end());
    EXPECT_FALSE(connect_sort(state));
    EXPECT_NE(err().find("element 2 (id 6) names the node id 40, which no node carries.\n"), std::string::npos)
        << err();
    EXPECT_EQ(state.m_connections, before);
    ucd().close();

    // Ids 1..N: a corner outside 1..N fails in the validation of the mesh
    // read, before anything uses the connectivity.
    ASSERT_TRUE(open("1\ngeom\nstep1\n3 1\n1 0 0 0\n2 1 0 0\n3 0 1 0\n9 1 tri 1 2 0\n0 0\n"));
    EXPECT_FALSE(geometry());
    // Position and id differ here, so the message must show both: the first element line carries
    // the id 9.
    EXPECT_NE(err().find("element 1 (id 9) names node 0, which does not exist (the mesh has 3 nodes).\n"),
              std::string::npos)
        << err();
}

// ---------------------------------------------------------------------------
// Element values on the nodes
// ---------------------------------------------------------------------------

TEST_F(UcdAscii, NodeToElementListsCountEveryCorner) {
    // Element 2 names node 3 twice.
    ASSERT_TRUE(open("1\ngeom\nstep1\n4 2\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 1 1 0\n"
                     "1 1 tri 1 2 3\n2 1 quad 2 3 3 4\n0 0\n"));
    ASSERT_TRUE(read_ucd_ascii_geometry_phase(ucd())) << err();
    ASSERT_TRUE(set_element_in_node(state));
    const ConvertState& g = state;
    // Counts corners and not elements. Node 3 is a corner of element 1 once and of element 2
    // twice, which makes 3.
    EXPECT_EQ(g.m_node_elem_count, (std::vector<int32_t>{1, 2, 3, 1}));
    // Each start is the sum of the counts before it: 0, 0 + 1, 1 + 2, 3 + 3. The starts count from
    // 0, while the element numbers in the list count from 1.
    EXPECT_EQ(g.m_node_elem_start, (std::vector<int32_t>{0, 1, 3, 6}));
    // Read by start and count: node 1 has element 1, node 2 has 1 and 2, node 3 has 1, 2, 2, and
    // node 4 has 2. The repeat gives element 2 double weight in the average at node 3.
    EXPECT_EQ(g.m_node_elems, (std::vector<int32_t>{1, 1, 2, 1, 2, 2, 2}));
}

TEST_F(UcdAscii, ElementValuesAreAveragedOntoNodesAndRangesKeptPerStep) {
    // Steps 2 and 3 of a data_geom list: every block holds its geometry,
    // with comments and empty lines that do not count as its lines.
    std::string geometry_with_comments = kGeometry;
    geometry_with_comments.insert(geometry_with_comments.find("3 0.0"), "# a comment\n\n");
    std::string text = "3\ndata_geom\n";
    // Element values grow by 10 per step, so they are 1 and 3, then 11 and 13, then 21 and 23. A
    // step read from the wrong block would show at once.
    for (int s = 1; s <= 3; ++s) text += "step" + std::to_string(s) + "\n" + geometry_with_comments + data_section(s, 10 * (s - 1));
    ASSERT_TRUE(load(text, 2, 3)) << err();

    ASSERT_TRUE(step(2)) << err();
    // Node kind t = 2n; element kind: nodes 1..5 see (11), (11, 13), (11, 13), (13), none.
    EXPECT_EQ(node_values(), (std::vector<float>{2, 11, 4, 12, 6, 12, 8, 13, 10, 0}));
    ASSERT_TRUE(step(3)) << err();
    // Step 3 by hand: node values 3n, and element values 21 at node 1, (21 + 23) / 2 = 22 at nodes
    // 2 and 3, 23 at node 4 and 0 at node 5, which has no element.
    EXPECT_EQ(node_values(), (std::vector<float>{3, 21, 6, 22, 9, 22, 12, 23, 15, 0}));
    const ConvertState& g = state;
    // The ranges are kept step by step, with the kinds side by side inside a step: step 2 first,
    // then step 3. The minimum of the element kind is 0 in both because node 5 counts with its 0.
    EXPECT_EQ(g.m_value_min, (std::vector<float>{2, 0, 3, 0}));
    EXPECT_EQ(g.m_value_max, (std::vector<float>{10, 13, 15, 23}));
}

TEST_F(UcdAscii, ModeDataPassesOverGeometryOnlyInBlockOne) {
    // Block 1 holds geometry and data; the blocks added below hold data alone, as mode "data" has
    // it.
    std::string text = "3\ndata\nstep1\n" + std::string(kGeometry) + data_section(1);
    text += "step2\n" + data_section(2) + "step3\n" + data_section(3);
    // Starting at 2 makes the reader take the geometry from block 1 and then go on to block 2 for
    // its first values.
    for (int64_t start : {1, 2}) {
        ASSERT_TRUE(load(text, start, 3)) << err();
        for (int s = static_cast<int>(start); s <= 3; ++s) {
            ASSERT_TRUE(step(s)) << "start " << start << " step " << s << err();
            // Index 2 is the first kind of node 2, so it is 2 * s. Index 3 is its element value,
            // the mean of 1 and 3, which is the same in the three steps.
            EXPECT_EQ(node_values()[2], 2.0f * s) << "start " << start << " step " << s;
            EXPECT_EQ(node_values()[3], 2.0f) << "start " << start << " step " << s;
        }
        // Blocks are found by reading forward: an earlier step is not found again.
        EXPECT_FALSE(step(2));
        EXPECT_NE(err().find("no block line for step 2"), std::string::npos) << err();
        ucd().close();
    }
    // Mode "geom" holds the geometry in block 1 as well.
    std::string geom = text;
    // Replaces the first "data\n" of the text, which is the mode line. The blocks themselves stay
    // unchanged.
    geom.replace(geom.find("data\n"), 5, "geom\n");
    ASSERT_TRUE(load(geom, 1, 2)) << err();
    ASSERT_TRUE(step(1)) << err();
    ASSERT_TRUE(step(2)) << err();
    EXPECT_EQ(node_values()[2], 4.0f);
}

TEST_F(UcdAscii, AStepWhoseLayoutDiffersFromTheFirstFails) {
    std::string text = "2\ndata\nstep1\n" + std::string(kGeometry) + data_section(1);
    // Step 2 drops the element component: its header says one value per node and none per element,
    // where step 1 set up one of each.
    text += "step2\n1 0\n1 1\ntemp, K\n1 1\n2 2\n3 3\n4 4\n5 5\n";
    ASSERT_TRUE(load(text, 1, 2)) << err();
    ASSERT_TRUE(step(1)) << err();
    EXPECT_FALSE(step(2));
    // The arrays were sized from the first layout, so a step with other counts has to be refused
    // before its values are stored.
    EXPECT_NE(err().find("step 2 holds 1 node and 0 element values"), std::string::npos) << err();
    ucd().close();

    // The same number of values in other components: a vector of 2 in
    // step 1, two scalars in step 2.
    const std::string vector_data = "2 0\n1 2\nv, m\n1 1 2\n2 1 2\n3 1 2\n4 1 2\n5 1 2\n";
    const std::string scalar_data = "2 0\n2 1 1\na, m\nb, m\n1 1 2\n2 1 2\n3 1 2\n4 1 2\n5 1 2\n";
    ASSERT_TRUE(load("2\ndata\nstep1\n" + std::string(kGeometry) + vector_data + "step2\n" + scalar_data, 1, 2))
        << err();
    ASSERT_TRUE(step(1)) << err();
    EXPECT_FALSE(step(2));
    EXPECT_NE(err().find("the node components of step 2 (2 components) differ from those set up for the "
                         "conversion (1 components)"),
              std::string::npos)
        << err();
    // The refused step must leave the layout of the first one in place.
    EXPECT_EQ(state.m_veclen, (std::vector<int32_t>{2}));
}

// ---------------------------------------------------------------------------
// Malformed sections
// ---------------------------------------------------------------------------

TEST_F(UcdAscii, SectionsThatEndEarlyOrLackFieldsFail) {
    // Three good nodes, shared by the cases whose damage comes after the node lines.
    const std::string nodes3 = "1 0 0 0\n2 1 0 0\n3 0 1 0\n";
    struct Case {
        const char* name;
        std::string block;
        const char* message;
    } cases[] = {
        {"fewer node lines", "3 1\n1 0 0 0\n2 1 0 0\n", "node lines were read"},
        {"node line without z", "3 1\n1 0 0 0\n2 1 0\n3 0 1 0\n1 1 tri 1 2 3\n", "node line 2 has 3 fields"},
        {"fewer element lines", "3 2\n" + nodes3 + "1 1 tri 1 2 3\n", "1 of the 2 element lines were read"},
        {"missing corners", "3 1\n" + nodes3 + "1 1 tri 1 2\n", "has 2 node ids; 3 are needed"},
        {"no type name", "3 1\n" + nodes3 + "1 1\n", "element line 1 needs an integer id"},
        {"zero nodes", "0 1\n", "both must be above 0"},
        {"zero elements", "3 0\n" + nodes3, "both must be above 0"},
        {"negative count", "-3 1\n", "both must be above 0"},
        {"more than the file holds", "300000 1\n" + nodes3, "more than the"},
        {"no data header", "3 1\n" + nodes3 + "1 1 tri 1 2 3\n", "data header line"},
        {"negative kinds", "3 1\n" + nodes3 + "1 1 tri 1 2 3\n-1 0\n", "-1 values per node"},
        {"missing label", "3 1\n" + nodes3 + "1 1 tri 1 2 3\n2 0\n2 1 1\nt, u\n", "label lines were read"},
        {"veclen sum", "3 1\n" + nodes3 + "1 1 tri 1 2 3\n2 0\n1 1\nt, u\n", "add up to 1"},
        {"fewer value lines", "3 1\n" + nodes3 + "1 1 tri 1 2 3\n1 0\n1 1\nt, u\n1 1\n2 2\n",
         "2 of the 3 node value lines"},
        {"no element value line", "3 1\n" + nodes3 + "1 1 tri 1 2 3\n0 1\n1 1\ne, u\n",
         "0 of the 1 element value lines"},
        // 10^8 values per node announced, one given: refused before the
        // value arrays are sized from the count
        {"more values than the file holds", "3 1\n" + nodes3 + "1 1 tri 1 2 3\n100000000 0\n1 100000000\nt, u\n1 1\n2 2\n3 3\n",
         "the 3 node value lines take 12 bytes, too few for 100000000 values each"},
    };
    // The damage lies in the block and not in the step list, so open() must succeed and the
    // geometry phase must fail. For the last case the three value lines "1 1", "2 2" and "3 3"
    // take 4 bytes each with their line ends, which gives the 12 bytes in the message.
    for (const Case& c : cases) {
        ASSERT_TRUE(open("1\ndata\nstep1\n" + c.block)) << c.name;
        // Besides the mesh, this phase reads the data header and the labels and checks that the
        // value lines are there. That is why cases with a broken data section fail here as well.
        EXPECT_FALSE(read_ucd_ascii_geometry_phase(ucd())) << c.name;
        EXPECT_NE(err().find(c.message), std::string::npos) << c.name << "\n" << err();
        fresh_state();
    }
    // Value lines are checked when a step is read.
    const std::string geometry = "1\ndata\nstep1\n3 1\n" + nodes3 + "1 1 tri 1 2 3\n";
    // Here the damage is inside a value line, while the number of lines is right.
    struct StepCase {
        const char* name;
        std::string data;
        const char* message;
    } step_cases[] = {
        {"too few values", "2 0\n1 2\nv, u\n1 1 1\n2 2\n3 3 3\n", "node value line 2 has 1 values; 2 are needed"},
        {"not a number", "1 0\n1 1\nv, u\n1 1\n2 x\n3 3\n", "\"x\" is not a number"},
    };
    for (const StepCase& c : step_cases) {
        // The load succeeds because the geometry phase counts value lines without reading their
        // numbers. The bad value shows when the step is read.
        ASSERT_TRUE(load(geometry + c.data)) << c.name << err();
        EXPECT_FALSE(step(1)) << c.name;
        EXPECT_NE(err().find(c.message), std::string::npos) << c.name << "\n" << err();
        fresh_state();
    }
    // The step that reads block 1 again starts at its data section (the
    // geometry phase noted where), with the line numbers of the file: here
    // the bad value is on line 15, after comment and empty lines.
    const std::string bad_value = ", line 15: node value line 2: \"x\" is not a number";
    // How many times the message has been seen so far. A plain search would find the first mode's
    // message again and so would not test the second.
    int reported = 0;
    for (const char* mode : {"data", "data_geom"}) {
        const std::string text = std::string("1\n") + mode + "\nstep1\n3 1\n" + nodes3 +
                                 "1 1 tri 1 2 3\n# data\n\n1 0\n1 1\nv, u\n1 1\n2 x\n3 3\n";
        ASSERT_TRUE(load(text)) << mode << err();
        EXPECT_FALSE(step(1)) << mode;
        // The error file collects the messages of all cases: one more.
        const std::string all = err();
        int found = 0;
        for (size_t at = all.find(bad_value); at != std::string::npos; at = all.find(bad_value, at + 1)) ++found;
        // Raises the expected count in the same line: 1 after mode data and 2 after data_geom, so
        // both modes must report the same file line.
        EXPECT_EQ(found, ++reported) << mode << "\n" << all;
        fresh_state();
    }
}

TEST_F(UcdAscii, EveryTruncationBeforeTheLastValueLineFails) {
    std::string text = "2\ndata_geom\n";
    for (int s = 1; s <= 2; ++s) text += "step" + std::to_string(s) + "\n" + kGeometry + data_section(s);
    // Searching from size - 2 skips the final line end and finds the one before it, so last_line
    // is where the last value line begins. Cuts inside that line are left out, because a shortened
    // number such as "3.0" is still a number.
    const size_t last_line = text.rfind('\n', text.size() - 2) + 1;
    for (size_t cut = 0; cut < last_line; ++cut) {
        fresh_state();
        // Asks for both steps, so a text that lost part of step 2 has to fail even when step 1 is
        // complete.
        bool ok = load(text.substr(0, cut), 1, 2);
        // Stops at the first step that fails. Success needs the load and both steps, and that must
        // not happen for a shortened text.
        for (int s = 1; ok && s <= 2; ++s) ok = static_cast<bool>(step(s));
        EXPECT_FALSE(ok) << "cut at " << cut;
        ucd().close();
    }
}

TEST_F(UcdAscii, DamagedFilesFailOrGiveAConsistentMesh) {
    std::string text = "2\ndata_geom\n";
    for (int s = 1; s <= 2; ++s) text += "step" + std::to_string(s) + "\n" + kGeometry + data_section(s);
    const char replacements[] = {'0', '9', '-', ' ', '\t', '\n', '#', 'x', '.', 'e'};
    // A fixed seed. The sequence of mt19937 is laid down by the C++ standard, so the same damage
    // is made in each run and a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Starts from the undamaged text in each round, so at most three bytes differ and the
        // damage does not pile up.
        std::string damaged = text;
        for (int k = 0; k < 3; ++k)
            damaged[random() % damaged.size()] = replacements[random() % sizeof replacements];
        fresh_state();
        bool ok = load(damaged, 1, 2);
        for (int s = 1; ok && s <= 2; ++s) ok = static_cast<bool>(step(s));
        ucd().close();
        // Refusing a damaged file is a good outcome. What counts is that an accepted one gives a
        // mesh whose parts fit together, which is checked below.
        if (!ok) continue;
        const ConvertState& g = state;
        // Corners are used as 1-based node numbers, so a value outside 1..m_nnodes would index
        // past the node arrays. The damaged text is printed so that the case can be rebuilt.
        for (int32_t c : g.m_connections) ASSERT_TRUE(c >= 1 && c <= g.m_nnodes) << damaged;
        ASSERT_EQ(g.m_values.size(), static_cast<size_t>(g.m_nnodes * g.m_nkinds)) << damaged;
    }
}

// ---------------------------------------------------------------------------
// Classic single-step files
// ---------------------------------------------------------------------------

TEST_F(UcdAscii, ClassicFileIsOneStepConvertedAsStartStep) {
    // There is no step count and no block line: the first line gives 3 nodes, 1 element, 2 values
    // per node and 1 per element at once. "0002 1 1" then announces two components of length 1,
    // and the element values have a component line and a label of their own.
    const std::string classic =
        "# classic layout\n"
        "   3   1   2   1   0\n"
        "001 0 0 0\n002 1 0 0\n003 0 1 0\n"
        "01 4 tri 001 002 003\n"
        "0002 1 1\na, x\nb,y\n"
        "0001 1 10\n0002 2 20\n0003 3 30\n"
        "1 1\nc, z\n"
        "1 6\n";
    // The file names no step, so its data are taken as step 5, the start step asked for.
    ASSERT_TRUE(load(classic, 5, 5)) << err();
    const ConvertState& g = state;
    EXPECT_EQ(conv().nodesearch, 0);  // "001" is 1
    EXPECT_EQ(g.m_nnodes, 3);
    EXPECT_EQ(g.m_connections, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(g.m_elemids, (std::vector<int32_t>{1}));
    EXPECT_EQ(g.m_materials, (std::vector<int32_t>{4}));
    EXPECT_EQ(g.m_ncomponents, 3);
    EXPECT_EQ(g.m_nnodekinds, 2);
    EXPECT_EQ(g.m_nelemkinds, 1);
    ASSERT_TRUE(step(5)) << err();
    // Node 1 has 1 and 10 from its value line and 6 from the element. The single triangle touches
    // the three nodes, so the 6 appears on each of them.
    EXPECT_EQ(node_values(), (std::vector<float>{1, 10, 6, 2, 20, 6, 3, 30, 6}));
    EXPECT_EQ(g.m_value_max, (std::vector<float>{3, 30, 6}));
    ucd().close();

    // The same text with a range of two steps is refused as soon as it is opened.
    EXPECT_FALSE(open(classic, 5, 6));
    EXPECT_NE(err().find("holds a single step"), std::string::npos) << err();
}

TEST_F(UcdAscii, ClassicSamplesReadWithTheirCountsAndBox) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    // The box is listed as minimum and maximum for x, then y, then z, so axis a has its limits at
    // 2 * a and 2 * a + 1.
    struct Case {
        const char* file;
        int64_t nodes, cells, node_kinds, cell_kinds;
        float box[6];
        int code;
    } cases[] = {
        {"lagrit_hex9_node_cell_data.inp", 32, 9, 5, 1, {0, 3, 0, 3, -1, 1}, ELEM_HEXA},
        {"lagrit_tet216_node_cell_data.inp", 83, 216, 6, 1, {0, 3, 0, 3, -1, 1}, ELEM_TETRA},
        {"lagrit_tri64_padded_ids.inp", 41, 64, 4, 0, {0, 1, 0, 1, 0, 0}, ELEM_TRIANGLE},
        {"lagrit_prism200.inp", 242, 200, 5, 0, {0, 1, 0, 1, 0, 0.1f}, ELEM_PRISM},
    };
    for (const Case& c : cases) {
        // The parameters are set by hand because the samples are read where they lie, while open()
        // would write a file of its own.
        param.in_dir = samples + "/ucd";
        param.ucd_inp = c.file;
        param.start_step = param.end_step = 1;
        conv().reset_pass();
        ASSERT_TRUE(read_ucd_inp_file(ucd())) << c.file << err();
        ASSERT_TRUE(geometry()) << c.file << err();
        prepare_steps();
        ASSERT_TRUE(step(1)) << c.file << err();
        const ConvertState& g = state;
        EXPECT_EQ(g.m_nnodes, c.nodes) << c.file;
        EXPECT_EQ(g.m_nelements, c.cells) << c.file;
        EXPECT_EQ(g.m_types[c.code], c.cells) << c.file;
        EXPECT_EQ(g.m_nnodekinds, c.node_kinds) << c.file;
        EXPECT_EQ(g.m_nelemkinds, c.cell_kinds) << c.file;
        EXPECT_EQ(g.m_several_types, 0) << c.file;
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(g.m_min[a], c.box[2 * a]) << c.file;
            EXPECT_FLOAT_EQ(g.m_max[a], c.box[2 * a + 1]) << c.file;
        }
        fresh_state();
        // The loop checks the number of elements per type for the next sample, so the counters
        // have to start from zero.
        std::fill(std::begin(state.m_types), std::end(state.m_types), 0);
    }
}

// ---------------------------------------------------------------------------
// Whole conversions
// ---------------------------------------------------------------------------

namespace {

// The number is padded to 10 places and followed by the line end, so 32 can not match inside 320
// or 132.
std::string summary_line(const char* label, long long v) {
    return strprintf(" %s%10lld\n", label, v);
}

}  // namespace

TEST(UcdAsciiConversion, ClassicSamplesOfOneElementTypeConvert) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    struct Case {
        const char* file;
        long long nodes, cells;
        int kinds;
        double box[6];
    } cases[] = {
        {"lagrit_hex9_node_cell_data.inp", 32, 9, 6, {0, 3, 0, 3, -1, 1}},
        {"lagrit_tet216_node_cell_data.inp", 83, 216, 7, {0, 3, 0, 3, -1, 1}},
        {"lagrit_tri64_padded_ids.inp", 41, 64, 4, {0, 1, 0, 1, 0, 0}},
        {"lagrit_prism200.inp", 242, 200, 5, {0, 1, 0, 1, 0, 0.1}},
    };
    for (const Case& c : cases) {
        // A folder per case, because the cases share the prefix "s" and would otherwise find each
        // other's files.
        zt::TempDir dir;
        const zt::RunResult r = zt::run_params(dir, "in_dir=" + samples + "/ucd\nucd_inp=" + c.file + "\nout_dir=" +
                                                        dir.str() + "\nout_prefix=s\nstart_step=4\nend_step=4\n"
                                                        "n_layer=0\nfile_type=0\n");
        ASSERT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_EQ(r.err, "") << c.file;
        EXPECT_NE(r.log.find(summary_line("  total number of grids       : ", c.nodes)), std::string::npos) << c.file;
        EXPECT_NE(r.log.find(summary_line("  total number of elements    : ", c.cells)), std::string::npos) << c.file;
        const char* axes[3] = {"x", "y", "z"};
        for (int a = 0; a < 3; ++a) {
            for (int m = 0; m < 2; ++m) {
                // The limits are converted to float before printing, as a value stored in single
                // precision would be: 0.1 still prints as 0.100000.
                const std::string line = strprintf(" %s.%s                       : %f\n", m == 0 ? "min" : "max",
                                                   axes[a], static_cast<float>(c.box[2 * a + m]));
                EXPECT_NE(r.log.find(line), std::string::npos) << c.file << " " << line;
            }
        }
        // One sub-volume holding every node: coordinates, connectivity and
        // the single step (converted as start_step 4) with all kinds.
        const std::string coord = zt::read_file(dir / "s_0000001_0000001_coord.dat");
        // Three 4-byte coordinates per node make 12 bytes, so the 32 nodes of the first sample
        // give 384.
        EXPECT_EQ(coord.size(), static_cast<size_t>(12 * c.nodes)) << c.file;
        const std::string values = zt::read_file(dir / "s_00004_0000001_0000001_value.dat");
        // One 4-byte value per kind and node, with element kinds counted as well because they are
        // averaged onto the nodes. The first sample has 5 + 1 = 6 kinds, hence 4 * 6 * 32 = 768
        // bytes.
        EXPECT_EQ(values.size(), static_cast<size_t>(4 * c.kinds * c.nodes)) << c.file;
        EXPECT_TRUE(zt::exists(dir / "s_00004_0000001_0000001.kvsml")) << c.file;
    }
}

TEST(UcdAsciiConversion, ClassicFileAskedForSeveralStepsFails) {
    const std::string samples = zt::samples_dir();
    if (samples.empty()) GTEST_SKIP() << "no samples";
    zt::TempDir dir;
    const zt::RunResult r = zt::run_params(dir, "in_dir=" + samples + "/ucd\nucd_inp=lagrit_prism200.inp\nout_dir=" +
                                                    dir.str() + "\nout_prefix=s\nstart_step=1\nend_step=2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds a single step"), std::string::npos) << r.err;
    // The error output must hold both the reason and the name of the reading function that failed.
    EXPECT_NE(r.err.find("read_ucd_inp_file error.\n"), std::string::npos) << r.err;
    // A refused conversion must not leave a summary file behind that looks like a result.
    EXPECT_FALSE(zt::exists(dir / "s.svi"));
}
