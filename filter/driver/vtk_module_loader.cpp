// The VTK module's table in the executables: the module is loaded from the
// folder of the running executable or from the one place an installation
// puts it relative to that folder (never from the working directory or a
// search path that the environment sets), once, on first use.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>
#include <string>

#include "driver/vtk_module.h"

// Where `cmake --install` puts the module, relative to the folder it puts
// the executables in (bin/ and lib/zolk-filter/ under the prefix); the build
// sets it from the install directories.
#ifndef ZOLK_VTK_MODULE_INSTALLED_DIR
#define ZOLK_VTK_MODULE_INSTALLED_DIR "../lib/zolk-filter"
#endif

namespace {

// The folder of the running executable, with its trailing slash; empty when
// it can not be told.
std::string executable_folder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

struct Loaded {
    const VtkModule* table = nullptr;
    std::string why;
};

Loaded load() {
    Loaded result;
    const std::string folder = executable_folder();
    if (folder.empty()) {
        result.why = "the folder of the executable is unknown";
        return result;
    }
    // The build tree, and a folder the user copied both into, hold the module
    // beside the executable; an installed tree holds it in its own folder.
    // The first of the two places that holds a file of that name is loaded,
    // so a module beside the executable that does not fit is reported, not
    // passed over.
    const std::string beside = folder + kVtkModuleFile;
    const std::string installed =
        (std::filesystem::path(folder) / ZOLK_VTK_MODULE_INSTALLED_DIR / kVtkModuleFile).lexically_normal().string();
    const bool in_beside = ::access(beside.c_str(), F_OK) == 0;
    if (!in_beside && ::access(installed.c_str(), F_OK) != 0) {
        result.why = std::string(kVtkModuleFile) + " is neither beside the executable (" + beside +
                     ") nor in its installed place (" + installed + ")";
        return result;
    }
    const std::string& path = in_beside ? beside : installed;
    // Every symbol is bound now, so that a module that does not fit this
    // executable fails here, with the loader's reason, and not in the middle
    // of a conversion.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        result.why = reason ? reason : path + ": can not be loaded";
        return result;
    }
    // A module built from other sources names its table after another
    // interface: it has no table of this name.
    using Entry = const VtkModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kVtkModuleEntry));
    const VtkModule* table = entry ? entry() : nullptr;
    if (!table) {
        result.why = path + " is not the VTK module of this build of the converter: it was built from other "
                            "sources (interface " ZOLK_VTK_MODULE_INTERFACE " expected); use the module built with "
                            "this executable";
        ::dlclose(handle);
        return result;
    }
    result.table = table;  // the module stays loaded until the process ends
    return result;
}

}  // namespace

const VtkModule* vtk_module(std::string& why) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.table) why = loaded.why;
    return loaded.table;
}
