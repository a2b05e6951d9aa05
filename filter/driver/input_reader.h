// The readers of the input families, behind one interface.
//
// Every input family (AVS UCD ascii and binary, AVS field, PLOT3D, STL,
// VTK) is one InputReader.  The driver (filter_convert) calls only these
// operations, in this order:
//
//   open                      once: the input's configuration, grid or census
//   next_pass                 per pass: its prefixes, type code or block
//     read_geometry           the pass's mesh, or the sizes of its lattice
//     mesh_checked            the mesh passed the checks
//     read_coordinates        structured readers: the real node coordinates
//     read_step, step_done    per step: the values and the step's ranges
//   release                   once, however the conversion ended
//
// and learns what differs between families from traits().  A new input
// format is a new InputReader registered in make_input_reader
// (input_readers.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "core/mesh_share.h"

// What a share read did (read_geometry_share).
enum class ShareRead {
    read,    // this process's share is in the state
    whole,   // this input is not read in shares: every process reads it whole
    failed,  // the read failed (the reason is in the error file)
};

enum class GeometryResult {
    ok,
    failed,
    // The mesh mixes element types: the reader has prepared per-type data
    // sets, and the passes start again, one per element type.
    restart_per_type,
};

class InputReader {
public:
    virtual ~InputReader() = default;

    // Once per conversion, before the first pass.
    virtual Status open(Conversion& c) = 0;
    // Sets up the next pass in c.pass (which the driver has reset to the
    // parameter file's settings); false when every pass is done.
    [[nodiscard]] virtual bool next_pass(Conversion& c) = 0;
    // The mesh and component layout (unstructured), or the sizes, kinds and
    // box of the lattice (structured), into c.state.
    [[nodiscard]] virtual GeometryResult read_geometry(Conversion& c) = 0;
    // Valid after open and after each read_geometry.
    [[nodiscard]] virtual ReaderTraits traits() const = 0;
    // Known before open: the reader hands its files to a library that can
    // crash on a malformed one, so that its reads are to run in the reading
    // server's workers (see filter_io_vtk_isolation.h); the front end
    // refuses the conversion when that server could not be started.
    [[nodiscard]] virtual bool wants_crash_isolation(const FilterParam&) const { return false; }
    // After the geometry phase has checked the mesh: the reader may release
    // the tables that only its geometry read and the checks' messages used.
    virtual void mesh_checked(Conversion& c);
    // Structured readers: the real coordinates of every node into m_coords
    // and their box into m_min / m_max.
    virtual Status read_coordinates(Conversion& c);
    // Once the pass is divided and this process's steps (c.share) are
    // known, before the geometry is written: a reader may start reading its
    // first step ahead.
    virtual void steps_planned(Conversion& c);
    // The values of one step into m_values, with the step's row of the
    // per-step tables.
    virtual Status read_step(Conversion& c, int step) = 0;
    // After the step's values are written.
    virtual void step_done(Conversion& c, int step);

    // ---- several processes that share the mesh (division/held_mesh.h) ----
    //
    // Instead of read_geometry: the mesh of the pass, but only share.rank's
    // part of it of share.processes parts (core/mesh_share.h), with the
    // whole mesh's counts in `share`, the component layout as
    // read_geometry gives it.  `whole` (with the reason in `why`) when this
    // input cannot be read in parts; every process then reads it whole.
    [[nodiscard]] virtual ShareRead read_geometry_share(Conversion& c, MeshShare& share, std::string& why);
    // After read_geometry_share, once the processes have added up their
    // share.type_counts (the census of the whole mesh is there): the rest
    // of the share, for a reader that needs the census for it.  The
    // default: nothing more.
    [[nodiscard]] virtual ShareRead finish_geometry_share(Conversion& c, MeshShare& share, std::string& why);
    // Instead of read_step: the node values of the share's nodes
    // (share.node_count nodes from share.first_node, m_nkinds a node,
    // node-major; the element kinds left for the driver) into `values`, the
    // element values of the share's elements (m_nelemkinds an element) into
    // `element_values`, and the step's null settings into m_nullflag /
    // m_nulldata.  The driver averages the element values onto the nodes
    // and finds the ranges.
    virtual Status read_step_share(Conversion& c, int step, MeshShare& share, std::vector<float>& values,
                                   std::vector<float>& element_values);
    // At the end of the conversion, however it ended.
    virtual void release() {}
};

// The pass of an input converted in one pass: next() gives it once.
class SinglePass {
public:
    [[nodiscard]] bool next() {
        if (given_) return false;
        given_ = true;
        return true;
    }

private:
    bool given_ = false;
};

// A reader of an input converted in one pass whose state is an object of
// its own, Input(Conversion&), made when the conversion opens and let go of
// at its release: the open, next_pass and release of every such reader.
template <typename Input>
class SinglePassReader : public InputReader {
public:
    Status open(Conversion& c) override {
        in_ = std::make_unique<Input>(c);
        return RC_OK;
    }
    [[nodiscard]] bool next_pass(Conversion&) override { return pass_.next(); }
    void release() override { in_.reset(); }

protected:
    std::unique_ptr<Input> in_;

private:
    SinglePass pass_;
};

// The reader of the input family the parameters name.
[[nodiscard]] std::unique_ptr<InputReader> make_input_reader(const FilterParam& param);

// ---- shared by the readers of meshes converted one element type per pass ----

// Moves the pass to the next element type code from `code` on whose count
// in m_types is not 0, printing " m_types[%d]:%d\n" for each code passed
// over, and gives the pass the output prefix "<code %02d>-<base prefix>"
// (and the same input prefix when with_input_prefix).  False when no code
// is left.
[[nodiscard]] bool start_type_pass(Conversion& c, int& code, bool with_input_prefix);
