// What every input reader shares: the defaults of the optional operations
// and the passes of meshes converted one element type per pass.
#include "driver/input_reader.h"

#include <cstdio>
#include <string>

#include "io/filter_log.h"
#include "io/filter_util.h"

// Reached only for a reader that does not override it, so a structured reader has to supply its
// own.
Status InputReader::read_coordinates(Conversion&) {
    log_message(LOG_ERROR, "this input has no structured coordinates.\n");
    return RC_ERROR;
}

void InputReader::mesh_checked(Conversion&) {}

void InputReader::steps_planned(Conversion&) {}

void InputReader::step_done(Conversion&, int) {}

ShareRead InputReader::read_geometry_share(Conversion&, MeshShare&, std::string& why) {
    why = "this input format is not read in parts";
    return ShareRead::whole;
}

ShareRead InputReader::finish_geometry_share(Conversion&, MeshShare&, std::string&) { return ShareRead::read; }

Status InputReader::read_step_share(Conversion&, int, MeshShare&, std::vector<float>&, std::vector<float>&) {
    log_message(LOG_ERROR, "this input is not read in parts.\n");
    return RC_ERROR;
}

bool start_type_pass(Conversion& c, int& code, bool with_input_prefix) {
    const ConvertState& s = c.state;
    // `code` is the caller's and stays on the type found, so the caller must move past it before
    // the next call. With counts only for codes 5 and 10, a call with 6 prints 6 to 9 and stops at
    // 10.
    while (code < kElementTypeCodes && s.m_types[code] == 0) {
        std::printf(" m_types[%d]:%d\n", code, 0);
        ++code;
    }
    std::fflush(stdout);
    if (code >= kElementTypeCodes) return false;
    c.pass.type_code = code;
    // Built from base_prefix, which is not changed here, so the codes of successive passes do not
    // pile up in the name.
    const std::string prefix = strprintf("%02d-%s", code, c.pass.base_prefix.c_str());
    if (with_input_prefix) c.pass.in_prefix = prefix;
    c.pass.out_prefix = prefix;
    return true;
}
