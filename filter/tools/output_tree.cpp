/*
 * Works out where each sub-volume's nodes, elements and values lie in the output files a summary
 * file describes: files per sub-volume (layout 0), group files (1) or whole-mesh files (2). open
 * reads the summary and sums up the record positions; in layout 1 map_groups must follow, because
 * the value layout and the spans use its tables. value_layout finds the number of values per node,
 * the span methods give path, offset and length, and SpanReader reads them. ColumnRanges gathers
 * the ranges of value blocks, from which resolve_values tells which kinds the files hold and in
 * which order.
 */
#include "tools/output_tree.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>

#include "tools/kvsml_file.h"
#include "write/output_file_names.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// Both words are 32-bit integers, so the geometry of a group file starts at byte 8.
constexpr int32_t kHeaderWords = 2;  // a group file's first and last sub-volume

// The count most entries of `votes` give (the smallest among equals), -1
// when there are none.
int64_t majority(const std::map<int64_t, int64_t>& votes) {
    int64_t best = -1, best_votes = 0;
    for (const auto& [count, n] : votes)
        if (n > best_votes) {
            best = count;
            best_votes = n;
        }
    return best;
}

// The size must match exactly, so a file that is too long is refused like one cut short. The text
// in what is the middle of the message and ends in a verb, such as "need".
bool size_is(const std::string& path, int64_t bytes, const char* what, std::string& why) {
    std::string missing;
    const int64_t size = regular_file_size(path, &missing);
    if (size < 0) {
        why = path + ": " + missing;
        return false;
    }
    if (size != bytes) {
        why = strprintf("%s: holds %lld bytes, %s %lld", path.c_str(), static_cast<long long>(size), what,
                   static_cast<long long>(bytes));
        return false;
    }
    return true;
}

}  // namespace

// ---- ColumnRanges ----

void ColumnRanges::reset(int32_t columns, int64_t steps) {
    columns_ = columns;
    steps_ = steps;
    for (int w = 0; w < 2; ++w) {
        // Index 0 holds the block read kind after kind, index 1 the same block read node after
        // node.
        ranges_[w].assign(static_cast<size_t>(columns) * static_cast<size_t>(steps), Range{});
        nonzero_[w].assign(static_cast<size_t>(columns), false);
    }
}

void ColumnRanges::widen(Range& r, float v) {
    // A NaN would fail both comparisons and, as the first value, would stay as the range; leaving
    // it out keeps the range to real numbers.
    if (std::isnan(v)) return;
    if (!r.seen) {
        r.lo = r.hi = v;
        r.seen = true;
    } else {
        if (v < r.lo) r.lo = v;
        if (v > r.hi) r.hi = v;
    }
}

void ColumnRanges::add_block(int64_t step_index, const float* block, int64_t nodes) {
    if (step_index < 0 || step_index >= steps_ || columns_ <= 0) return;
    const size_t n = static_cast<size_t>(nodes), C = static_cast<size_t>(columns_);
    for (size_t c = 0; c < C; ++c) {
        Range& km = at(0, step_index, static_cast<int32_t>(c));
        Range& nm = at(1, step_index, static_cast<int32_t>(c));
        for (size_t p = 0; p < n; ++p) {
            // Each block is read both ways at once, since its order may not be known yet. With 3
            // nodes and 2 columns, column 1 of node 0 is entry 3 kind after kind and entry 1 node
            // after node. The block must hold nodes * columns values.
            const float k = block[c * n + p], m = block[p * C + c];
            widen(km, k);
            widen(nm, m);
            // A NaN compares unequal to 0, so a column with one does not count as all zeros,
            // although the range leaves it out.
            if (k != 0) nonzero_[0][c] = true;
            if (m != 0) nonzero_[1][c] = true;
        }
    }
}

