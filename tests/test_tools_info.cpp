// zolk_filter --info and --json on converted data sets, the command lines of
// the inspection tools, and summaries that are damaged or not summaries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_tools_support.h"

namespace {

using tt::contains;
using tt::run_tool;

// The lines of text that match a row of words (runs of blanks between them).
bool has_row(const std::string& text, const std::string& words) {
    // Builds one expression for a complete line in which column widths do not matter: the row 1 27
    // becomes (^|\n) *1 +27 *(\n|$).
    std::string pattern = "(^|\\n) *";
    std::string word;
    // The added blank closes the last word, which would otherwise be left in word and never reach
    // the pattern.
    for (char c : words + " ") {
        if (c != ' ') {
            word += c;
            continue;
        }
        if (word.empty()) continue;
        for (char w : word) {
            // Rows hold text such as (0, 0, 0) .. (3, 3, 3); unescaped, the parentheses would form
            // groups and each dot would match any character.
            if (std::string("().+*?[]^$\\|{}").find(w) != std::string::npos) pattern += '\\';
            pattern += w;
        }
        pattern += " +";
        word.clear();
    }
    // Drops the two characters of the separator behind the last word, since a line may end right
    // there.
    pattern.resize(pattern.size() - 2);
    // Tied to the line's end so that nodes 64 does not match a line saying nodes 640.
    pattern += " *(\\n|$)";
    return std::regex_search(text, std::regex(pattern));
}

TEST(ToolInfo, DescribesTheExampleConversion) {
    zt::TempDir dir;
    const std::string svi = tt::convert_hex(dir, "out", 0);
    tt::ToolRun r = run_tool({"--info", svi});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* row : {"nodes 64", "elements 27", "sub-volumes 8 (octree depth 1)",
                            "element type 7 hexahedron (8 nodes per element)",
                            "layout 0 one set of files per sub-volume", "output files 0", "kinds 5",
                            "steps 1 .. 3 (3 steps)", "bounding box (0, 0, 0) .. (3, 3, 3)"})
        EXPECT_TRUE(has_row(r.out, row)) << row << "\n" << r.out;
    // Sub-volume 1 is the octant at the origin: 2 x 2 x 2 elements, 3 x 3 x 3
    // nodes; sub-volume 6 the far octant with one element.
    EXPECT_TRUE(has_row(r.out, "1 27 8 (0, 0, 0) .. (1.5, 1.5, 1.5)")) << r.out;
    // Each axis is halved at 1.5 and an element goes where its first node lies: those starting at
    // 0 and 1 fall in the lower half, the one at 2 in the upper, which leaves this octant 1
    // element with 8 nodes.
    EXPECT_TRUE(has_row(r.out, "6 8 1 (1.5, 1.5, 1.5) .. (3, 3, 3)")) << r.out;
    // Pressure of step 1 is 110 + x + y / 2 + z / 4; the element temperature
    // 306 + element - 1, averaged onto the nodes: corners keep 306 and 332.
    EXPECT_TRUE(has_row(r.out, "1 0 110 115.25")) << r.out;
    // The columns are step, kind, minimum and maximum. 342 - 316 = 26 is the full spread of
    // elements 1 .. 27: a corner node of the mesh touches one element, so averaging does not
    // change it.
    EXPECT_TRUE(has_row(r.out, "3 4 316 342")) << r.out;
    // Eight sub-volumes fit in the 16 rows of the short table, so no hint about hidden rows may
    // appear.
    EXPECT_FALSE(contains(r.out, "more; --verbose")) << r.out;
}

