// The parts of the converter that use the VTK library -- the VTK input
// reader and the --export tool -- are built as a module of their own,
// zolk_filter_vtk.so beside the executables, which load it only when a
// conversion reads VTK input or an export is asked for.  Loading the VTK
// libraries and running their start-up code takes about ten milliseconds,
// as long as the whole rest of a small conversion, and most conversions
// never use them.  The test and fuzz programs link the same code in
// (filter_io_vtk/vtk_module_linked.cpp instead of vtk_module_loader.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class InputReader;

// What the module offers: one table, looked up by its versioned name, so
// that a module of another build of the converter is refused rather than
// called with the wrong signatures.
struct VtkModule {
    // Must equal kVtkModuleVersion.
    int version;
    // The VTK input reader.
    std::unique_ptr<InputReader> (*make_reader)();
    // tools::run_export.
    int (*run_export)(const std::string& svi_path, const std::string& vtm_path, bool has_step, int64_t step,
                      std::FILE* out, std::FILE* err);
    // The version of the VTK headers the module was built against, for
    // --version.
    const char* vtk_version;
};

inline constexpr int kVtkModuleVersion = 2;
// The file name of the module and the name of its table function.
inline constexpr const char* kVtkModuleFile = "zolk_filter_vtk.so";
inline constexpr const char* kVtkModuleEntry = "zolk_filter_vtk_module";

// The module's table, loaded on first use (thread-safe); nullptr, with the
// reason in `why`, when the module can not be loaded.
[[nodiscard]] const VtkModule* vtk_module(std::string& why);

// The table function the module exports (extern "C", so that its name is
// kVtkModuleEntry).
extern "C" const VtkModule* zolk_filter_vtk_module();