bool ColumnRanges::get(Arrangement a, int64_t step_index, int32_t column, float& lo, float& hi) const {
    if (step_index < 0 || step_index >= steps_ || column < 0 || column >= columns_) return false;
    const Range& r = at(a == Arrangement::NodeMajor ? 1 : 0, step_index, column);
    lo = r.lo;
    hi = r.hi;
    // False also when the column had nothing but NaN or no block was added for the step; lo and hi
    // mean nothing then.
    return r.seen;
}

bool ColumnRanges::all_zero(Arrangement a, int32_t column) const {
    if (column < 0 || column >= columns_) return false;
    // This looks at all steps together and says only that no other value was seen, so it also
    // holds for a column before any block was added.
    return !nonzero_[a == Arrangement::NodeMajor ? 1 : 0][static_cast<size_t>(column)];
}

// ---- OutputTree ----

bool OutputTree::open(const std::string& svi_path, std::string& error) {
    const fs::path p(svi_path);
    const std::string name = p.filename().string();
    // The length test also refuses a bare ".svi", which would leave an empty prefix for the names
    // of the other files.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".svi") != 0) {
        error = svi_path + ": a summary file's name is <prefix>.svi";
        return false;
    }
    if (!read_svi(svi_path, svi_, error)) return false;
    dir_ = p.parent_path().string();
    // A path without a directory has an empty parent; the dot keeps dir_ + "/" from pointing at
    // the root directory.
    if (dir_.empty()) dir_.assign(1, '.');
    prefix_ = name.substr(0, name.size() - 4);
    groups_.clear();
    // The value count of a tree opened earlier must not carry over; it stays unknown until
    // map_groups finds the new one.
    group_count_ = -1;
    const size_t V = static_cast<size_t>(svi_.volumes);
    try {
        node_start_.assign(V + 1, 0);
        connect_start_.assign(V + 1, 0);
    } catch (const std::bad_alloc&) {
        error = svi_path + ": its sub-volume tables can not be held in memory";
        return false;
    }
    // Running totals with one entry more than there are sub-volumes: entry v is what lies before
    // sub-volume v, the last entry the whole mesh. Node counts of 27, 18 and 9 give 0, 27, 45, 54.
    for (size_t v = 0; v < V; ++v) {
        node_start_[v + 1] = node_start_[v] + svi_.volume_nodes[v];
        connect_start_[v + 1] = connect_start_[v] + volume_connect(static_cast<int>(v));
    }
    return true;
}

// Sub-volumes are counted from 0 in the code and from 1 in the file names, hence v + 1 here and in
// the step paths below.
std::string OutputTree::layout0_path(int v, const char* what) const {
    return dir_ + "/" + output_names::subvolume_base(prefix_, v + 1, svi_.volumes) + "_" + what + ".dat";
}

std::string OutputTree::kvsml_path(int step, int v) const {
    return dir_ + "/" + output_names::subvolume_step_base(prefix_, step, v + 1, svi_.volumes) + ".kvsml";
}

std::string OutputTree::layout0_value_path(int step, int v) const {
    return dir_ + "/" + output_names::subvolume_step_base(prefix_, step, v + 1, svi_.volumes) + "_value.dat";
}

// Group files are counted from 1 in their names as well.
std::string OutputTree::group_path(int64_t i) const {
    return dir_ + "/" + output_names::group_file(prefix_, i + 1, svi_.files);
}

std::string OutputTree::layout2_path(const char* what) const {
    return dir_ + "/" + output_names::whole_geometry_file(prefix_, what);
}

std::string OutputTree::layout2_value_path(int step) const {
    return dir_ + "/" + output_names::whole_value_file(prefix_, step);
}

std::string OutputTree::file_name(const std::string& path) { return fs::path(path).filename().string(); }