// A structured grid's sub-volume without nodes keeps the empty box.
TEST(ToolInfo, EmptySubVolumesOfAStructuredGrid) {
    zt::TempDir dir;
    tt::convert_example(dir, dir / "out", "vtk", "params_structured.txt");
    tt::ToolRun r = run_tool({"--info", dir / "out/channel.svi"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_row(r.out, "layout 1 sub-volumes grouped into files")) << r.out;
    EXPECT_TRUE(has_row(r.out, "output files 8")) << r.out;
    // A sub-volume without nodes has no extent, so the row must say (empty) where the others print
    // two corners.
    for (const char* row : {"5 0 0 (empty)", "8 0 0 (empty)"}) EXPECT_TRUE(has_row(r.out, row)) << row << r.out;
}

// The JSON document against the summary decoded field by field from its bytes.
TEST(ToolInfo, JsonHoldsEveryFieldOfTheSummary) {
    zt::TempDir dir;
    const std::string svi = tt::convert_hex(dir, "out", 1, "file_number=3\n");
    tt::ToolRun r = run_tool({"--info", "--json", svi});
    ASSERT_EQ(r.status, 0) << r.err;
    // parse throws unless stdout is one complete document, so stray text around the JSON fails the
    // test too.
    const nlohmann::json doc = nlohmann::json::parse(r.out);

    const std::string bytes = zt::read_file(svi);
    const std::vector<int32_t> head = zt::ints_of(bytes.substr(0, 36));
    const std::vector<float> box = zt::floats_of(bytes.substr(36, 24));
    // In order: nodes, elements, element type, layout, output files, kinds, first step, last step,
    // sub-volumes. Asserted first because the offsets below are computed from these counts.
    ASSERT_EQ(head, (std::vector<int32_t>{64, 27, 7, 1, 3, 5, 1, 3, 8}));
    // Both end steps count, so 1 .. 3 makes 3 steps.
    const int V = head[8], K = head[5], S = head[7] - head[6] + 1;
    // With V = 8 the counts fill bytes 60 .. 123 and the boxes 124 .. 315; the ranges run from 316
    // to the end, 2 * 3 * 5 floats or 120 bytes.
    const std::vector<int32_t> counts = zt::ints_of(bytes.substr(60, 8 * V));
    const std::vector<float> boxes = zt::floats_of(bytes.substr(60 + 8 * V, 24 * V));
    const std::vector<float> ranges = zt::floats_of(bytes.substr(60 + 32 * V));
    ASSERT_EQ(ranges.size(), static_cast<size_t>(2 * S * K));

    EXPECT_EQ(doc["summary"], svi);
    EXPECT_EQ(doc["nodes"], 64);
    EXPECT_EQ(doc["elements"], 27);
    EXPECT_EQ(doc["subvolume_count"], 8);
    EXPECT_EQ(doc["octree_depth"], 1);
    EXPECT_EQ(doc["element_type"]["code"], 7);
    EXPECT_EQ(doc["element_type"]["name"], "hexahedron");
    EXPECT_EQ(doc["element_type"]["nodes"], 8);
    EXPECT_EQ(doc["layout"]["code"], 1);
    EXPECT_EQ(doc["output_files"], 3);
    EXPECT_EQ(doc["kinds"], 5);
    EXPECT_EQ(doc["steps"]["first"], 1);
    EXPECT_EQ(doc["steps"]["last"], 3);
    EXPECT_EQ(doc["steps"]["count"], 3);
    for (int a = 0; a < 3; ++a) {
        // Compared for equality, so the JSON must carry enough digits to restore each float
        // exactly.
        EXPECT_EQ(doc["bounding_box"]["min"][a].get<float>(), box[a]);
        EXPECT_EQ(doc["bounding_box"]["max"][a].get<float>(), box[3 + a]);
    }
    ASSERT_EQ(doc["subvolumes"].size(), static_cast<size_t>(V));
    for (int v = 0; v < V; ++v) {
        const auto& e = doc["subvolumes"][v];
        EXPECT_EQ(e["number"], v + 1);
        EXPECT_EQ(e["nodes"], counts[v]);
        // The node counts of all sub-volumes come before the first element count, hence the shift
        // by V.
        EXPECT_EQ(e["elements"], counts[V + v]);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(e["box"]["min"][a].get<float>(), boxes[6 * v + a]);
            EXPECT_EQ(e["box"]["max"][a].get<float>(), boxes[6 * v + 3 + a]);
        }
    }
    ASSERT_EQ(doc["ranges"].size(), static_cast<size_t>(S));
    for (int s = 0; s < S; ++s) {
        EXPECT_EQ(doc["ranges"][s]["step"], 1 + s);
        for (int k = 0; k < K; ++k) {
            // Minimum and maximum alternate, and kinds run inside steps: s = 1 and k = 2 is pair 1
            // * 5 + 2 = 7, at positions 14 and 15.
            EXPECT_EQ(doc["ranges"][s]["min"][k].get<float>(), ranges[2 * (s * K + k)]) << s << " " << k;
            EXPECT_EQ(doc["ranges"][s]["max"][k].get<float>(), ranges[2 * (s * K + k) + 1]) << s << " " << k;
        }
    }
}

