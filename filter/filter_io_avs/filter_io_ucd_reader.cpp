// The AVS UCD family behind the reader interface: an ascii step-list file
// (ucd_inp) or one binary file per step, and meshes that mix element types,
// which are rewritten as one binary data set per type and converted type by
// type.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/step_values.h"
#include "filter_io_ucd.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

bool UcdReader::ascii_path(const Conversion& c) const {
    return !c.param.ucd_inp.empty() && !c.state.m_multi_element && ascii_ && !ascii_->m_ucdbin;
}

Status UcdReader::open(Conversion& c) {
    ascii_ = std::make_unique<UcdAsciiFile>(c);
    if (!c.param.ucd_inp.empty() && !read_ucd_inp_file(*ascii_)) return log_failure("read_ucd_inp_file error.\n");
    c.state.m_multi_element = c.param.mult_element_type;
    if (c.state.m_multi_element) return prepare_per_type(c);
    return RC_OK;
}

Status UcdReader::prepare_per_type(Conversion& c) {
    if (!split_element_types(c, *ascii_, binary_first_)) return log_failure("split_element_types error.\n");
    next_code_ = 0;
    return RC_OK;
}

bool UcdReader::next_pass(Conversion& c) {
    if (c.state.m_multi_element) {
        int code = next_code_;
        if (!start_type_pass(c, code, true)) return false;
        c.pass.in_dir = c.param.out_dir;  // the per-type data sets lie there
        next_code_ = code + 1;
        return true;
    }
    return single_pass_.next();
}

GeometryResult UcdReader::read_geometry(Conversion& c) {
    ConvertState& s = c.state;
    log_message(LOG_INFO, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", c.param.ucd_inp.c_str(),
                s.m_multi_element);
    if (ascii_path(c)) {
        log_message(LOG_INFO, "||   read ucd ascii data start.\n");
        if (!read_ucd_ascii_geometry_phase(*ascii_)) {
            log_message(LOG_ERROR, "read_ucdbin_geom error.\n");
            return GeometryResult::failed;
        }
        log_message(LOG_INFO, "||   read ucd ascii data  end.\n");
    } else {
        log_message(LOG_INFO, "||   read ucd binary data start.\n");
        if (!read_ucdbin_geom(c, binary_first_,
                              s.m_multi_element ? UcdBinaryUse::per_type_data_set : UcdBinaryUse::convert)) {
            log_message(LOG_ERROR, "read_ucdbin_geom error.\n");
            return GeometryResult::failed;
        }
        log_message(LOG_INFO, "||   read ucd binary data end.\n");
    }
    if (s.m_multi_element || !s.m_several_types) return GeometryResult::ok;

    // A mesh that mixes element types cannot be written as one type: when
    // per-type conversion was not asked for, it is switched on here.
    log_message(LOG_INFO, "|||| the mesh mixes element types: converting it per element type.\n");
    s.m_multi_element = 1;
    release_convert_state(s);
    reset_convert_state(s);
    std::fill(std::begin(s.m_types), std::end(s.m_types), 0);
    c.first_pass = false;
    return prepare_per_type(c) ? GeometryResult::restart_per_type : GeometryResult::failed;
}

// The node ids and the materials served the geometry read (the node search
// and the per-type split) and the element ids the messages of the checks;
// the steps need the element ids only to place sparse element values.
void UcdReader::mesh_checked(Conversion& c) {
    ConvertState& s = c.state;
    release_array(s.m_ids);
    release_array(s.m_materials);
    if (s.m_nelemcomponents == 0) release_array(s.m_elemids);
}

Status UcdReader::read_step(Conversion& c, int step) {
    const bool ascii = ascii_path(c);
    if (ascii && !own_step_values(c.state)) return log_failure("read_ucdbin_data error.\n");
    const Status ok = ascii ? read_ucd_ascii_step(*ascii_, step) : read_ucdbin_data(c, binary_first_, step);
    return ok || log_failure("read_ucdbin_data error.\n");
}

// The per-type file of this step, written by the preparation of a mixed
// mesh into the output directory, is not needed any more.
void UcdReader::step_done(Conversion& c, int step) {
    // With several processes, others may still read the file: the first
    // process deletes the data sets when all are done.
    if (!c.state.m_multi_element || !c.param.temp_delete || c.parallel->size() > 1) return;
    std::string step_text;
    if (!format_step(c.param.format, step, step_text)) return;
    const std::string path = strprintf("%s/%02d-%s%s%s", c.param.tmp_dir.c_str(), c.pass.type_code,
                                       c.pass.base_prefix.c_str(), step_text.c_str(), c.param.in_suffix.c_str());
    std::remove(path.c_str());  // a file that cannot be deleted is not reported
}

void UcdReader::release() { ascii_.reset(); }

// Binary step files of one element type are read in shares, the per-type
// data sets of a mixed mesh among them (the split itself reads the whole
// mesh); the ascii file is read whole.
ShareRead UcdReader::read_geometry_share(Conversion& c, MeshShare& share, std::string& why) {
    if (ascii_path(c)) {
        why = "AVS UCD ascii files are read whole";
        return ShareRead::whole;
    }
    log_message(LOG_INFO, "|||| Fparam.ucd_inp : %s, m_multi_element : %d\n", c.param.ucd_inp.c_str(),
                c.state.m_multi_element);
    log_message(LOG_INFO, "||   read ucd binary data start.\n");
    const ShareRead read = read_ucdbin_geom_share(c, binary_first_, share, why);
    if (read == ShareRead::failed) log_message(LOG_ERROR, "read_ucdbin_geom error.\n");
    return read;
}

ShareRead UcdReader::finish_geometry_share(Conversion& c, MeshShare& share, std::string& why) {
    const ShareRead read = finish_ucdbin_geom_share(c, binary_first_, share, why);
    if (read == ShareRead::failed) log_message(LOG_ERROR, "read_ucdbin_geom error.\n");
    if (read == ShareRead::read) log_message(LOG_INFO, "||   read ucd binary data end.\n");
    return read;
}

Status UcdReader::read_step_share(Conversion& c, int step, MeshShare& share, std::vector<float>& values,
                                  std::vector<float>& element_values) {
    return read_ucdbin_data_share(c, binary_first_, step, share, values, element_values) ||
           log_failure("read_ucdbin_data error.\n");
}