// Goes over the group files twice: first it checks the headers and sizes and lets each file vote
// for a number of values per node, then it drops the files that disagree with the majority and
// notes where each sub-volume's records start. Bad files go to problems and the run goes on; false
// comes back only when there is nothing to map, no memory, or the list of problems is full.
bool OutputTree::map_groups(Problems& problems) {
    if (svi_.layout != 1) return true;
    const int64_t V = svi_.volumes, F = svi_.files, S = svi_.steps();
    if (F < 1) {
        problems.add(svi_.path, "layout 1 with 0 output files: the sub-volumes are in no file");
        return false;
    }
    try {
        groups_.clear();
        group_of_.assign(static_cast<size_t>(V), -1);
        geometry_offset_.assign(static_cast<size_t>(V), 0);
        nodes_before_.assign(static_cast<size_t>(V), 0);
    } catch (const std::bad_alloc&) {
        problems.add(svi_.path, "the group tables can not be held in memory");
        return false;
    }
    std::map<int64_t, int64_t> votes;
    std::vector<int64_t> candidates;  // per group: its values per node, -1 none
    int64_t expected = 0;             // the next group's first sub-volume, -1 unknown
    for (int64_t i = 0; i < F && !problems.full(); ++i) {
        const std::string path = group_path(i);
        // The group and its candidate are added before anything can fail, so both lists stay
        // indexed by file number even when a file is skipped.
        groups_.push_back(Group{});
        candidates.push_back(-1);
        Group& g = groups_.back();
        InputFile in;
        std::string error;
        int32_t header[kHeaderWords];
        if (!in.open(path, error)) {
            problems.add(path, without_path(path, error));
            // Without a readable header the end of this group is unknown, so the next file's start
            // is not compared with anything and one bad file does not bring a second complaint.
            expected = -1;
            continue;
        }
        g.size = in.size();
        if (g.size < 4 * kHeaderWords) {
            problems.add(path, strprintf("holds %lld bytes, fewer than its two header words", static_cast<long long>(g.size)));
            expected = -1;
            continue;
        }
        if (!in.read_at(0, header, sizeof header, error)) {
            problems.add(path, without_path(path, error));
            expected = -1;
            continue;
        }
        g.first = header[0];
        g.last = header[1];
        // A last of first - 1 is allowed and stands for a group without sub-volumes.
        if (g.first < 0 || g.last < g.first - 1 || g.last >= V) {
            problems.add(path, strprintf("its header gives the sub-volumes %d .. %d (from 0), outside 0 .. %lld", g.first,
                                    g.last, static_cast<long long>(V - 1)));
            expected = -1;
            continue;
        }
        if (expected >= 0 && g.first != expected) {
            problems.add(path, strprintf("its header starts at sub-volume %d (from 0), but the file before it ends at %lld",
                                    g.first, static_cast<long long>(expected - 1)));
            expected = -1;
            continue;
        }
        expected = int64_t{g.last} + 1;
        int64_t offset = 4 * kHeaderWords;
        for (int32_t v = g.first; v <= g.last; ++v) {
            // A sub-volume with nodes has its connectivity (4 bytes an entry) and then its
            // coordinates (12 bytes a node); one without nodes has no records. With 64 entries and
            // 27 nodes that is 256 + 324 = 580 bytes.
            if (volume_nodes(v) > 0) offset += 4 * volume_connect(v) + 12 * volume_nodes(v);
            g.nodes += volume_nodes(v);
        }
        g.geometry_bytes = offset - 4 * kHeaderWords;
        // What follows the geometry must be the values of all steps.
        const int64_t left = g.size - offset;
        if (left < 0) {
            problems.add(path, strprintf("holds %lld bytes, fewer than the %lld of its header and its sub-volumes' geometry",
                                    static_cast<long long>(g.size), static_cast<long long>(offset)));
            continue;
        }
        // Without nodes there can be no values, so such a file has no vote on the count and is
        // usable only if it ends right here.
        if (g.nodes == 0) {
            if (left != 0)
                problems.add(path, strprintf("holds %lld bytes after the geometry of sub-volumes without nodes",
                                        static_cast<long long>(left)));
            else
                g.usable = true;
            continue;
        }
        if (left == 0) {  // no values: no kinds, or a count of 0
            candidates.back() = 0;
            ++votes[0];
            g.usable = true;
            continue;
        }
        // One step's value blocks of one value per node; steps and nodes
        // come from the summary, so the product is formed only when it fits.
        g.usable = true;
        if (4.0L * static_cast<long double>(S) * static_cast<long double>(g.nodes) > static_cast<long double>(left))
            continue;
        // The bytes of one value per node over all steps. With 2 steps and 27 nodes the unit is
        // 216, so 864 bytes left mean 4 values per node.
        const int64_t unit = 4 * S * g.nodes;
        if (left % unit == 0) {
            candidates.back() = left / unit;
            ++votes[left / unit];
        }
    }
    if (problems.full()) return false;

    // The value count all group files agree on; a file that gives another
    // (or none) is refused.
    std::map<int64_t, int64_t> fitting;
    for (const auto& [count, n] : votes)
        if (count <= svi_.kinds) fitting[count] = n;
    const int64_t count = majority(fitting);
    group_count_ = count >= 0 ? static_cast<int32_t>(count) : -1;
    for (size_t i = 0; i < groups_.size(); ++i) {
        Group& g = groups_[i];
        if (!g.usable || g.nodes == 0) continue;
        // The second test is needed: with no common count, a candidate of -1 would equal count and
        // the file would pass as usable.
        if (candidates[i] != count || count < 0) {
            g.usable = false;
            const std::string path = group_path(static_cast<int64_t>(i));
            if (count < 0)
                problems.add(path, strprintf("holds %lld bytes, which fit no whole number (at most %d) of values per node "
                                        "in %lld steps",
                                        static_cast<long long>(g.size), svi_.kinds, static_cast<long long>(S)));
            else
                problems.add(path, strprintf("holds %lld bytes, but %lld steps of %lld values per node (as the other files "
                                        "give) need %lld",
                                        static_cast<long long>(g.size), static_cast<long long>(S),
                                        static_cast<long long>(count),
                                        static_cast<long long>(4 * kHeaderWords + g.geometry_bytes +
                                                               4 * S * g.nodes * count)));
        }
    }
    // Where each sub-volume's records lie in its group; a sub-volume that
    // two files claim (possible only after a header that could not be read)
    // is taken by the first usable one.
    for (size_t i = 0; i < groups_.size(); ++i) {
        const Group& g = groups_[i];
        if (!g.usable) continue;
        // The same walk as in the first pass, now noting the start of each sub-volume: its byte
        // offset for the geometry and the nodes before it in the group for the values.
        int64_t offset = 4 * kHeaderWords, before = 0;
        for (int32_t v = g.first; v <= g.last; ++v) {
            const size_t at = static_cast<size_t>(v);
            if (group_of_[at] < 0) {
                group_of_[at] = static_cast<int32_t>(i);
                geometry_offset_[at] = offset;
                nodes_before_[at] = before;
            }
            // The offset moves on even when an earlier file has taken the sub-volume, because this
            // file still holds its records.
            if (volume_nodes(v) > 0) offset += 4 * volume_connect(v) + 12 * volume_nodes(v);
            before += volume_nodes(v);
        }
    }
    // Gaps between files show up at the next header, but after the last file there is none, so its
    // end is compared with the summary here. This is left out when the end of the last file is
    // unknown.
    if (expected >= 0 && expected != V && static_cast<int64_t>(groups_.size()) == F)
        problems.add(group_path(F - 1), strprintf("the last group file ends at sub-volume %lld (from 0), the summary has %lld",
                                             static_cast<long long>(expected - 1), static_cast<long long>(V)));
    return true;
}

