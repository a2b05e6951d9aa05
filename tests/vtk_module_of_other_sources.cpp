// A stand-in for a VTK module built from other sources than the converter
// that loads it: it exports the table functions of another interface hash
// and of the builds before the hash (the unversioned name), never this
// build's.  The converter must refuse it, naming the file.
extern "C" __attribute__((visibility("default"))) const void* zolk_filter_vtk_module_0123456789abcdef() {
    return nullptr;
}
extern "C" __attribute__((visibility("default"))) const void* zolk_filter_vtk_module() { return nullptr; }
