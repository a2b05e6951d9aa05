// AVS UCD input: the ascii step-list (and classic single-step) reader, the
// binary per-step reader, the split of meshes that mix element types, and
// the reader of the family (UcdReader, behind the InputReader interface).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "driver/input_reader.h"
#include "io/filter_util.h"
#include "io/text_blocks.h"

// ---- ascii ----

// The open ascii step-list file of a conversion: it stays open between the
// geometry phase and the steps, which are found by reading forward.
struct UcdAsciiFile {
    explicit UcdAsciiFile(Conversion& conversion) : c(conversion) {}
    ~UcdAsciiFile() { close(); }
    UcdAsciiFile(const UcdAsciiFile&) = delete;
    UcdAsciiFile& operator=(const UcdAsciiFile&) = delete;
    void close();

    Conversion& c;
    TextBlocks text;             // the file, read a block at a time
    std::string path;
    int64_t size = 0;
    int64_t line_no = 0;         // number of the line read last
    bool step_found = false;     // the last seek_ucd_step found its block line
    int64_t step_line_pos = -1;  // and where that line starts
    // Classic single-step file: where its first line (the geometry header)
    // starts, and the data counts it gives.
    bool classic = false;
    int64_t classic_header_pos = 0;
    int64_t classic_header_line = 0;
    int32_t classic_node_kinds = 0;
    int32_t classic_cell_kinds = 0;
    // Block 1 as the geometry phase read it: where its block line starts
    // and where its geometry section ends (position and line number), so
    // that the step that reads block 1 again need not count its way over
    // the geometry.  -1 while unknown.
    int64_t block1_line_pos = -1;
    int64_t block1_data_pos = -1;
    int64_t block1_data_line = 0;
    // The step count of the first line, and the block mode of the second:
    // 1 data_geom (every block holds geometry), 2 data, 3 geom.
    int64_t nstep = 1;
    int32_t m_ucd_step_mode = 0;
    // 1 until a valid ascii step list is open: the input is then binary.
    uint8_t m_ucdbin = 1;
};

Status read_ucd_inp_file(UcdAsciiFile& ucd);
Status seek_ucd_step(UcdAsciiFile& ucd, int step);
Status read_ucd_ascii_geom(UcdAsciiFile& ucd);
Status skip_ucd_geometry(UcdAsciiFile& ucd);
// step -1: the component layout only (the geometry phase).
Status read_ucd_ascii_data(UcdAsciiFile& ucd, int step);
// Geometry phase of the ascii path: block 1's geometry and the component
// layout, then back to the start of the file.
Status read_ucd_ascii_geometry_phase(UcdAsciiFile& ucd);
// One step of the ascii path: finds the step's block, passes over a geometry
// section where the block holds one, and reads the step's data.
Status read_ucd_ascii_step(UcdAsciiFile& ucd, int step);

// ---- shared by every AVS UCD input ----

// Node ids in m_connections -> node numbers from 1.
Status connect_sort(ConvertState& s);
// Node-to-element adjacency (m_node_elem_count/start/elems).
Status set_element_in_node(ConvertState& s);

// ---- binary ----

// What the geometry read learned of the first step's file, which the step
// read of the same file uses instead of reading its node records again.
struct UcdBinaryFirstFile {
    std::string path;
    int64_t node_bytes = 0;   // record 8 with its length words (0: nothing known)
    bool ids_in_order = true;  // the node ids are 1, 2, 3, ... in file order
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};  // the box of its nodes
    int64_t share_position = 0;  // a share's read: where record 13 starts
    int64_t element_ids_position = 0;  // and record 10
};

// What the geometry of a binary data set is read for: a conversion of the
// types the binary layout converts; the split of a mesh that mixes types
// (the materials are kept for the per-type data sets); a per-type data set
// of a mixed mesh, which may hold elements of any type code.
enum class UcdBinaryUse { convert, split, per_type_data_set };

// The step file "<in_dir>/<in_prefix><step><in_suffix>" of the pass.
Status read_ucdbin_geom(Conversion& c, UcdBinaryFirstFile& first, UcdBinaryUse use = UcdBinaryUse::convert);
Status read_ucdbin_data(Conversion& c, const UcdBinaryFirstFile& first, int step);
// The same for one process's share (core/mesh_share.h), in two parts
// between which the processes add up their element type counts: its nodes
// and its elements' types, then (with the census of the whole mesh) its
// elements' corners and the component layout (whole when the file cannot
// be read in parts, with the reason); and its nodes' values of a step.
[[nodiscard]] ShareRead read_ucdbin_geom_share(Conversion& c, UcdBinaryFirstFile& first, MeshShare& share,
                                               std::string& why);
[[nodiscard]] ShareRead finish_ucdbin_geom_share(Conversion& c, UcdBinaryFirstFile& first, MeshShare& share,
                                                 std::string& why);
Status read_ucdbin_data_share(Conversion& c, const UcdBinaryFirstFile& first, int step, MeshShare& share,
                              std::vector<float>& values, std::vector<float>& element_values);

// ---- mixed element types ----

// Reads the mesh (through the ascii file when one is open, else the binary
// step files) and writes one AVS UCD binary data set per element type into
// the output directory; m_types then holds each type's element count.
Status split_element_types(Conversion& c, UcdAsciiFile& ascii, UcdBinaryFirstFile& first);
Status write_ucdbin(Conversion& c, int step, int code, int64_t elements, int64_t nodes, int64_t offset);

// ---- the family's reader ----

class UcdReader final : public InputReader {
public:
    Status open(Conversion& c) override;
    [[nodiscard]] bool next_pass(Conversion& c) override;
    [[nodiscard]] GeometryResult read_geometry(Conversion& c) override;
    [[nodiscard]] ReaderTraits traits() const override {
        ReaderTraits t;
        t.steps_read_values_only = true;
        t.step_values_in_place = true;
        return t;
    }
    void mesh_checked(Conversion& c) override;
    Status read_step(Conversion& c, int step) override;
    void step_done(Conversion& c, int step) override;
    void release() override;
    [[nodiscard]] ShareRead read_geometry_share(Conversion& c, MeshShare& share, std::string& why) override;
    [[nodiscard]] ShareRead finish_geometry_share(Conversion& c, MeshShare& share, std::string& why) override;
    Status read_step_share(Conversion& c, int step, MeshShare& share, std::vector<float>& values,
                           std::vector<float>& element_values) override;

private:
    [[nodiscard]] bool ascii_path(const Conversion& c) const;
    Status prepare_per_type(Conversion& c);

    std::unique_ptr<UcdAsciiFile> ascii_;
    UcdBinaryFirstFile binary_first_;
    SinglePass single_pass_;
    int next_code_ = 0;   // per-type passes: the code to try next
};
