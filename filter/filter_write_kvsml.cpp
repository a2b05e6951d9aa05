// KVSML object files: one small XML text per sub-volume and step that
// describes an UnstructuredVolumeObject and names its three binary files,
// which lie beside it (bare names, no directory).
#include <cstdio>
#include <vector>

#include "convert_state.h"
#include "filter_log.h"
#include "filter_param.h"
#include "filter_util.h"
#include "filter_writers.h"
#include "filter_writers_private.h"

namespace {

// The cell_type attribute of an element type code.
const char* kvsml_cell_type(int code) {
    switch (code) {
        case ELEM_TETRA: return "tetrahedra";
        case ELEM_TETRA2: return "quadratic tetrahedra";
        case ELEM_HEXA: return "hexahedra";
        case ELEM_HEXA2: return "quadratic hexahedra";
        case ELEM_PYRAMID: return "pyramid";
        case ELEM_PRISM: return "prism";
        case ELEM_TRIANGLE: return "triangle";
        case ELEM_QUAD: return "quadratic";
        case ELEM_TRIANGLE2: return "triangle2";
        case ELEM_QUAD2: return "quadratic2";
        default: return "unknown";
    }
}

std::string kvsml_text(int step, int subvol, int64_t ncells, int64_t nnodes) {
    const int V = g_state.m_nvolumes;
    const std::string value_base = writers::value_base(step, subvol, V);
    const std::string geom_base = writers::geom_base(subvol, V);
    std::string t;
    t += "<?xml version=\"1.0\" ?>\n";
    t += "<KVSML>\n";
    t += "    <Object type=\"UnstructuredVolumeObject\">\n";
    t += strprintf("        <UnstructuredVolumeObject cell_type=\"%s\">\n", kvsml_cell_type(g_state.m_element_type));
    t += strprintf("            <Node nnodes=\"%lld\">\n", static_cast<long long>(nnodes));
    // All kinds are described as one vector; a selected component as veclen 1.
    if (Fparam.component < 0)
        t += strprintf("                <Value veclen=\"%d\">\n", g_state.m_nkinds);
    else
        t += "                <Value veclen=\"1\">\n";
    t += strprintf("                    <DataArray type=\"float\" file=\"%s_value.dat\" format=\"binary\" />\n",
                   value_base.c_str());
    t += "                </Value>\n";
    t += "                <Coord>\n";
    t += strprintf("                    <DataArray type=\"float\" file=\"%s_coord.dat\" format=\"binary\" />\n",
                   geom_base.c_str());
    t += "                </Coord>\n";
    t += "            </Node>\n";
    t += strprintf("            <Cell ncells=\"%lld\">\n", static_cast<long long>(ncells));
    t += "                <Connection>\n";
    t += strprintf("                    <DataArray type=\"uint\"  file=\"%s_connect.dat\" format=\"binary\" />\n",
                   geom_base.c_str());
    t += "                </Connection>\n";
    t += "            </Cell>\n";
    t += "        </UnstructuredVolumeObject>\n";
    t += "    </Object>\n";
    t += "</KVSML>\n";
    return t;
}

// Per-sub-volume totals of a PLOT3D data set over the blocks converted so
// far, and the block that last added to each entry (a block's counts are
// the same at every step, so each block adds once).
struct KvsmlTotals {
    std::vector<int64_t> nodes, cells;
    std::vector<int32_t> counted_block;
};
KvsmlTotals g_totals;

}  // namespace

int write_kvsml_xmls(int step, int subvol, int /*nvolumes*/, int64_t ncells, int64_t nnodes) {
    const std::string text = kvsml_text(step, subvol, ncells, nnodes);
    writers::PooledWriter out;
    if (!out->open(writers::out_path(writers::value_base(step, subvol, g_state.m_nvolumes) + ".kvsml"), "w"))
        return RC_ERROR;
    if (!out->write(text.data(), text.size()) || !out->close()) return RC_ERROR;
    return RC_OK;
}

int write_kvsml_xmls_multi(int step, int subvol, int nvolumes, int64_t ncells, int64_t nnodes) {
    const int V = g_state.m_nvolumes;
    const int v = subvol - 1;
    if (v < 0 || v >= V) {
        log_message(LOG_ERROR, "sub-volume %d is outside 1 ... %d.\n", subvol, V);
        return RC_ERROR;
    }
    KvsmlTotals& t = g_totals;
    if (g_state.m_block == 0) {
        if (static_cast<int>(t.nodes.size()) != V) {
            t.nodes.assign(static_cast<size_t>(V), 0);
            t.cells.assign(static_cast<size_t>(V), 0);
            t.counted_block.assign(static_cast<size_t>(V), -1);
        }
        t.nodes[v] = nnodes;
        t.cells[v] = ncells;
        t.counted_block[v] = 0;
    } else {
        if (static_cast<int>(t.nodes.size()) != V) {
            log_message(LOG_ERROR, "block %d has %d sub-volumes, but the earlier blocks were divided differently.\n",
                        g_state.m_block + 1, V);
            return RC_ERROR;
        }
        if (t.counted_block[v] != g_state.m_block) {
            t.nodes[v] += nnodes;
            t.cells[v] += ncells;
            t.counted_block[v] = g_state.m_block;
        }
    }
    if (g_state.m_block != g_state.m_nblocks - 1) return RC_OK;

    if (write_kvsml_xmls(step, subvol, nvolumes, t.cells[v], t.nodes[v]) != RC_OK) return RC_ERROR;
    if (step == static_cast<int>(Fparam.end_step) && subvol == V) {
        log_message(LOG_ERROR, "write_kvsml_xmls_multi ONE TIME FREE\n");
        g_totals = KvsmlTotals{};
    }
    return RC_OK;
}