TEST(ToolInfo, TableOfManySubVolumesIsShortUnlessVerbose) {
    zt::TempDir dir;
    const std::string svi = tt::convert_hex(dir, "out", 2, "n_layer=2\n");
    tt::ToolRun brief = run_tool({"--info", svi});
    ASSERT_EQ(brief.status, 0) << brief.err;
    EXPECT_TRUE(has_row(brief.out, "sub-volumes 64 (octree depth 2)")) << brief.out;
    EXPECT_TRUE(contains(brief.out, "(48 more; --verbose shows all)")) << brief.out;
    // Rows 16 and 17 lie on either side of the limit, so a table one row too short or too long
    // fails; 64 - 16 gives the 48 in the hint.
    EXPECT_TRUE(std::regex_search(brief.out, std::regex("\\n +16 +[0-9]+ +[0-9]+ ")));
    EXPECT_FALSE(std::regex_search(brief.out, std::regex("\\n +17 +[0-9]+ +[0-9]+ ")));
    // Here the option follows the file name, an order the tool must accept as well.
    tt::ToolRun verbose = run_tool({"--info", svi, "--verbose"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_TRUE(std::regex_search(verbose.out, std::regex("\\n +64 +[0-9]+ +[0-9]+ ")));
    EXPECT_FALSE(contains(verbose.out, "more; --verbose")) << verbose.out;
}

// Every tool refuses a damaged summary with one message naming it and
// status 1, before sizing anything from its counts.
TEST(ToolInfo, DamagedSummariesAreRefusedByEveryTool) {
    zt::TempDir dir;
    const std::string good = zt::read_file(tt::convert_hex(dir, "out", 0));
    // 60 bytes of header and bounding box, 32 for each of 8 sub-volumes and 8 for each of 3 * 5
    // ranges: 60 + 256 + 120 = 436, the size quoted in the messages below.
    ASSERT_EQ(good.size(), 60u + 32 * 8 + 8 * 3 * 5);
    // Returns a changed copy and leaves good intact for the next case. Words count from 0 in steps
    // of 4 bytes, so word 15 is byte 60, the first node count, and 15 + 2 belongs to sub-volume 3.
    auto with_word = [&](size_t word, int32_t v) {
        std::string b = good;
        std::memcpy(b.data() + 4 * word, &v, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The size must match exactly: one byte more or less is refused. With INT_MAX sub-volumes or
    // kinds the needed size no longer fits in 32 bits, and the message must still quote the count
    // unharmed. The other rows break a single rule each, such as a last step 0 before the first
    // step 1.
    const std::vector<Case> cases = {
        {"short.svi", good.substr(0, 40), "holds 40 bytes, fewer than the 60"},
        {"long.svi", good + "x", "but 8 sub-volumes and 3 steps of 5 kinds need 436"},
        {"cut.svi", good.substr(0, good.size() - 1), "holds 435 bytes"},
        {"volumes.svi", with_word(8, INT_MAX), "2147483647 sub-volumes"},
        {"kinds.svi", with_word(5, INT_MAX), "of 2147483647 kinds need"},
        {"steps.svi", with_word(7, 0), "the steps 1 .. 0; the last comes before the first"},
        {"type.svi", with_word(2, 20), "the element type 20"},
        {"layout.svi", with_word(3, 5), "the layout 5"},
        {"nocount.svi", with_word(8, 0), "0 sub-volumes"},
        {"negative.svi", with_word(15 + 2, -3), "sub-volume 3 -3 nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        zt::write_file(path, c.bytes);
        tt::ToolRun info = run_tool({"--info", path});
        EXPECT_EQ(info.status, 1);
        EXPECT_TRUE(contains(info.err, path + ": ")) << info.err;
        EXPECT_TRUE(contains(info.err, c.message)) << info.err;
        tt::ToolRun check = run_tool({"--check", path});
        EXPECT_EQ(check.status, 1);
        // --check reports the refusal on stdout, where its problem lines go, while the other two
        // tools use stderr. A single line is allowed, so the check must stop at the summary
        // instead of adding faults derived from its counts.
        ASSERT_EQ(check.lines().size(), 1u) << check.out;
        EXPECT_EQ(check.lines()[0].rfind(path + ": ", 0), 0u) << check.out;
        EXPECT_TRUE(contains(check.out, c.message)) << check.out;
        tt::ToolRun exported = run_tool({"--export", path, dir / "x.vtm"});
        EXPECT_EQ(exported.status, 1);
        EXPECT_TRUE(contains(exported.err, c.message)) << exported.err;
    }
    tt::ToolRun missing = run_tool({"--info", dir / "absent.svi"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, dir / "absent.svi: is missing")) << missing.err;
    // The bytes are those of the good summary, so only the name can be the reason for the refusal.
    zt::write_file(dir / "summary.txt", good);
    tt::ToolRun named = run_tool({"--check", dir / "summary.txt"});
    EXPECT_EQ(named.status, 1);
    EXPECT_TRUE(contains(named.out, "a summary file's name is <prefix>.svi")) << named.out;
}

TEST(ToolInfo, WrongCommandLinesExit255WithUsage) {
    // The test creates none of these files, so the arguments must be refused before one is opened;
    // a missing summary would give status 1, not 255.
    const std::vector<std::vector<std::string>> lines = {
        {"--info"},          {"--info", "a.svi", "b.svi"}, {"--info", "--color", "a.svi"},
        {"--check"},         {"--check", "--json", "a.svi"}, {"--export", "a.svi"},
        {"--export", "a.svi", "b.vtm", "--step"}, {"--export", "a.svi", "b.vtm", "--step", "two"},
    };
    for (const auto& args : lines) {
        tt::ToolRun r = run_tool(args);
        EXPECT_EQ(r.status, 255) << args.size();
        EXPECT_TRUE(contains(r.err, "usage:")) << r.err;
        EXPECT_TRUE(contains(r.err, "zolk_filter --export PREFIX.svi OUT.vtm [--step S]")) << r.err;
        // The usage text belongs on stderr, so that a program reading stdout does not take it for
        // a result.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