ValueLayout OutputTree::value_layout(int step) const {
    ValueLayout layout;
    const int32_t K = svi_.kinds;
    // With no kinds there is nothing to measure, so the layout is known without looking at a file.
    if (K == 0) {
        layout.known = true;
        return layout;
    }
    // Layout 2 files have a row for each kind of the summary, written or not, so the count needs
    // no vote; resolve_values sorts out the rows that were not written.
    if (svi_.layout == 2) {
        layout.known = true;
        layout.count = K;
        layout.all_kind_rows = true;
        return layout;
    }
    int64_t count = -1;
    int sample = -1;  // a sub-volume with nodes, whose KVSML file tells the arrangement
    if (svi_.layout == 1) {
        // The count found by map_groups; it is -1 until that has run.
        count = group_count_;
        if (count < 0) layout.why_unknown = "the group files agree on no number of values per node";
    } else {
        std::map<int64_t, int64_t> votes;
        for (int v = 0; v < svi_.volumes; ++v) {
            const int64_t n = volume_nodes(v);
            if (n == 0) continue;
            const int64_t size = regular_file_size(layout0_value_path(step, v));
            // Missing files and sizes that give no whole count, or more values than there are
            // kinds, do not vote. For 27 nodes, 432 bytes are 4 values per node and 430 bytes are
            // none.
            if (size < 0 || size % (4 * n) != 0 || size / (4 * n) > K) continue;
            ++votes[size / (4 * n)];
            if (sample < 0) sample = v;
        }
        count = majority(votes);
        if (count < 0)
            layout.why_unknown = strprintf("no value file of step %d holds a whole number (at most %d) of values per node",
                                      step, K);
    }
    if (count < 0) return layout;
    layout.known = true;
    layout.count = static_cast<int32_t>(count);
    // With one value per node both orders are the same bytes, so the arrangement does not matter.
    if (count <= 1) return layout;
    // Fewer values than kinds come node after node. With all kinds the size fits both orders, so
    // the question stays open unless the KVSML file below settles it.
    layout.arrangement = count < K ? Arrangement::NodeMajor : Arrangement::Either;
    if (svi_.layout == 0 && count == K && sample >= 0) {
        // All kinds are described as one vector of K; a selected component
        // (or one past the last) as veclen 1, node after node.
        KvsmlObject object;
        std::string error;
        // The count is at least 2 here, so the two tests cannot both hold. An unreadable file or
        // another veclen leaves the arrangement at Either, and resolve_values then tries both
        // orders.
        if (read_kvsml(kvsml_path(step, sample), object, error)) {
            if (object.veclen == K) layout.arrangement = Arrangement::KindMajor;
            if (object.veclen == 1) layout.arrangement = Arrangement::NodeMajor;
        }
    }
    return layout;
}

