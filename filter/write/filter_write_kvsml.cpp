// KVSML object files: one small XML text per sub-volume and step that
// describes an UnstructuredVolumeObject and names its three binary files,
// which lie beside it (bare names, no directory).
#include <cstdio>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "write/filter_writers.h"
#include "write/filter_writers_private.h"

namespace {

// Both base names are formed from the same V. The geometry base takes no step, so the texts of all
// steps of a sub-volume name the same coordinate and connectivity files, and only the value file
// changes. The counts come from the caller because they may be totals over several blocks.
std::string kvsml_text(const PassView& c, int step, int subvol, int64_t ncells, int64_t nnodes) {
    const int V = c.state.m_nvolumes;
    const std::string value_base = writers::value_base(c, step, subvol, V);
    const std::string geom_base = writers::geom_base(c, subvol, V);
    std::string t;
    t += "<?xml version=\"1.0\" ?>\n";
    t += "<KVSML>\n";
    t += "    <Object type=\"UnstructuredVolumeObject\">\n";
    t += strprintf("        <UnstructuredVolumeObject cell_type=\"%s\">\n", kvsml_cell_type(c.state.m_element_type));
    t += strprintf("            <Node nnodes=\"%lld\">\n", static_cast<long long>(nnodes));
    // All kinds are described as one vector; a selected component as veclen 1.
    if (c.param.component < 0)
        t += strprintf("                <Value veclen=\"%d\">\n", c.state.m_nkinds);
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

}  // namespace

// Safe on worker threads: it changes nothing of the conversion.
Status write_kvsml_xmls(const PassView& c, int step, int subvol, int /*nvolumes*/, int64_t ncells, int64_t nnodes) {
    const std::string text = kvsml_text(c, step, subvol, ncells, nnodes);
    PositionalWriter out;
    const std::string name = writers::value_base(c, step, subvol, c.state.m_nvolumes) + ".kvsml";
    // The chain stops at the first failure, and a failed close also fails the call.
    return out.open(writers::path_in_output(c, name), PositionalWriter::Open::create) &&
           out.write(text.data(), text.size()) && out.close();
}

// The totals per sub-volume over the blocks converted so far: block 0 sets
// them, every later block adds its counts once (a block's counts are the
// same at every step).
Status write_kvsml_xmls_multi(const PassView& c, OutputContext& out, int step, int subvol, int nvolumes,
                              int64_t ncells, int64_t nnodes) {
    const ConvertState& s = c.state;
    const int V = s.m_nvolumes;
    // subvol counts from 1 and the arrays from 0: with V = 4, subvol 4 uses index 3, while 0 and 5
    // are rejected before anything is indexed.
    const int v = subvol - 1;
    if (v < 0 || v >= V) {
        log_message(LOG_ERROR, "sub-volume %d is outside 1 ... %d.\n", subvol, V);
        return RC_ERROR;
    }
    // The totals live in the output context so that they last from one block's calls to the next.
    BlockMerge& t = out.merge;
    if (s.m_block == 0) {
        // Only a changed size resets the arrays; doing so on every call would wipe the counts of
        // the sub-volumes already handled.
        if (static_cast<int>(t.kvsml_nodes.size()) != V) {
            t.kvsml_nodes.assign(static_cast<size_t>(V), 0);
            t.kvsml_cells.assign(static_cast<size_t>(V), 0);
            t.kvsml_counted_block.assign(static_cast<size_t>(V), -1);
        }
        // Assigned, not added, so the calls for block 0's later steps leave the same totals.
        t.kvsml_nodes[v] = nnodes;
        t.kvsml_cells[v] = ncells;
        t.kvsml_counted_block[v] = 0;
    } else {
        if (static_cast<int>(t.kvsml_nodes.size()) != V) {
            log_message(LOG_ERROR, "block %d has %d sub-volumes, but the earlier blocks were divided differently.\n",
                        s.m_block + 1, V);
            return RC_ERROR;
        }
        // The mark keeps later steps from adding a block again. With 100 nodes in block 0 and 40
        // in block 1, block 1's first step gives 140 and sets the mark to 1; its second step finds
        // 1 and leaves 140.
        if (t.kvsml_counted_block[v] != s.m_block) {
            t.kvsml_nodes[v] += nnodes;
            t.kvsml_cells[v] += ncells;
            t.kvsml_counted_block[v] = s.m_block;
        }
    }
    // Earlier blocks only add up; the totals of v are complete from the last block's first step
    // on, so that block writes the file of every step.
    if (s.m_block != s.m_nblocks - 1) return RC_OK;

    // Cells go before nodes here; both are int64_t, so the compiler would not notice a swap.
    if (!write_kvsml_xmls(c, step, subvol, nvolumes, t.kvsml_cells[v], t.kvsml_nodes[v])) return RC_ERROR;
    // This must be the last call of the conversion: with several blocks, a later call for another
    // sub-volume would find the arrays empty and return the error above.
    if (step == static_cast<int>(c.param.end_step) && subvol == V) {
        log_message(LOG_ERROR, "write_kvsml_xmls_multi ONE TIME FREE\n");
        t.kvsml_nodes.clear();
        t.kvsml_cells.clear();
        t.kvsml_counted_block.clear();
    }
    return RC_OK;
}
