// Fatal errors of the PLOT3D and VTK code.
//
// The reason is written to the error file as
//   " ##!! Error: <reason>. !!## | Aborting at line <line> in <file>.\n"
// and the conversion ends: the exception unwinds to the entry point, which
// exits with the failure status.
#pragma once

#include <stdexcept>
#include <string>

struct FilterAbort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The base name of a source path ("a/b/filter_io_vtk.cpp" -> "filter_io_vtk.cpp").
constexpr const char* source_base_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

[[noreturn]] void filter_abort(const std::string& reason, int line, const char* file);

#define FILTER_ABORT(reason) filter_abort((reason), __LINE__, source_base_name(__FILE__))