int32_t OutputTree::usable_group_of(int v, std::string& why) const {
    // The table is empty before map_groups has filled it, which gives the same answer as a
    // sub-volume in no usable group.
    const int32_t g = group_of_.empty() ? -1 : group_of_[static_cast<size_t>(v)];
    if (g < 0) why = strprintf("sub-volume %d lies in no usable group file", v + 1);
    return g;
}

bool OutputTree::coord_span(int v, Span& span, std::string& why) const {
    const int64_t n = volume_nodes(v);
    span = Span{};
    // Three 4-byte coordinates per node.
    span.bytes = 12 * n;
    switch (svi_.layout) {
        case 0:
            span.path = layout0_path(v, "coord");
            return size_is(span.path, span.bytes, strprintf("sub-volume %d's %lld nodes need", v + 1,
                                                       static_cast<long long>(n)).c_str(), why);
        case 1: {
            const int32_t g = usable_group_of(v, why);
            if (g < 0) return false;
            span.path = group_path(g);
            // The coordinates follow the connectivity of the same sub-volume, which has to be
            // skipped. The file size needs no check here, since map_groups marks a group usable
            // only after checking it.
            span.offset = geometry_offset_[static_cast<size_t>(v)] + 4 * volume_connect(v);
            return true;
        }
        default:
            span.path = layout2_path("coord");
            span.offset = 12 * node_start_[static_cast<size_t>(v)];
            // The size of the whole file is checked, not just the end of this span, so a wrong
            // file is refused for every sub-volume alike.
            return size_is(span.path, 12 * node_start_.back(), "the summary's nodes need", why);
    }
}

