// The data sets of VTK's other readers converted end to end: each small
// data set (written by VTK's own writers, the HDF5 and CGNS libraries or by
// hand) converts into the same output tree, byte for byte, as the same data
// set written as legacy VTK files, one per step, by VTK's legacy writer --
// the reader's blocks joined here by VTK's append filter.  Then the
// failures (no reader, nothing read, a step beyond the time steps, a cell
// type not converted, an unknown array, files that crash the readers: in
// the built executable, whose crash isolation names the file), the choice
// and order of the arrays, the log of the time steps, and the public sample
// files converted and checked against their facts.
#include <vtkAppendFilter.h>
#include <vtkCellTypes.h>
#include <vtkCompositeDataIterator.h>
#include <vtkCompositeDataSet.h>
#include <vtkDataObjectTreeIterator.h>
#include <vtkDataSetWriter.h>
#include <vtkDoubleArray.h>

#include <cmath>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>

#include "core/element_types.h"
#include "core/filter_param.h"
#include "filter_io_vtk/vtk_formats.h"
#include "test_process.h"
#include "test_support.h"
#include "tools/svi_file.h"
#include "vtk_formats_fixtures.h"

namespace {

using zt::TempDir;
using namespace vtkft;
namespace fs = std::filesystem;

// ---- the legacy twin: the reader's blocks joined by VTK's append filter ----

// The arrays of the blocks as the conversion gives them: every array of any
// block in every block (zeros where a block lacks it), in the order they
// first appear, and no attributes (the legacy writer would write those
// first).
void complete_arrays(std::vector<vtkSmartPointer<vtkDataSet>>& blocks) {
    for (bool cells : {false, true}) {
        auto data_of = [cells](vtkDataSet* d) {
            return cells ? static_cast<vtkFieldData*>(d->GetCellData()) : d->GetPointData();
        };
        std::vector<std::pair<std::string, vtkDataArray*>> seen;  // name, a block's array
        for (const auto& b : blocks)
            for (int a = 0; a < data_of(b)->GetNumberOfArrays(); ++a) {
                vtkDataArray* array = data_of(b)->GetArray(a);
                if (std::none_of(seen.begin(), seen.end(), [&](const auto& s) { return s.first == array->GetName(); }))
                    seen.emplace_back(array->GetName(), array);
            }
        for (const auto& b : blocks) {
            std::vector<vtkSmartPointer<vtkDataArray>> arrays;
            const vtkIdType tuples = cells ? b->GetNumberOfCells() : b->GetNumberOfPoints();
            for (const auto& [name, like] : seen) {
                vtkSmartPointer<vtkDataArray> array = data_of(b)->GetArray(name.c_str());
                if (!array) {
                    array.TakeReference(like->NewInstance());
                    array->SetName(name.c_str());
                    array->SetNumberOfComponents(like->GetNumberOfComponents());
                    array->SetNumberOfTuples(tuples);
                    array->Fill(0);
                }
                arrays.push_back(array);
            }
            data_of(b)->Initialize();
            for (const auto& a : arrays) data_of(b)->AddArray(a);
        }
    }
}

// Step `step` of the file: the reader's own output, its non-empty blocks
// appended (points not merged), or the one block as it is.
vtkSmartPointer<vtkDataSet> appended_step(const std::string& path, int step) {
    const std::optional<VtkFormatFile> file = vtk_format_detect(path);
    std::unique_ptr<VtkFormatDataSet> data;
    if (!file || VtkFormatDataSet::open(*file, data) != RC_OK) return nullptr;
    vtkSmartPointer<vtkDataObject> output;
    if (data->read_output(step, output) != RC_OK) return nullptr;
    std::vector<vtkSmartPointer<vtkDataSet>> blocks;
    auto add = [&blocks](vtkDataSet* d) {
        if (!d || d->GetNumberOfPoints() == 0) return;
        vtkSmartPointer<vtkDataSet> copy;
        copy.TakeReference(d->NewInstance());
        copy->DeepCopy(d);
        blocks.push_back(copy);
    };
    if (auto* composite = vtkCompositeDataSet::SafeDownCast(output)) {
        vtkSmartPointer<vtkCompositeDataIterator> it;
        it.TakeReference(composite->NewIterator());
        it->SkipEmptyNodesOn();
        if (auto* tree = vtkDataObjectTreeIterator::SafeDownCast(it)) tree->VisitOnlyLeavesOn();
        for (it->InitTraversal(); !it->IsDoneWithTraversal(); it->GoToNextItem())
            add(vtkDataSet::SafeDownCast(it->GetCurrentDataObject()));
    } else {
        add(vtkDataSet::SafeDownCast(output));
    }
    if (blocks.empty()) return nullptr;
    complete_arrays(blocks);
    if (blocks.size() == 1) return blocks.front();
    vtkNew<vtkAppendFilter> append;
    append->MergePointsOff();
    for (const auto& b : blocks) append->AddInputData(b);
    append->Update();
    vtkSmartPointer<vtkDataSet> joined = append->GetOutput();
    // The filter keeps the arrays but lists them in an order of its own.
    std::vector<vtkSmartPointer<vtkDataSet>> one = {joined};
    std::vector<vtkSmartPointer<vtkDataSet>> order = {blocks.front()};
    for (bool cells : {false, true}) {
        vtkFieldData* from = cells ? static_cast<vtkFieldData*>(blocks.front()->GetCellData())
                                   : blocks.front()->GetPointData();
        vtkFieldData* to = cells ? static_cast<vtkFieldData*>(joined->GetCellData()) : joined->GetPointData();
        std::vector<vtkSmartPointer<vtkDataArray>> arrays;
        for (int a = 0; a < from->GetNumberOfArrays(); ++a) arrays.emplace_back(to->GetArray(from->GetArrayName(a)));
        to->Initialize();
        for (const auto& a : arrays) to->AddArray(a);
    }
    return joined;
}

// Writes steps 0 .. steps - 1 of the file as legacy binary files
// <dir>/twin_<step %06d>.vtk.
void write_twins(const TempDir& dir, const std::string& path, int steps) {
    for (int step = 0; step < steps; ++step) {
        vtkSmartPointer<vtkDataSet> data = appended_step(path, step);
        ASSERT_TRUE(data) << path << " step " << step;
        vtkNew<vtkDataSetWriter> writer;
        writer->SetInputData(data);
        writer->SetFileName((dir / strprintf("twin_%06d.vtk", step)).c_str());
        writer->SetFileTypeToBinary();
        ASSERT_EQ(writer->Write(), 1) << path;
    }
}

// ---- converting and comparing ----

// Converts in-process into <dir>/out_<name> (emptied first): depth 1,
// layout 0, the steps first .. last.
zt::RunResult convert(const TempDir& dir, const std::string& name, const std::string& input_lines, int first,
                      int last, const std::string& extra = "") {
    const std::string out = dir / ("out_" + name);
    fs::remove_all(out);
    fs::create_directories(out);
    testing::internal::CaptureStdout();  // the driver lists the codes a mixed mesh passes over
    const zt::RunResult r = zt::run_params(
        dir, "in_dir=" + dir.str() + "\nout_dir=" + out + "\nout_prefix=case\n" + input_lines + "\nstart_step=" +
                 std::to_string(first) + "\nend_step=" + std::to_string(last) + "\nn_layer=1\nfile_type=0\n" + extra);
    testing::internal::GetCapturedStdout();
    return r;
}

// The same conversion by the built executable into <dir>/out_<name>, its
// log and error files <dir>/log.0000 and <dir>/err.0000 (removed first):
// every read in a worker of its reading server (unless the lines say
// vtk_isolation=0), several in flight.
zt::RunResult convert_by_executable(const TempDir& dir, const std::string& name, const std::string& input_lines,
                                    int first, int last, const std::string& extra = "",
                                    const std::vector<std::string>& env = {}) {
    const std::string out = dir / ("out_" + name);
    fs::remove_all(out);
    fs::create_directories(out);
    return zt::run_params_by_executable(dir.str(),
                                        "in_dir=" + dir.str() + "\nout_dir=" + out + "\nout_prefix=case\n" +
                                            input_lines + "\nstart_step=" + std::to_string(first) + "\nend_step=" +
                                            std::to_string(last) + "\nn_layer=1\nfile_type=0\n" + extra,
                                        env);
}

std::map<std::string, std::string> out_tree(const TempDir& dir, const std::string& name) {
    return zt::file_tree(dir / ("out_" + name));
}

void expect_same_tree(const TempDir& dir, const std::string& a, const std::string& b, const std::string& what) {
    zt::expect_same_trees(dir / ("out_" + a), dir / ("out_" + b), what);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A small data set of a format: its file (relative to the test's folder),
// written by `write`, and its number of time steps.
struct FormatCase {
    const char* name;
    std::function<std::string(const TempDir&)> write;  // the file to name with vtk_file; "" when it can not be made
    int steps;
};

std::vector<FormatCase> format_cases() {
    return {
        {"Exodus II, two blocks over three steps",
         [](const TempDir& d) { return write_exodus(d / "blocks.exo") ? std::string("blocks.exo") : std::string(); },
         3},
        {"EnSight Gold ascii",
         [](const TempDir& d) {
             write_ensight_ascii(d);
             return std::string("flow.case");
         },
         2},
        {"EnSight Gold binary",
         [](const TempDir& d) {
             write_ensight_binary(d);
             return std::string("hex.0.case");
         },
         1},
        {"vtkHDF",
         [](const TempDir& d) {
             write_vtkhdf(d / "grid.vtkhdf", two_hexahedra());
             return std::string("grid.vtkhdf");
         },
         1},
        {"OpenFOAM case",
         [](const TempDir& d) {
             const std::string command = python3() + " " + ZOLK_EXAMPLES_DIR + "/openfoam/make_case.py " + (d / "foam");
             return std::system(command.c_str()) == 0 ? std::string("foam/case.foam") : std::string();
         },
         2},
        {"CGNS, one unstructured zone",
         [](const TempDir& d) {
             return write_cgns(d / "u.cgns", CG_FILE_HDF5, false) ? std::string("u.cgns") : std::string();
         },
         1},
        {"CGNS, one structured zone",
         [](const TempDir& d) {
             return write_cgns(d / "s1.cgns", CG_FILE_ADF, true, 1) ? std::string("s1.cgns") : std::string();
         },
         1},
        {"CGNS, three structured zones, the last without the solution",
         [](const TempDir& d) {
             return write_cgns(d / "s3.cgns", CG_FILE_HDF5, true, 3, 2) ? std::string("s3.cgns") : std::string();
         },
         1},
        {"Tecplot ascii, two zones",
         [](const TempDir& d) {
             zt::write_file(d / "zones.dat", tecplot_two_zones());
             return std::string("zones.dat");
         },
         1},
        {"PLY, triangles and a quadrilateral",
         [](const TempDir& d) {
             zt::write_file(d / "mesh.ply", kPly);
             return std::string("mesh.ply");
         },
         1},
    };
}

// ---------------------------------------------------------------------------
// Each format against its legacy twin
// ---------------------------------------------------------------------------

// Converted by the executable, every step read in a worker of the reading
// server and handed over (three reads in flight), and in the test's own
// process on reading threads: both the tree of the legacy twin.
TEST(VtkFormatsConvert, EachFormatConvertsAsItsBlocksJoinedIntoLegacyFiles) {
    for (const FormatCase& c : format_cases()) {
        TempDir dir;
        const std::string file = c.write(dir);
        ASSERT_FALSE(file.empty()) << c.name << ": the data set could not be written";
        const zt::RunResult format =
            convert_by_executable(dir, "read", "vtk_file=" + file, 0, c.steps - 1, "vtk_reads=3\n");
        ASSERT_EQ(format.status, 0) << c.name << "\n" << format.err;
        const zt::RunResult in_process = convert(dir, "threads", "vtk_file=" + file, 0, c.steps - 1);
        ASSERT_EQ(in_process.status, 0) << c.name << "\n" << in_process.err;
        write_twins(dir, dir / file, c.steps);
        const zt::RunResult legacy = convert(dir, "legacy", "vtk_in_prefix=twin_\nvtk_in_suffix=vtk", 0, c.steps - 1);
        ASSERT_EQ(legacy.status, 0) << c.name << "\n" << legacy.err;
        expect_same_tree(dir, "read", "legacy", c.name);
        expect_same_tree(dir, "threads", "legacy", std::string(c.name) + ", in-process");
    }
}

// The log names the reader and its time steps, and every step's time.
TEST(VtkFormatsConvert, TheLogGivesTheTimeOfEveryStep) {
    TempDir dir;
    ASSERT_TRUE(write_exodus(dir / "blocks.exo"));
    const zt::RunResult r = convert(dir, "x", "vtk_file=blocks.exo", 0, 2);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = dir / "blocks.exo";
    EXPECT_TRUE(contains(r.log, "|||| Exodus II file " + path + " read by vtkExodusIIReader: 3 time steps, times 0 0.5 1\n"))
        << r.log;
    for (const char* time : {"0", "0.5", "1"})
        EXPECT_TRUE(contains(r.log, "|||| read vtk file " + path + " (time " + time + ") : 17 points, 4 cells\n"))
            << time << "\n" << r.log;
    // A file without time steps has the one step 0, named without a time.
    write_vtkhdf(dir / "grid.vtkhdf", two_hexahedra());
    const zt::RunResult one = convert(dir, "h", "vtk_file=grid.vtkhdf", 0, 0);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(contains(one.log, "no time steps, one step 0")) << one.log;
    EXPECT_TRUE(contains(one.log, "|||| read vtk file " + (dir / "grid.vtkhdf") + " : 12 points, 2 cells\n")) << one.log;
}

// Without reading ahead, every step is read when it is converted: the same
// output, the same messages.  The time steps of one file are read several
// at once, in reading workers or on reading threads, and what each read
// says (an array filled with zeros, a later step's damage) comes out at its
// step's turn: the files of one step after the other.
TEST(VtkFormatsConvert, ReadingAheadChangesNothing) {
    TempDir dir;
    ASSERT_TRUE(write_exodus(dir / "blocks.exo"));
    const zt::RunResult ahead = convert(dir, "ahead", "vtk_file=blocks.exo", 0, 2);
    fs::remove(dir / "zolk.log.0000");
    const zt::RunResult alone = convert(dir, "alone", "vtk_file=blocks.exo", 0, 2, "vtk_read_ahead=0\n");
    ASSERT_EQ(ahead.status, 0) << ahead.err;
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_TRUE(out_tree(dir, "ahead") == out_tree(dir, "alone"));
    EXPECT_EQ(ahead.err, alone.err);
    // The logs differ in the settings they list and nothing else.
    auto without_settings = [&dir](std::string log) {
        for (const std::string& name : {std::string("param->vtk_read_ahead   : "), dir / "out_"})
            for (size_t at; (at = log.find(name)) != std::string::npos;) log.erase(at, log.find('\n', at) - at);
        return log;
    };
    EXPECT_EQ(without_settings(ahead.log), without_settings(alone.log));

    // By the executable: a CGNS file whose zones lack an array (a read that
    // logs), and an OpenFOAM case whose second time holds a mesh with a bad
    // face (a later step that fails).
    ASSERT_TRUE(write_cgns(dir / "s3.cgns", CG_FILE_HDF5, true, 3, 1));
    const std::string command = python3() + " " + ZOLK_EXAMPLES_DIR + "/openfoam/make_case.py " + (dir / "foam");
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 could not run the OpenFOAM case writer";
    fs::create_directories(dir / "bad/0.5/polyMesh");
    fs::copy(dir / "foam", dir / "bad", fs::copy_options::recursive | fs::copy_options::skip_existing);
    for (const char* part : {"points", "faces", "owner", "neighbour", "boundary"})
        fs::copy_file(dir / ("foam/constant/polyMesh/" + std::string(part)), dir / ("bad/0.5/polyMesh/" + std::string(part)),
                      fs::copy_options::overwrite_existing);
    std::string faces = zt::read_file(dir / "bad/0.5/polyMesh/faces");
    const size_t first_face = faces.find("4(");
    ASSERT_NE(first_face, std::string::npos);
    faces.replace(first_face, 2, "4(170000000 ");
    zt::write_file(dir / "bad/0.5/polyMesh/faces", faces);
    // VTK names its objects by their addresses, which differ from run to run.
    auto without_addresses = [](const std::string& err) {
        return std::regex_replace(err, std::regex("0x[0-9a-f]+"), "0x");
    };
    auto without_keys = [](const std::string& log) {
        return std::regex_replace(log, std::regex(" param->vtk_(read_ahead|isolation|reads) *: [0-9]+\n"), "");
    };
    struct Case {
        const char* name;
        std::string lines;
        int last, status;
        std::string message;  // in the log or the error file
    } cases[] = {
        {"Exodus II", "vtk_file=blocks.exo", 2, 0, "(time 1) : 17 points, 4 cells\n"},
        {"CGNS, an array missing from zones", "vtk_file=s3.cgns", 0, 0,
         "|||| point array Pressure missing from zone2, zone3: zeros there\n"},
        {"OpenFOAM, a bad face at the second time", "vtk_file=bad/case.foam", 1, 1,
         "can not read step 1 of the OpenFOAM file " + (dir / "bad/case.foam") + " with vtkOpenFOAMReader"},
    };
    for (const Case& c : cases) {
        const zt::RunResult one =
            convert_by_executable(dir, "exe", c.lines, 0, c.last, "vtk_read_ahead=0\n", {"OMP_NUM_THREADS=1"});
        const auto one_tree = out_tree(dir, "exe");
        EXPECT_EQ(one.status, c.status) << c.name << "\n" << one.err;
        EXPECT_TRUE(contains(one.log + one.err, c.message)) << c.name << "\n" << one.log << one.err;
        EXPECT_EQ(std::any_of(one_tree.begin(), one_tree.end(), [](const auto& f) { return f.first.ends_with(".svi"); }),
                  c.status == 0)
            << c.name;
        for (const char* isolation : {"", "vtk_isolation=0\n"})
            for (const int threads : {1, 4})
                for (const int reads : {1, 3}) {
                    const std::string what = std::string(c.name) + (*isolation ? ", in-process" : ", isolated") +
                                             ", " + std::to_string(threads) + " threads, " + std::to_string(reads) +
                                             " reads in flight";
                    const zt::RunResult r =
                        convert_by_executable(dir, "exe", c.lines, 0, c.last,
                                              isolation + std::string("vtk_reads=") + std::to_string(reads) + "\n",
                                              {"OMP_NUM_THREADS=" + std::to_string(threads)});
                    EXPECT_EQ(r.status, one.status) << what << "\n" << r.err;
                    EXPECT_EQ(without_addresses(r.err), without_addresses(one.err)) << what;
                    EXPECT_EQ(without_keys(r.log), without_keys(one.log)) << what;
                    EXPECT_TRUE(out_tree(dir, "exe") == one_tree) << what << ": the output trees differ";
                }
    }
}

// A block without an array gets zeros there, and the log says so; the
// OpenFOAM reader's split of polyhedra is counted in the log.
TEST(VtkFormatsConvert, TheLogNamesFilledArraysAndSplitPolyhedra) {
    TempDir dir;
    ASSERT_TRUE(write_cgns(dir / "s3.cgns", CG_FILE_HDF5, true, 3, 1));
    const zt::RunResult r = convert(dir, "cgns", "vtk_file=s3.cgns", 0, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.log, "|||| point array Pressure missing from zone2, zone3: zeros there\n")) << r.log;

    const std::string command =
        python3() + " " + ZOLK_EXAMPLES_DIR + "/openfoam/make_case.py " + (dir / "foam") + " --polyhedra 3";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3 could not run the OpenFOAM case writer";
    const zt::RunResult foam = convert(dir, "foam", "vtk_file=foam/case.foam", 0, 1);
    ASSERT_EQ(foam.status, 0) << foam.err;
    EXPECT_TRUE(contains(foam.log, "vtkOpenFOAMReader split 3 polyhedra of " + (dir / "foam/case.foam") +
                                       " into pyramids and tetrahedra (DecomposePolyhedra)\n"))
        << foam.log;
    // Split into tetrahedra and pyramids beside the hexahedra: one pass each.
    const auto tree = out_tree(dir, "foam");
    for (const char* summary : {"04-case.svi", "05-case.svi", "07-case.svi"})
        EXPECT_EQ(tree.count(summary), 1u) << summary;
}

// ---------------------------------------------------------------------------
// The arrays converted: vtk_arrays
// ---------------------------------------------------------------------------

// zolk_filter --check on a summary: its status.
int zolk_main_check(const std::string& svi) {
    std::string program = "zolk_filter", command = "--check", path = svi;
    std::vector<char*> argv = {program.data(), command.data(), path.data(), nullptr};
    return zolk_main(3, argv.data());
}

// The first step's range of every kind in a summary.
std::vector<std::pair<float, float>> first_ranges(const std::string& svi) {
    tools::SviSummary s;
    std::string error;
    EXPECT_TRUE(tools::read_svi(svi, s, error)) << error;
    std::vector<std::pair<float, float>> out;
    for (int k = 0; k < s.kinds; ++k) out.emplace_back(s.range_min(0, k), s.range_max(0, k));
    return out;
}

TEST(VtkFormatsConvert, VtkArraysConvertsTheNamedArraysInTheirOrder) {
    TempDir dir;
    ASSERT_TRUE(write_exodus(dir / "blocks.exo"));
    // Temperature (point) = 100 b + node: 0 .. 104; pressure (cell) = 10 b
    // + element: 0 .. 11; at time 0.
    const zt::RunResult all = convert(dir, "all", "vtk_file=blocks.exo", 0, 0);
    ASSERT_EQ(all.status, 0) << all.err;
    using Ranges = std::vector<std::pair<float, float>>;
    // Every array, point arrays first: temperature, velocity, pressure,
    // ObjectId.
    EXPECT_EQ(first_ranges(dir / "out_all/07-case.svi"),
              (Ranges{{0, 104}, {0, 11}, {0, 0}, {0, 1}, {0, 11}, {1, 2}}));
    const zt::RunResult chosen = convert(dir, "chosen", "vtk_file=blocks.exo\nvtk_arrays=pressure,temperature", 0, 0);
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_TRUE(contains(chosen.log, "param->vtk_arrays      : pressure,temperature\n")) << chosen.log;
    EXPECT_EQ(first_ranges(dir / "out_chosen/07-case.svi"), (Ranges{{0, 11}, {0, 104}}));
    EXPECT_EQ(first_ranges(dir / "out_chosen/04-case.svi"), (Ranges{{0, 11}, {0, 104}}));
    // The values follow, kind after kind (layout 0): sub-volume 1 holds the
    // two hexahedra, corner after corner.  The mean pressure of the cells
    // around a corner is 0 at x = 0, 0.5 at x = 1 (both hexahedra), 1 at
    // x = 2; the temperature of point (i, j, k) is i + 3 (j + 2 k).
    const std::vector<float> values = zt::floats_of(zt::read_file(dir / "out_chosen/07-case_00000_0000001_0000008_value.dat"));
    EXPECT_EQ(values, (std::vector<float>{0, 0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0.5, 1, 1, 0.5, 0.5, 1, 1, 0.5,
                                          0, 1, 4, 3, 6, 7, 10, 9, 1, 2, 5, 4, 7, 8, 11, 10}));
    // The same list picks the same kinds from a legacy file of the same
    // data set: the same output tree.
    write_twins(dir, dir / "blocks.exo", 1);
    const zt::RunResult legacy =
        convert(dir, "legacy", "vtk_in_prefix=twin_\nvtk_in_suffix=vtk\nvtk_arrays=pressure,temperature", 0, 0);
    ASSERT_EQ(legacy.status, 0) << legacy.err;
    expect_same_tree(dir, "chosen", "legacy", "vtk_arrays on Exodus II and legacy files");

    // A structured data set too: its cell array first, then its point
    // array.  --check holds the value files to the summary's ranges, kind
    // by kind.
    zt::write_file(dir / "grid.vtk", "# vtk DataFile Version 3.0\ngrid\nASCII\nDATASET STRUCTURED_POINTS\n"
                                     "DIMENSIONS 3 2 2\nORIGIN 0 0 0\nSPACING 1 1 1\nPOINT_DATA 12\n"
                                     "SCALARS p float 1\nLOOKUP_TABLE default\n0 1 2 3 4 5 6 7 8 9 10 11\n"
                                     "CELL_DATA 2\nSCALARS c float 1\nLOOKUP_TABLE default\n100 200\n");
    const zt::RunResult grid = convert(dir, "grid", "vtk_file=grid.vtk\nvtk_arrays=c,p", 0, 0);
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_EQ(first_ranges(dir / "out_grid/case.svi"), (Ranges{{100, 200}, {0, 11}}));
    for (const char* svi : {"out_grid/case.svi", "out_chosen/07-case.svi", "out_chosen/04-case.svi"}) {
        testing::internal::CaptureStdout();
        const int checked = zolk_main_check(dir / svi);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(checked, 0) << svi << "\n" << out;
    }

    // A name in the list is read as a parameter value: one that holds
    // another key's name ("deformation" holds "format") stays the list's.
    TempDir params_dir;
    const zt::MessageFiles params_messages(params_dir.str());
    zt::write_file(params_dir / "p.txt", "vtk_arrays=deformation,velocity\nformat=%04d\n");
    FilterParam p;
    ASSERT_TRUE(read_filter_param((params_dir / "p.txt").c_str(), p));
    EXPECT_EQ(p.vtk_arrays, "deformation,velocity");
    EXPECT_EQ(p.format, "%04d");
}

// ---------------------------------------------------------------------------
// Failures: status 1, a clear message, nothing written
// ---------------------------------------------------------------------------

TEST(VtkFormatsConvert, FailuresNameTheirReasonAndWriteNothing) {
    TempDir dir;
    ASSERT_TRUE(write_exodus(dir / "blocks.exo"));
    zt::write_file(dir / "notes.txt", "hello\nworld\n");
    zt::write_file(dir / "empty.ply", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
                                      "property float z\nelement face 0\nproperty list uchar int vertex_indices\n"
                                      "end_header\n");
    write_vtkhdf(dir / "quad9.vtkhdf", one_cell(VTK_BIQUADRATIC_QUAD, 9));
    write_vtkhdf(dir / "hex27.vtkhdf", one_cell(VTK_TRIQUADRATIC_HEXAHEDRON, 27));
    write_vtkhdf(dir / "grid.vtkhdf", two_hexahedra());
    fs::copy_file(dir / "blocks.exo", dir / "step_000000.exo");
    struct Case {
        const char* name;
        std::string lines;
        int last;
        std::string message;
    };
    const Case cases[] = {
        {"no reader", "vtk_file=notes.txt", 0, "no VTK reader recognises " + (dir / "notes.txt") + "\n"},
        {"nothing read", "vtk_file=empty.ply", 0, "The VTK reader read no points from " + (dir / "empty.ply")},
        {"beyond the time steps", "vtk_file=blocks.exo", 3,
         "The Exodus II file " + (dir / "blocks.exo") +
             " has 3 time steps (steps 0 to 2), but the steps 0 to 3 are to be converted.\n"},
        {"beyond the one step", "vtk_file=grid.vtkhdf", 1,
         "The vtkHDF file " + (dir / "grid.vtkhdf") + " has 1 time steps (steps 0 to 0), but the steps 0 to 1"},
        {"QUAD9", "vtk_file=quad9.vtkhdf", 0, "can not convert VTK cell type 28 to UCD element type"},
        {"HEX27", "vtk_file=hex27.vtkhdf", 0, "can not convert VTK cell type 29 to UCD element type"},
        {"unknown array", "vtk_file=blocks.exo\nvtk_arrays=pressure,stress", 0,
         "vtk_arrays names the array stress, which " + (dir / "blocks.exo") +
             " does not have; its point arrays: temperature, velocity; its cell arrays: pressure, ObjectId.\n"},
        {"unknown array of a legacy file", "vtk_in_prefix=twin_\nvtk_in_suffix=vtk\nvtk_arrays=stress", 0,
         "vtk_arrays names the array stress, which " + (dir / "twin_000000.vtk") + " does not have"},
        {"an empty name", "vtk_file=blocks.exo\nvtk_arrays=pressure,,temperature", 0,
         "vtk_arrays (pressure,,temperature) has an empty array name"},
        {"per-step files of a format that holds its steps", "vtk_in_prefix=step_\nvtk_in_suffix=exo", 0,
         "The Exodus II file " + (dir / "step_000000.exo") +
             " can only be named by vtk_file: per-step files are legacy or XML VTK files.\n"},
    };
    write_twins(dir, dir / "blocks.exo", 1);
    for (const Case& c : cases) {
        const zt::RunResult r = convert(dir, "failed", c.lines, 0, c.last);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << "\n" << r.err;
        EXPECT_TRUE(out_tree(dir, "failed").empty()) << c.name << ": something was written";
        fs::remove(dir / "zolk.err.0000");
        fs::remove(dir / "zolk.log.0000");
    }
}

// Files on which VTK 9.1's readers crash (or throw) instead of reporting
// them, converted by the built executable: its crash isolation ends each in
// status 1 with the file named, and no summary.  Under the address
// sanitizer the child ends by the sanitizer's report instead of the
// signal, which the isolation names alike.
TEST(VtkFormatsConvert, FilesThatCrashTheReadersFailTheConversionCleanly) {
    TempDir dir;
    std::string ply_binary = "ply\nformat binary_little_endian 1.0\nelement vertex 50\nproperty float x\n"
                             "property float y\nproperty float z\nelement face 10\n"
                             "property list uchar int vertex_indices\nend_header\n";
    ply_binary += std::string(300, '\x01');  // 25 of the 50 vertices, then the end
    struct Case {
        std::string file, bytes;
        bool crash;  // false: the reader's exception is reported as such
    };
    std::vector<Case> cases = {
        // A node count no file backs: the reader asks for 24 GiB, and its
        // std::bad_alloc is the read's failure.
        {"nodes.cas", "(0 \"hostile\")\n(2 2)\n(10 (0 1 7fffffff 0 2))\n(10 (1 1 3 1 2)(\n0 0\n1 0\n0 1\n))\n", false},
        // A truncated binary PLY: the reader frees a pointer it never had.
        {"truncated.ply", ply_binary, true},
        // A face of 255 corners among 3 vertices: a read out of bounds.
        {"face.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n255 0 1 2\n",
         true},
    };
    if (!zt::samples_dir().empty()) {
        // The public d3plot with a node count (control word 16) no file
        // backs: the reader reads past its buffers.
        std::string d3plot = zt::read_file(zt::samples_dir() + "/lsdyna/tensile_shell/d3plot");
        const int32_t nodes = 0x3fffffff;
        std::memcpy(d3plot.data() + 16 * 4, &nodes, 4);
        fs::create_directories(dir / "dyna");
        cases.push_back({"dyna/d3plot", d3plot, true});
    }
    int crashes = 0;
    // One read at a time on one thread, and with reads in flight while four
    // threads run.
    const std::pair<std::string, std::vector<std::string>> settings[] = {
        {"vtk_reads=1\n", {"OMP_NUM_THREADS=1"}}, {"vtk_reads=3\n", {"OMP_NUM_THREADS=4"}}};
    for (const auto& [lines, env] : settings) {
        for (const Case& c : cases) {
            fs::remove_all(dir / "out");
            fs::create_directories(dir / "out");
            fs::remove(dir / "err.0000");
            zt::write_file(dir / c.file, c.bytes);
            zt::write_file(dir / "params.txt", "in_dir=" + dir.str() + "\nout_dir=out\nout_prefix=case\nvtk_file=" + c.file +
                                                   "\nn_layer=1\n" + lines);
            const zt::ProcessResult r = zt::run_converter(dir.str(), {"params.txt"}, env);
            EXPECT_EQ(r.signal, 0) << c.file;
            EXPECT_EQ(r.status, 1) << c.file;
            const std::string err = zt::read_file(dir / "err.0000");
            const std::string path = dir / c.file;
            const bool named_crash = contains(err, "the VTK library failed on " + path + " (") &&
                                     contains(err, "): the file is malformed\n");
            crashes += named_crash ? 1 : 0;
            // Whether the reader crashes on a file or notices the damage depends
            // on the heap around it: either way the file is named.
            const bool reported = contains(err, path + " with vtk") && contains(err, "VTK reported the errors above");
            if (c.crash)
                EXPECT_TRUE(named_crash || reported) << c.file << "\n" << err;
            else
                EXPECT_TRUE(named_crash || contains(err, "vtkFLUENTReader ran out of memory on the Fluent file " + path))
                    << c.file << "\n" << err;
            for (const auto& [name, bytes] : zt::file_tree(dir / "out"))
                EXPECT_FALSE(name.ends_with(".svi")) << c.file << ": " << name;
            EXPECT_TRUE(contains(r.stderr_text, "the conversion failed")) << c.file;
        }
    }
    EXPECT_GT(crashes, 0) << "no file crashed the reader: the crash isolation was not shown";
}

// ---------------------------------------------------------------------------
// The public samples, converted and checked against their facts
// ---------------------------------------------------------------------------

bool near_float(double got, double fact) {
    const float f = static_cast<float>(fact);
    return static_cast<float>(got) == f || std::fabs(got - f) <= 1e-6 * std::max(1.0, std::fabs(fact));
}

// The VTK cell type of a class name of the facts ("vtkHexahedron").
int cell_type_of(const std::string& class_name) { return vtkCellTypes::GetTypeIdFromClassName(class_name.c_str()); }

// Each public sample of these formats is converted by the executable (all
// its time steps, the arrays every block has, by name): a file VTK cannot
// read, or with cells the conversion does not convert, fails with the
// reason; every other gives one summary per element type with the counts,
// box and first-step ranges of its facts.
TEST(VtkFormatsConvert, PublicSamplesConvertAsTheirFactsSay) {
    nlohmann::json facts;
    if (const std::string absent = sample_facts(facts); !absent.empty()) GTEST_SKIP() << absent;
    const std::string samples = zt::samples_dir();
    int converted = 0, refused = 0;
    for (const auto& c : facts["cases"]) {
        const std::string id = c["id"];
        const std::string main_file = c["main_file"];
        const std::string file = main_file.substr(std::string("samples/").size());
        const nlohmann::json& variant = c["variants"].contains("decomposed") ? c["variants"]["decomposed"]
                                                                              : c["variants"]["default"];
        const nlohmann::json& first = variant["steps"][0];
        const nlohmann::json& merged = first["merged"];
        const int steps = std::max<int>(1, static_cast<int>(variant["time_steps"]["values"].size()));
        // The arrays by name, each name once (an OpenFOAM field is a point
        // and a cell array); names with blanks can not be given (parameter
        // values lose their blanks).  The kinds are, name after name, the
        // point array's components, then the cell array's.
        std::vector<std::string> names;
        for (const char* key : {"point_arrays", "cell_arrays"}) {
            if (first["update_ok"] == 0) break;
            for (const auto& a : merged[key]) {
                const std::string name = a["name"];
                if (name.find(' ') != std::string::npos || name == "UserID" || name == "UserIds") continue;
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            }
        }
        std::vector<std::pair<std::string, nlohmann::json>> arrays;  // in the order of the kinds
        std::string list;
        for (const std::string& name : names) {
            list += (list.empty() ? "" : ",") + name;
            for (const char* key : {"point_arrays", "cell_arrays"})
                for (const auto& a : merged[key])
                    if (a["name"] == name) arrays.emplace_back(name, a);
        }
        TempDir dir;
        fs::create_directories(dir / "out");
        zt::write_file(dir / "params.txt", "in_dir=" + samples + "\nout_dir=out\nout_prefix=s\nvtk_file=" + file +
                                               "\nstart_step=0\nend_step=" + std::to_string(steps - 1) +
                                               "\nn_layer=1\n" + (list.empty() ? "" : "vtk_arrays=" + list + "\n"));
        const zt::ProcessResult r = zt::run_converter(dir.str(), {"params.txt"});
        const std::string err = zt::read_file(dir / "err.0000");
        ASSERT_EQ(r.signal, 0) << id;
        if (first["update_ok"] == 0) {
            EXPECT_EQ(r.status, 1) << id << ": VTK fails on it, the conversion must too";
            EXPECT_TRUE(contains(err, "VTK reported the errors above")) << id << "\n" << err;
            ++refused;
            continue;
        }
        // Elements per element type code, from the VTK cell types.
        std::map<int, int64_t> elements;
        int refused_type = -1;
        for (const auto& [name, count] : merged["cell_types"].items()) {
            const int type = cell_type_of(name);
            const int code = vtk_code_of_cell_type(type);
            if (code == kVtkCellRefused) refused_type = type;
            if (code >= 0) elements[code] += count.get<int64_t>();
        }
        if (refused_type >= 0) {
            EXPECT_EQ(r.status, 1) << id;
            EXPECT_TRUE(contains(err, strprintf("can not convert VTK cell type %d", refused_type))) << id << "\n" << err;
            ++refused;
            continue;
        }
        ASSERT_EQ(r.status, 0) << id << "\n" << err;
        const bool mixed = merged["cell_types"].size() > 1;
        for (const auto& [code, count] : elements) {
            const std::string svi = dir / ("out/" + (mixed ? strprintf("%02d-", code) : std::string()) + "s.svi");
            tools::SviSummary s;
            std::string error;
            ASSERT_TRUE(tools::read_svi(svi, s, error)) << id << ": " << error;
            EXPECT_EQ(s.elements, count) << id << " code " << code;
            EXPECT_EQ(s.nodes, count * element_node_count(code)) << id << ": every corner is a node of its own";
            EXPECT_EQ(s.steps(), steps) << id;
            if (!mixed) {
                for (int a = 0; a < 3; ++a) {
                    EXPECT_TRUE(near_float(s.box[a], merged["bounds"][2 * a])) << id << " box min " << a;
                    EXPECT_TRUE(near_float(s.box[3 + a], merged["bounds"][2 * a + 1])) << id << " box max " << a;
                }
            }
            int kind = 0;
            for (const auto& [name, fact] : arrays) {
                for (size_t comp = 0; comp < fact["min"].size(); ++comp, ++kind) {
                    ASSERT_LT(kind, s.kinds) << id << " " << name;
                    if (fact["min"][comp].is_null()) continue;  // all NaN
                    EXPECT_TRUE(near_float(s.range_min(0, kind), fact["min"][comp])) << id << " " << name << " min";
                    EXPECT_TRUE(near_float(s.range_max(0, kind), fact["max"][comp])) << id << " " << name << " max";
                }
            }
            EXPECT_EQ(kind, s.kinds) << id << ": the kinds are the arrays named";
        }
        ++converted;
    }
    EXPECT_GT(converted, 10);
    EXPECT_GT(refused, 2);
}

}  // namespace
