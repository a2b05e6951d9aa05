// VTK input through the VTK library, behind the reader interface
// (VtkReader): the file formats VTK reads, as a table of rows
// (filter_io_vtk_formats.h), the files of each step and their reading ahead,
// structured data sets and unstructured grids and polygonal data
// (filter_io_vtk_internal.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "driver/input_reader.h"

struct VtkInput;

class VtkReader final : public InputReader {
public:
    VtkReader();
    ~VtkReader() override;
    // Detects the kind of the start step's file and reads it; for
    // unstructured and polygonal data the census of its cells.
    Status open(Conversion& c) override;
    // One pass, or one per element type of a mesh that mixes types.
    [[nodiscard]] bool next_pass(Conversion& c) override;
    [[nodiscard]] GeometryResult read_geometry(Conversion& c) override;
    [[nodiscard]] ReaderTraits traits() const override;
    // VTK's readers crash on some malformed files: unless the parameter
    // file turns it off (vtk_isolation=0), every file is read in a worker of
    // the reading server.
    [[nodiscard]] bool wants_crash_isolation(const FilterParam& param) const override;
    // Structured data sets: the real coordinates and box.
    Status read_coordinates(Conversion& c) override;
    // Starts reading ahead the first step whose files are not the geometry's.
    void steps_planned(Conversion& c) override;
    Status read_step(Conversion& c, int step) override;
    // Several processes that hold the mesh in parts read a parallel XML
    // file of unstructured grids or polygonal data by pieces (vtk_held.h);
    // every other VTK input is read whole by every process.
    [[nodiscard]] ShareRead read_geometry_share(Conversion& c, MeshShare& share, std::string& why) override;
    Status read_step_share(Conversion& c, int step, MeshShare& share, std::vector<float>& values,
                           std::vector<float>& element_values) override;
    // A share's node and element ids and materials, which only the checks'
    // messages used, go before the held mesh is divided.
    void mesh_checked(Conversion& c) override;
    void release() override;

private:
    std::unique_ptr<VtkInput> in_;
    bool structured_ = false;
    bool single_pass_done_ = false;
    int next_code_ = 0;
};