bool OutputTree::connect_span(int v, Span& span, std::string& why) const {
    const int64_t entries = volume_connect(v);
    span = Span{};
    span.bytes = 4 * entries;
    switch (svi_.layout) {
        case 0:
            span.path = layout0_path(v, "connect");
            return size_is(span.path, span.bytes,
                           strprintf("sub-volume %d's %d elements of %d nodes need", v + 1,
                                svi_.volume_elements[static_cast<size_t>(v)], nodes_per_element())
                               .c_str(),
                           why);
        case 1: {
            const int32_t g = usable_group_of(v, why);
            if (g < 0) return false;
            span.path = group_path(g);
            span.offset = geometry_offset_[static_cast<size_t>(v)];
            // map_groups gives such a sub-volume no bytes in the file, so reading its entries
            // would return the records of the next one.
            if (volume_nodes(v) == 0) span.bytes = 0;  // a sub-volume without nodes has no records
            return true;
        }
        default:
            span.path = layout2_path("connect");
            span.offset = 4 * connect_start_[static_cast<size_t>(v)];
            return size_is(span.path, 4 * connect_start_.back(),
                           strprintf("the summary's elements of %d nodes need", nodes_per_element()).c_str(), why);
    }
}

bool OutputTree::value_span(int step, int v, const ValueLayout& layout, Span& span, std::string& why) const {
    const int64_t n = volume_nodes(v);
    span = Span{};
    if (!layout.known) {
        why = layout.why_unknown;
        return false;
    }
    span.bytes = 4 * n * layout.count;
    // The step number counts from the first step of the summary: step 12 of a run starting at 10
    // is block 2.
    const int64_t t = int64_t{step} - svi_.first_step;
    switch (svi_.layout) {
        case 0:
            span.path = layout0_value_path(step, v);
            return size_is(span.path, span.bytes,
                           strprintf("sub-volume %d's %lld nodes with %d values each need", v + 1,
                                static_cast<long long>(n), layout.count)
                               .c_str(),
                           why);
        case 1: {
            const int32_t g = usable_group_of(v, why);
            if (g < 0) return false;
            const Group& group = groups_[static_cast<size_t>(g)];
            span.path = group_path(g);
            // The values of a group lie step after step, and within a step sub-volume after
            // sub-volume. With 1000 bytes of geometry, 4 values per node and 50 nodes in the
            // group, the second step of a sub-volume with 27 nodes before it starts at 8 + 1000 +
            // 16 * (50 + 27) = 2240.
            span.offset = 4 * kHeaderWords + group.geometry_bytes +
                          4 * layout.count * (t * group.nodes + nodes_before_[static_cast<size_t>(v)]);
            return true;
        }
        default:
            span.path = layout2_value_path(step);
            // There is one file per step, so only the nodes of the sub-volumes before this one
            // count: 27 of them with 4 values each give offset 432.
            span.offset = 4 * layout.count * node_start_[static_cast<size_t>(v)];
            return size_is(span.path, 4 * layout.count * node_start_.back(),
                           strprintf("the summary's nodes with %d values each need", layout.count).c_str(), why);
    }
}

// ---- SpanReader ----

template <typename T>
bool SpanReader::read_span(const Span& span, std::vector<T>& out, std::string& error) {
    try {
        // Both element types take 4 bytes, so the byte count divided by 4 is the number of
        // entries.
        out.resize(static_cast<size_t>(span.bytes / 4));
    } catch (const std::bad_alloc&) {
        error = strprintf("%s: %lld bytes can not be held in memory", span.path.c_str(), static_cast<long long>(span.bytes));
        return false;
    }
    // An empty span succeeds with an empty vector and no file is opened, so its path need not
    // exist.
    if (span.bytes == 0) return true;
    // The file stays open between calls, so spans that follow each other in one group or
    // whole-mesh file open it once. After a failed open the flag is false and the next call tries
    // again, even for the same path.
    if (!open_ || file_.path() != span.path) {
        open_ = file_.open(span.path, error);
        if (!open_) return false;
    }
    return file_.read_at(span.offset, out.data(), static_cast<size_t>(span.bytes), error);
}

