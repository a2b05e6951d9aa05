// zolk_filter --info given a parameter file: what its input holds, without
// converting, for the formats of VTK's other readers, VTK legacy files and
// collections, and the families the converter reads itself; in words and
// as JSON; nothing written into the output folder; failures named.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "test_process.h"
#include "test_support.h"
#include "test_tools_support.h"
#include "vtk_formats_fixtures.h"

namespace {

using tt::contains;
using tt::run_tool;
using zt::TempDir;
namespace fs = std::filesystem;

// A parameter file <dir>/<name> of these lines, with an output folder
// <dir>/out that must stay empty.
std::string param_file(const TempDir& dir, const std::string& lines, const std::string& name = "params.txt") {
    // The folder is made here, so a test can later list it and take an empty tree as proof that
    // nothing was written. The parameter file sits beside it in dir and so does not count.
    fs::create_directories(dir / "out");
    // The newline in front ends the last of the given lines, which callers pass without one.
    // out_dir comes last because a later line wins, so it replaces an out_dir that an example's
    // own file sets.
    zt::write_file(dir / name, lines + "\nout_dir=" + (dir / "out") + "\n");
    return dir / name;
}

// The example's parameter file, its folders set.
std::string example_params(const TempDir& dir, const std::string& example, const std::string& file = "params.txt") {
    // in_dir is added after the example's text for the same reason: the later line wins. Two calls
    // with one dir write the same params.txt, so the description must be made before the next
    // call, as the tests below do.
    return param_file(dir, zt::read_file(tt::example_dir(example) + "/" + file) + "\nin_dir=" + tt::example_dir(example));
}

// Uses EXPECT because ASSERT needs a function that returns void. Output that is not JSON makes
// parse throw, which GoogleTest reports as a failure of the calling test.
nlohmann::json info_json(const std::string& params) {
    const tt::ToolRun r = run_tool({"--info", "--json", params});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return nlohmann::json::parse(r.out);
}

TEST(ToolInputInfo, DescribesAnExodusFileWithoutConvertingIt) {
    TempDir dir;
    ASSERT_TRUE(vtkft::write_exodus(dir / "blocks.exo"));
    const std::string params =
        param_file(dir, "in_dir=" + dir.str() + "\nvtk_file=blocks.exo\nstart_step=0\nend_step=2\nvtk_arrays=pressure");
    // The same parameter file is described twice, first in words and then as JSON, so the two
    // forms are held to the same figures.
    const tt::ToolRun text = run_tool({"--info", params});
    ASSERT_EQ(text.status, 0) << text.err;
    // The line end in an expected text keeps a longer number from matching: "17\n" is not found in
    // "170\n". Temperature and velocity must be listed although vtk_arrays names pressure alone,
    // since that setting is reported and does not shorten the list.
    for (const char* line : {"format         Exodus II\n", "reader         vtkExodusIIReader\n", "points         17\n",
                             "cells          4\n", "blocks         2\n", "time steps     3: 0 0.5 1\n",
                             "steps          0 .. 2 (the parameter file's start_step .. end_step)\n",
                             "bounding box   (0, 0, 0) .. (4, 1, 1)\n", "2 tetra\n", "2 hexahedron\n",
                             "  point temperature                1  [0, 104]\n",
                             "  point velocity                   3  [0, 11] [0, 0] [0, 1]\n",
                             "  cell  pressure                   1  [0, 11]\n", "vtk_arrays converts only: pressure\n"})
        EXPECT_TRUE(contains(text.out, line)) << line << "\n" << text.out;

    const nlohmann::json doc = info_json(params);
    EXPECT_EQ(doc["parameter_file"], params);
    EXPECT_EQ(doc["format"], "Exodus II");
    EXPECT_EQ(doc["files"], nlohmann::json::array({dir / "blocks.exo"}));
    // This must stop the test on a mismatch: indexing a const json array past its end is undefined
    // behaviour, and the lines below read blocks 0 and 1.
    ASSERT_EQ(doc["blocks"].size(), 2u);
    // The first block has 12 of the 17 points and the two hexahedra; the second has the two
    // tetrahedra, which makes the 4 cells of the text form.
    EXPECT_EQ(doc["blocks"][0]["points"], 12);
    EXPECT_EQ(doc["blocks"][0]["cell_types"],
              nlohmann::json::parse(R"([{"type": "hexahedron", "count": 2, "converted": true}])"));
    EXPECT_EQ(doc["blocks"][1]["cells"], 2);
    // Minimum and maximum are lists with one entry per component, so the text's [0, 11] [0, 0] [0,
    // 1] becomes min 0, 0, 0 and max 11, 0, 1.
    EXPECT_EQ(doc["point_arrays"][1], nlohmann::json::parse(
                                          R"({"name": "velocity", "components": 3, "min": [0, 0, 0], "max": [11, 0, 1]})"));
    EXPECT_EQ(doc["cell_arrays"][0]["name"], "pressure");
    EXPECT_EQ(doc["time_steps"], nlohmann::json::parse(R"({"count": 3, "values": [0, 0.5, 1]})"));
    // The steps come from the parameter file and the time steps from the input. Here 0 .. 2 covers
    // the three time values.
    EXPECT_EQ(doc["steps"], nlohmann::json::parse(R"({"first": 0, "last": 2})"));
    EXPECT_EQ(doc["bounding_box"], nlohmann::json::parse(R"({"min": [0, 0, 0], "max": [4, 1, 1]})"));
    // Nothing converted, nothing written.
    EXPECT_TRUE(zt::file_tree(dir / "out").empty());
}

TEST(ToolInputInfo, CellTypesTheConversionRefusesAreMarked) {
    TempDir dir;
    vtkft::write_vtkhdf(dir / "quad9.vtkhdf", vtkft::one_cell(VTK_BIQUADRATIC_QUAD, 9));
    const std::string params = param_file(dir, "in_dir=" + dir.str() + "\nvtk_file=quad9.vtkhdf");
    // info_json also expects status 0, so a cell type that can not be converted is marked in the
    // description and does not make --info fail.
    const nlohmann::json doc = info_json(params);
    EXPECT_EQ(doc["format"], "vtkHDF");
    EXPECT_EQ(doc["blocks"][0]["cell_types"],
              nlohmann::json::parse(R"([{"type": "biquadratic quad", "count": 1, "converted": false}])"));
    // An input without time values counts as one step with an empty list, not as a null count. The
    // text form names that step 0.
    EXPECT_EQ(doc["time_steps"]["count"], 1);
    EXPECT_EQ(doc["time_steps"]["values"], nlohmann::json::array());
    const tt::ToolRun text = run_tool({"--info", params});
    EXPECT_TRUE(contains(text.out, "1 biquadratic quad (not converted)")) << text.out;
    EXPECT_TRUE(contains(text.out, "time steps     1 (no time values: step 0)\n")) << text.out;
}

TEST(ToolInputInfo, DescribesVtkLegacyFilesAndCollections) {
    TempDir dir;
    // Both descriptions use the same params.txt in dir. The first is already parsed when the
    // second call writes over the file.
    const nlohmann::json legacy = info_json(example_params(dir, "vtk"));
    EXPECT_EQ(legacy["format"], "VTK legacy");
    EXPECT_EQ(legacy["reader"], "vtkUnstructuredGridReader");
    // The count must be present and null. The steps below are still known, because they come from
    // the parameter file.
    EXPECT_EQ(legacy["time_steps"]["count"], nullptr);  // a file per step: the input does not say
    EXPECT_EQ(legacy["steps"], nlohmann::json::parse(R"({"first": 1, "last": 2})"));

    const nlohmann::json collection = info_json(example_params(dir, "vtk_xml"));
    EXPECT_EQ(collection["format"], "VTK collection (.pvd)");
    EXPECT_EQ(collection["reader"], "vtkXMLUnstructuredGridReader");
    ASSERT_EQ(collection["blocks"].size(), 2u);  // the parts of the first time step
    EXPECT_EQ(collection["blocks"][0]["name"], tt::example_dir("vtk_xml") + "/block_0_0.vtu");
    EXPECT_EQ(collection["points"], 36);
    // The time values cover the whole collection, although the blocks describe its first time
    // step.
    EXPECT_EQ(collection["time_steps"], nlohmann::json::parse(R"({"count": 3, "values": [0, 0.5, 1]})"));
    EXPECT_TRUE(zt::file_tree(dir / "out").empty());
}

// The families the converter reads itself are described from a conversion
// that reads their input and writes nothing: a block per pass.
TEST(ToolInputInfo, DescribesTheConvertersOwnFamilies) {
    TempDir dir;
    // The example is a cube of 3 x 3 x 3 hexahedra: 4 x 4 x 4 = 64 points, 27 cells and a box from
    // 0 to 3 on the three axes.
    const nlohmann::json ucd = info_json(example_params(dir, "ucd_ascii"));
    EXPECT_EQ(ucd["format"], "AVS UCD ascii");
    EXPECT_EQ(ucd["points"], 64);
    EXPECT_EQ(ucd["cells"], 27);
    EXPECT_EQ(ucd["blocks"][0]["cell_types"],
              nlohmann::json::parse(R"([{"type": "hexahedron", "count": 27, "converted": true}])"));
    // A scalar's range is still written as lists, here with one entry, so a reader of the JSON
    // handles scalars and vectors alike.
    EXPECT_EQ(ucd["point_arrays"][0], nlohmann::json::parse(
                                          R"({"name": "pressure", "components": 1, "min": [110], "max": [115.25]})"));
    EXPECT_EQ(ucd["cell_arrays"][0]["name"], "temperature");
    EXPECT_EQ(ucd["bounding_box"], nlohmann::json::parse(R"({"min": [0, 0, 0], "max": [3, 3, 3]})"));
    EXPECT_EQ(ucd["steps"], nlohmann::json::parse(R"({"first": 1, "last": 3})"));

    // A mixed mesh: a block per element type, as the passes convert them;
    // the per-type data sets the reader writes for itself are gone again.
    const nlohmann::json mixed = info_json(example_params(dir, "ucd_mixed"));
    // Four blocks hold five cells, so one of the passes has two elements. The order is checked
    // too: tetrahedra come first and hexahedra last.
    ASSERT_EQ(mixed["blocks"].size(), 4u);
    EXPECT_EQ(mixed["blocks"][0]["cell_types"][0]["type"], "tetrahedron");
    EXPECT_EQ(mixed["blocks"][3]["cell_types"][0]["type"], "hexahedron");
    EXPECT_EQ(mixed["cells"], 5);

    const nlohmann::json plot3d = info_json(example_params(dir, "plot3d"));
    EXPECT_EQ(plot3d["format"], "PLOT3D");
    ASSERT_EQ(plot3d["blocks"].size(), 2u);
    // The grid size is given in points along the three directions, so 4 x 3 x 2 stands for 24
    // points. The second grid has 27.
    EXPECT_EQ(plot3d["blocks"][0]["kind"], "structured grid 4 x 3 x 2");
    EXPECT_EQ(plot3d["blocks"][1]["points"], 27);

    // The example's params_binary.txt is copied into dir as params.txt, so the name differs from
    // the source but the settings are the same.
    const nlohmann::json stl = info_json(example_params(dir, "stl", "params_binary.txt"));
    EXPECT_EQ(stl["format"], "STL binary");
    EXPECT_EQ(stl["cells"], 12);
    // An input without point data gives an empty list, not null or a missing key.
    EXPECT_EQ(stl["point_arrays"], nlohmann::json::array());

    const nlohmann::json field = info_json(example_params(dir, "field_uniform", "param.txt"));
    EXPECT_EQ(field["format"], "AVS field");
    EXPECT_EQ(field["points"], 60);
    // One look at the end is enough, because the descriptions above share this output folder and
    // nothing in the test clears it.
    EXPECT_TRUE(zt::file_tree(dir / "out").empty());
}

TEST(ToolInputInfo, UnusableInputsFailWithTheReason) {
    TempDir dir;
    // No such file is written, so the run stops at the parameter file itself, before an input
    // could be looked for.
    const tt::ToolRun absent = run_tool({"--info", dir / "absent.txt"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(contains(absent.err, dir / "absent.txt" + " can not be used as a parameter file")) << absent.err;
    zt::write_file(dir / "notes.txt", "hello\n");
    // The first two messages are complete lines. For the UCD case the name of the missing file is
    // enough, so the wording around it may change.
    const struct {
        std::string lines, message;
    } cases[] = {
        {"vtk_file=missing.e", "zolk_filter --info: can not open " + (dir / "missing.e") + ".\n"},
        {"vtk_file=notes.txt", "zolk_filter --info: no VTK reader recognises " + (dir / "notes.txt") + "\n"},
        {"ucd_inp=missing.inp", "missing.inp"},
    };
    for (const auto& c : cases) {
        const tt::ToolRun r = run_tool({"--info", param_file(dir, "in_dir=" + dir.str() + "\n" + c.lines)});
        EXPECT_EQ(r.status, 1) << c.lines;
        // Standard output must stay empty on failure, so a caller that reads the description gets
        // nothing rather than half of one.
        EXPECT_EQ(r.out, "") << c.lines;
        EXPECT_TRUE(contains(r.err, c.message)) << c.lines << "\n" << r.err;
    }
}

// A file that crashes VTK's reader: the executable's --info makes the
// description in a worker of its reading server, whose crash it names as a
// conversion does.
TEST(ToolInputInfo, AFileThatCrashesTheReaderIsNamed) {
    TempDir dir;
    // The face line announces 255 vertex indices but gives 3, and the file ends there, so the
    // reader is led past the end of its data.
    const std::string face =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n255 0 1 2\n";
    zt::write_file(dir / "face.ply", face);
    param_file(dir, "in_dir=" + dir.str() + "\nvtk_file=face.ply");
    // This runs the converter as a process of its own, so that a signal can be told from an exit
    // status: signal 0 with status 1 means that the tool outlived the reader's failure and ended
    // by itself.
    const zt::ProcessResult r = zt::run_converter(dir.str(), {"--info", "params.txt"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    // Two outcomes are accepted, because the damaged face may crash the reader or make it report
    // errors. Both messages must name the file.
    EXPECT_TRUE(contains(r.stderr_text, "zolk_filter --info: the VTK library failed on " + (dir / "face.ply") + " (") ||
                contains(r.stderr_text, dir / "face.ply" + " with vtkPLYReader: VTK reported the errors above"))
        << r.stderr_text;
    EXPECT_FALSE(zt::exists(dir / "log.0000")) << "--info writes no log";
}

// The executable's --info describes the input in a worker of its reading
// server, which hands the description over: the same document as the
// description made in the test's own process, and the same with
// vtk_isolation=0.
TEST(ToolInputInfo, TheDescriptionComesBackFromTheReadingWorker) {
    TempDir dir;
    ASSERT_TRUE(vtkft::write_exodus(dir / "blocks.exo"));
    const std::string in_process = run_tool({"--info", "--json", param_file(dir, "in_dir=" + dir.str() +
                                                                                 "\nvtk_file=blocks.exo\nend_step=2")})
                                       .out;
    // With an empty text the comparisons below would have no document to compare with, and parse
    // would throw.
    ASSERT_FALSE(in_process.empty());
    for (const char* isolation : {"", "\nvtk_isolation=0"}) {
        // Rewrites params.txt under the same name. The document holds the parameter file's path,
        // so a different name would make the two descriptions differ.
        param_file(dir, "in_dir=" + dir.str() + "\nvtk_file=blocks.exo\nend_step=2" + isolation);
        // The command changes into dir, so a log written to the working directory would land where
        // the last loop looks. The parameter file is still given by its full path, to match the
        // in-process description.
        const std::string command = "cd " + dir.str() + " && " + ZOLK_FILTER_EXE + " --info --json " +
                                    (dir / "params.txt") + " > info.json 2> info.err";
        EXPECT_EQ(std::system(command.c_str()), 0) << isolation << zt::read_file(dir / "info.err");
        EXPECT_EQ(zt::read_file(dir / "info.err"), "") << isolation;
        // The parsed documents are compared, so layout and key order in the text do not matter.
        nlohmann::json got = nlohmann::json::parse(zt::read_file(dir / "info.json"));
        nlohmann::json want = nlohmann::json::parse(in_process);
        EXPECT_EQ(got, want) << isolation;
    }
    for (const auto& [name, bytes] : zt::file_tree(dir.str()))
        EXPECT_FALSE(name.find("zolk_filter.") != std::string::npos) << name << ": --info writes no log";
}

}  // namespace
