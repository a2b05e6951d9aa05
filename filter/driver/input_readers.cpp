// The table of input readers: which reader converts the input that the
// parameters name.
#include <memory>

#include "driver/input_reader.h"
#include "driver/vtk_module.h"
#include "filter_io_avs/filter_io_fld.h"
#include "filter_io_avs/filter_io_ucd.h"
#include "filter_io_plot3d/filter_io_plot3d.h"
#include "filter_io_stl/filter_io_stl.h"
#include "io/filter_log.h"

namespace {

// Input format 0 is AVS UCD (ascii or binary) unless a field_file or
// geom_file line marked a structured grid.
struct ReaderEntry {
    int32_t input_format;
    bool structured_grid;
    std::unique_ptr<InputReader> (*make)();
};

template <typename Reader>
std::unique_ptr<InputReader> make() {
    return std::make_unique<Reader>();
}

// The VTK reader comes from the VTK module (vtk_module.h), loaded now.
std::unique_ptr<InputReader> make_vtk_reader() {
    std::string why;
    const VtkModule* module = vtk_module(why);
    if (!module) {
        log_message(LOG_ERROR, "can not load the VTK input module: %s.\n", why.c_str());
        return nullptr;
    }
    return module->make_reader();
}

const ReaderEntry kReaders[] = {
    {INPUT_AVS, false, &make<UcdReader>},
    {INPUT_AVS, true, &make<FieldReader>},
    {INPUT_STL_ASCII, false, [] { return std::unique_ptr<InputReader>(new StlReader(true)); }},
    {INPUT_STL_BINARY, false, [] { return std::unique_ptr<InputReader>(new StlReader(false)); }},
    {INPUT_PLOT3D, false, &make<Plot3dReader>},
    {INPUT_VTK, false, &make_vtk_reader},
};

}  // namespace

std::unique_ptr<InputReader> make_input_reader(const FilterParam& param) {
    // The structured-grid keys only select the AVS field reader; the other
    // formats find out themselves whether their input is structured.
    const bool structured = param.input_format == INPUT_AVS && param.struct_grid;
    for (const ReaderEntry& entry : kReaders)
        if (entry.input_format == param.input_format && entry.structured_grid == structured) return entry.make();
    log_message(LOG_ERROR, "input_format %d is not supported.\n", param.input_format);
    return nullptr;
}