bool SpanReader::read(const Span& span, std::vector<float>& out, std::string& error) {
    return read_span(span, out, error);
}

bool SpanReader::read(const Span& span, std::vector<int32_t>& out, std::string& error) {
    return read_span(span, out, error);
}

// ---- resolve_values ----

namespace {

// Exact: the files' range is the summary's.  Within: it lies inside the
// summary's, which may be wider -- the readers take a kind's range over all
// nodes of the input, and a node that no written element uses (nodes of the
// other element types in a per-type pass of a mixed VTK mesh, say) is in no
// value file.
enum class Fit { Exact, Within };

bool fits(float slo, float shi, float lo, float hi, Fit fit) {
    // A NaN bound in the summary sets no limit, so anything fits it. With a summary range of 0 ..
    // 10, files holding 1 .. 9 fit Within but not Exact.
    const bool lo_ok = std::isnan(slo) || (fit == Fit::Exact ? slo == lo : slo <= lo);
    const bool hi_ok = std::isnan(shi) || (fit == Fit::Exact ? shi == hi : shi >= hi);
    return lo_ok && hi_ok;
}

// The first step and kind whose range in the columns (arrangement a, column c
// holding kind first + c) does not fit the summary's, or "".
std::string misfit(const SviSummary& svi, const ColumnRanges& r, Arrangement a, int32_t first, int64_t first_step_index,
                   int64_t step_begin, int64_t step_end, int32_t column_begin, int32_t column_end, Fit fit) {
    for (int64_t s = step_begin; s < step_end; ++s)
        for (int32_t c = column_begin; c < column_end; ++c) {
            float lo, hi;
            // A column without a range for this step cannot contradict the summary and is passed
            // over. An empty range of steps therefore always fits.
            if (!r.get(a, s, c, lo, hi)) continue;
            const int64_t t = first_step_index + s;
            const float slo = svi.range_min(t, first + c), shi = svi.range_max(t, first + c);
            if (!fits(slo, shi, lo, hi, fit))
                return strprintf("step %lld kind %d: the value files hold %s .. %s, %s the summary's range %s .. %s",
                            static_cast<long long>(svi.first_step + t), first + c, float_text(lo).c_str(),
                            float_text(hi).c_str(), fit == Fit::Exact ? "not" : "outside", float_text(slo).c_str(),
                            float_text(shi).c_str());
        }
    return "";
}

void add_note(std::string& notes, const std::string& note) {
    // The same remark can come up for several kinds; it is kept once, and different remarks are
    // joined with semicolons.
    if (notes.find(note) == std::string::npos) notes += (notes.empty() ? "" : "; ") + note;
}

const char* kWiderNote =
    "the summary's ranges are wider than the value files' for some steps and kinds (its ranges count input nodes "
    "that no written element uses)";

}  // namespace

