// The VTK code is a module that the executables load from their own folder
// when a conversion reads VTK input or an export is asked for: with it they
// convert and export; without it they refuse those two clearly, never take
// a file of that name from the working directory, and convert every other
// input as before.
#include <string>
#include <vector>

#include "test_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The bundled VTK and AVS UCD binary examples, as parameter files in `dir`
// that read them where they lie and write under <dir>/<out>.
void write_example_params(const zt::TempDir& dir, const std::string& out) {
    const std::string examples = ZOLK_EXAMPLES_DIR;
    zt::write_file(dir / ("vtk_" + out + ".txt"), "in_dir=" + examples + "/vtk\nvtk_in_prefix=cube_\nvtk_in_suffix=vtk\n"
                                                  "out_dir=" + (dir / (out + "/vtk")) +
                                                  "\nout_prefix=cube\nstart_step=1\nend_step=2\nn_layer=1\nfile_type=0\n");
    zt::write_file(dir / ("ucd_" + out + ".txt"), "in_dir=" + examples + "/ucd_binary\nin_prefix=flow_\nin_suffix=.dat\n"
                                                  "format=%05d\nout_dir=" + (dir / (out + "/ucd")) +
                                                  "\nout_prefix=flow\nstart_step=1\nend_step=2\nn_layer=1\nfile_type=0\n");
    fs::create_directories(dir / (out + "/vtk"));
    fs::create_directories(dir / (out + "/ucd"));
}

TEST(VtkModule, TheExecutablesLoadItFromTheirOwnFolderOnly) {
    zt::TempDir dir;
    write_example_params(dir, "with");
    write_example_params(dir, "without");

    // The built executable, beside its module.
    zt::ProcessResult r = zt::run_converter(dir.str(), {"vtk_with.txt"});
    ASSERT_EQ(r.status, 0) << zt::read_file(dir / "err.0000");
    EXPECT_TRUE(zt::exists(dir / "with/vtk/cube.svi"));
    // The reader is made, and the module loaded, before the conversion
    // forks its supervised child: no thread runs by then.
    const std::string log = zt::read_file(dir / "log.0000");
    EXPECT_NE(log.find(" param->vtk_isolation    : 1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("threads are running"), std::string::npos) << log;
    r = zt::run_converter(dir.str(), {"--export", dir / "with/vtk/cube.svi", dir / "cube.vtm"});
    EXPECT_EQ(r.status, 0) << r.stderr_text;
    EXPECT_TRUE(zt::exists(dir / "cube.vtm"));
    ASSERT_EQ(zt::run_converter(dir.str(), {"ucd_with.txt"}).status, 0);

    // A copy of it alone in a folder, started where a file carries the
    // module's name: that file is not what it loads.
    fs::create_directories(dir / "bin");
    const std::string lone = dir / "bin/zolk_filter";
    fs::copy_file(ZOLK_FILTER_EXE, lone);
    zt::write_file(dir / "zolk_filter_vtk.so", "not a module");
    fs::remove(dir / "err.0000");
    r = zt::run_converter(dir.str(), {"vtk_without.txt"}, {}, 0, lone);
    EXPECT_EQ(r.status, 1);
    const std::string err = zt::read_file(dir / "err.0000");
    EXPECT_NE(err.find("can not load the VTK input module: "), std::string::npos) << err;
    EXPECT_NE(err.find("bin/zolk_filter_vtk.so"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir / "without/vtk"));

    r = zt::run_converter(dir.str(), {"--export", dir / "with/vtk/cube.svi", dir / "lone.vtm"}, {}, 0, lone);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stderr_text.find("zolk_filter --export: can not load the VTK module: "), std::string::npos)
        << r.stderr_text;
    EXPECT_FALSE(zt::exists(dir / "lone.vtm"));

    r = zt::run_converter(dir.str(), {"ucd_without.txt"}, {}, 0, lone);
    ASSERT_EQ(r.status, 0) << zt::read_file(dir / "err.0000");
    const auto with = zt::file_tree(dir / "with/ucd"), without = zt::file_tree(dir / "without/ucd");
    EXPECT_FALSE(with.empty());
    EXPECT_TRUE(with == without) << "the output of the executable without the module differs";
}

// A module built from other sources (another commit, another compiler)
// names its table after another interface: the executable refuses it with
// a message naming the file and what it expected, converts nothing from
// VTK input and exports nothing, and still converts every other input.
TEST(VtkModule, AModuleOfOtherSourcesIsRefused) {
    zt::TempDir dir;
    write_example_params(dir, "other");
    fs::create_directories(dir / "bin");
    const std::string exe = dir / "bin/zolk_filter";
    fs::copy_file(ZOLK_FILTER_EXE, exe);
    fs::copy_file(ZOLK_VTK_MODULE_OF_OTHER_SOURCES, dir / "bin/zolk_filter_vtk.so");

    zt::ProcessResult r = zt::run_converter(dir.str(), {"vtk_other.txt"}, {}, 0, exe);
    EXPECT_EQ(r.status, 1);
    const std::string err = zt::read_file(dir / "err.0000");
    const std::string refused = "can not load the VTK input module: " + (dir / "bin/zolk_filter_vtk.so") +
                                " is not the VTK module of this build of the converter: it was built from other "
                                "sources (interface ";
    EXPECT_NE(err.find(refused), std::string::npos) << err;
    EXPECT_NE(err.find("expected); use the module built with this executable.\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir / "other/vtk"));

    r = zt::run_converter(dir.str(), {"--export", dir / "other/vtk/cube.svi", dir / "other.vtm"}, {}, 0, exe);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stderr_text.find("is not the VTK module of this build of the converter"), std::string::npos)
        << r.stderr_text;
    EXPECT_FALSE(zt::exists(dir / "other.vtm"));

    r = zt::run_converter(dir.str(), {"ucd_other.txt"}, {}, 0, exe);
    EXPECT_EQ(r.status, 0) << zt::read_file(dir / "err.0000");
    EXPECT_TRUE(zt::exists(dir / "other/ucd/flow.svi"));
}

}  // namespace
