// The VTK family behind the reader interface.  Structured data sets are one
// pass over a lattice divided in index space; unstructured grids and
// polygonal data are one pass per element type present (every corner of a
// cell a node of its own, or the points the nodes with vtk_shared_nodes=1).
#include <algorithm>

#include "filter_io_vtk.h"
#include "core/filter_param.h"
#include "driver/filter_convert.h"
#include "filter_io_vtk_internal.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "vtk_held.h"

namespace {

bool fail(const char* message) {
    log_message(LOG_ERROR, "%s", message);
    return false;
}

}  // namespace

VtkReader::VtkReader() = default;
VtkReader::~VtkReader() = default;

Status VtkReader::open(Conversion& c) {
    in_ = std::make_unique<VtkInput>(c);
    // A file that is missing, unreadable or of unknown kind leaves nothing
    // to convert; its message is already in the error file.  Processes that
    // hold the mesh in parts open the input together, by pieces where it
    // has them.
    // With vtk_shared_nodes=1 (nodes that several cells share) the input is
    // read whole by every process.
    if (holds_mesh_in_parts(c) && !c.param.vtk_shared_nodes) {
        bool done = false;
        if (!vtk_open_by_pieces(*in_, done)) return RC_ERROR;
        if (done) return RC_OK;
    } else if (!vtk_open_dataset(*in_)) {
        return RC_ERROR;
    }
    // One process converts every step: the next one can be read from now on,
    // while the geometry is read, checked, divided and written.
    if (c.parallel->size() == 1) {
        in_->steps_known = true;
        vtk_read_ahead_after(*in_, static_cast<int>(c.param.start_step) - 1, std::string());
    }
    structured_ = vtk_is_structured(*in_);
    if (structured_) return RC_OK;
    if (!vtk_cell_census(*in_)) return fail("vtk_cell_census error.\n");
    return RC_OK;
}

bool VtkReader::next_pass(Conversion& c) {
    if (!structured_ && c.state.m_multi_element) {
        int code = next_code_;
        if (!start_type_pass(c, code, false)) return false;
        next_code_ = code + 1;
        return true;
    }
    if (single_pass_done_) return false;
    single_pass_done_ = true;
    if (!structured_) c.pass.type_code = c.state.m_element_type;
    return true;
}

ReaderTraits VtkReader::traits() const {
    ReaderTraits t;
    t.structured = structured_;
    // The nodes of a structured data set are divided by grid index; the real
    // coordinates are read after the distribution.
    t.index_space_division = structured_;
    return t;
}

bool VtkReader::wants_crash_isolation(const FilterParam& param) const { return param.vtk_isolation != 0; }

GeometryResult VtkReader::read_geometry(Conversion& c) {
    ConvertState& s = c.state;
    // With several processes, a pass's steps are known after its division.
    if (c.parallel->size() > 1) {
        in_->steps_known = false;
        in_->reads.drop();
    }
    if (structured_) {
        if (vtk_read_dims(*in_, static_cast<int>(c.param.start_step))) return GeometryResult::ok;
        fail("vtk_read_dims error.\n");
        return GeometryResult::failed;
    }
    // The cells of one element type.  Every pass of a mixed mesh labels its
    // files with its own type, so the pass's type becomes m_element_type and
    // the type of each of its elements.
    const int code = c.pass.type_code;
    log_message(LOG_INFO, "||   read vtk unstr data start.\n");
    if (!vtk_read_unstructured(*in_, code)) {
        fail("vtk_read_structured_points error.\n");
        return GeometryResult::failed;
    }
    log_message(LOG_INFO, "||   read vtk unstr data end.\n");
    s.m_element_type = static_cast<int8_t>(code);
    s.m_elemtypes.assign(static_cast<size_t>(std::max<int64_t>(s.m_nelements, 0)), static_cast<int8_t>(code));
    return GeometryResult::ok;
}

Status VtkReader::read_coordinates(Conversion&) {
    log_message(LOG_INFO, "|||| read geom data start.\n");
    const Status rc = vtk_read_struct_coords(*in_);
    log_message(LOG_INFO, "|||| read geom data end.\n");
    return rc || fail("filter_binary error.\n");
}

void VtkReader::steps_planned(Conversion& c) {
    in_->steps_known = true;
    vtk_read_ahead_after(*in_, static_cast<int>(c.param.start_step) - 1, std::string());
}

Status VtkReader::read_step(Conversion& c, int step) {
    const Status rc = structured_ ? vtk_read_struct_step(*in_, step) || fail("vtk_read_struct_step error.\n")
                                  : vtk_read_unstructured_step(*in_, step, c.pass.type_code) ||
                                        fail("vtk_read_unstructured_step error.\n");
    // After this process's last step of the pass its data set is done with
    // (a later pass reads its steps again), and so is the geometry's when
    // there is no later pass: both go while the step is written.
    const int64_t next = int64_t{step} - static_cast<int32_t>(c.param.start_step) + 1;
    if (rc && (next >= c.state.m_nsteps || !c.share.has_step(next))) {
        VtkDataSets& sets = in_->sets;
        sets.current = nullptr;
        sets.layout = VtkArrayLayout{};
        sets.step = VtkLoaded{};
        if (structured_ || !c.state.m_multi_element) {
            sets.geometry = VtkLoaded{};
        }
    } else if (rc && !structured_) {
        // The values are in m_values: the data sets go as soon as no later
        // step needs them (a later pass of a mixed mesh needs the geometry).
        vtk_release_done_data_sets(*in_, step, c.state.m_multi_element != 0);
    }
    return rc;
}

void VtkReader::mesh_checked(Conversion& c) {
    if (!in_ || (!in_->pieces.active && !in_->pieces.first_reads)) return;
    release_array(c.state.m_ids);
    release_array(c.state.m_elemids);
    release_array(c.state.m_materials);
}

void VtkReader::release() { in_.reset(); }

ShareRead VtkReader::read_geometry_share(Conversion& c, MeshShare& share, std::string& why) {
    if (!in_ || (!in_->pieces.active && !in_->pieces.first_reads)) {
        why = c.param.vtk_shared_nodes ? "VTK data sets are read whole with vtk_shared_nodes=1"
                                       : "VTK structured data sets are read whole";
        return ShareRead::whole;
    }
    return vtk_read_piece_share(*in_, share) ? ShareRead::read : ShareRead::failed;
}

Status VtkReader::read_step_share(Conversion&, int step, MeshShare& share, std::vector<float>& values,
                                  std::vector<float>& element_values) {
    element_values.clear();
    return vtk_read_piece_step(*in_, step, share, values);
}