// Decides which kinds of the summary the columns of the value files are and in which order they
// lie, by comparing ranges. Where nothing fits, lines go to differences until it holds limit
// entries; those already in it count too.
ValueMapping resolve_values(const SviSummary& svi, const ValueLayout& layout, const ColumnRanges& ranges,
                            int64_t first_step_index, std::vector<std::string>& differences, size_t limit) {
    ValueMapping m;
    const int32_t C = layout.count, K = svi.kinds;
    m.written.assign(static_cast<size_t>(std::max(C, 0)), true);
    auto add = [&](const std::string& line) {
        if (!line.empty() && differences.size() < limit) differences.push_back(line);
    };
    if (C == 0) return m;
    // The steps the ranges cover; none when they were gathered for other columns.
    const int64_t S = ranges.columns() == C ? std::min<int64_t>(ranges.steps(), svi.steps() - first_step_index) : 0;
    auto check = [&](Arrangement a, int32_t first, int64_t sb, int64_t se, int32_t cb, int32_t ce, Fit fit) {
        return misfit(svi, ranges, a, first, first_step_index, sb, se, cb, ce, fit);
    };

    if (layout.all_kind_rows) {
        // Layout 2 rows of kinds that were not written hold zeros.
        for (int32_t k = 0; k < C; ++k) {
            if (check(Arrangement::KindMajor, 0, 0, S, k, k + 1, Fit::Exact).empty()) continue;
            const std::string outside = check(Arrangement::KindMajor, 0, 0, S, k, k + 1, Fit::Within);
            // This is asked before the wider range, because zeros also lie inside a summary range
            // such as -1 .. 1 and the row would pass as written.
            if (ranges.all_zero(Arrangement::KindMajor, k)) {
                m.written[static_cast<size_t>(k)] = false;
                add_note(m.note, "rows of zeros stand for kinds that were not written (a component was selected)");
            } else if (outside.empty()) {
                add_note(m.note, kWiderNote);
            } else {
                // One check per step, since each check stops at its first misfit and a single call
                // would report only one step.
                for (int64_t s = 0; s < S; ++s) add(check(Arrangement::KindMajor, 0, s, s + 1, k, k + 1, Fit::Within));
            }
        }
        return m;
    }

    std::vector<Arrangement> arrangements;
    // A single column reads the same in both orders, so one is enough to try.
    if (C == 1 || layout.arrangement == Arrangement::KindMajor) arrangements = {Arrangement::KindMajor};
    else if (layout.arrangement == Arrangement::NodeMajor) arrangements = {Arrangement::NodeMajor};
    else arrangements = {Arrangement::KindMajor, Arrangement::NodeMajor};
    // Exact matches are looked for over all orders and first kinds before a looser one is
    // accepted, since a wide summary range can enclose the values of the wrong kind. The first
    // match wins: for 2 values and 3 kinds, first kind 0 is tried before 1.
    for (Fit fit : {Fit::Exact, Fit::Within})
        for (Arrangement a : arrangements)
            for (int32_t first = 0; first + C <= K; ++first)
                if (check(a, first, 0, S, 0, C, fit).empty()) {
                    m.arrangement = a;
                    m.first_kind = first;
                    if (C < K)
                        add_note(m.note, strprintf("the value files hold kinds %d .. %d (found by their ranges)", first,
                                              first + C - 1));
                    else if (arrangements.size() > 1)
                        add_note(m.note, a == Arrangement::KindMajor ? "kind after kind (found by their ranges)"
                                                                     : "node after node (found by their ranges)");
                    if (fit == Fit::Within) add_note(m.note, kWiderNote);
                    return m;
                }

    // Nothing fits in either way. The first order is taken so that the misfits can be worded; for
    // an open arrangement that is kind after kind.
    m.arrangement = arrangements.front();
    if (C < K) {
        // No run of kinds matches, so the columns belong to no known kind, and a comparison column
        // by column would have nothing to compare with.
        m.first_kind = -1;
        add(strprintf("the ranges of the value files' %d values per node fit those of no %d consecutive kinds of the "
                 "summary's %d",
                 C, C, K));
        return m;
    }
    // With as many values as kinds, column c can only be kind c, so each step and kind outside the
    // summary's range gets a line of its own. Within is used because a summary range that is
    // merely wider is no difference.
    for (int64_t s = 0; s < S && differences.size() < limit; ++s)
        for (int32_t c = 0; c < C; ++c) add(check(m.arrangement, 0, s, s + 1, c, c + 1, Fit::Within));
    return m;
}

}  // namespace tools
