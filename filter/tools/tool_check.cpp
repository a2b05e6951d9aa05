/*
 * Checks one converted data set at a time against its summary and prints one line per problem, or
 * an ok line when there is none. run_check opens the OutputTree of each summary path and hands it
 * to a Checker, whose steps run in a fixed order: summary counts, geometry, bounding box, KVSML
 * files in layout 0, then values. Later steps use what earlier ones leave behind, such as the node
 * extents and the value layout. Problems and notes are collected while checking and printed
 * afterwards, and a full problem list ends the remaining steps.
 */
#include "tools/tool_check.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "tools/kvsml_file.h"
#include "tools/output_tree.h"
#include "tools/tool_files.h"

namespace tools {

namespace {

// Inclusive, with a margin of a few float steps for boxes that were worked
// out by another sequence of float operations than the coordinates.
bool inside(const float* p, const float* lo, const float* hi) {
    // The margin grows with the larger bound of the axis but is at least 1e-6. With bounds -100
    // and 50 it is 1e-6 * 100 = 0.0001, so 50.00005 still counts as inside and 50.001 does not.
    // The test is written as a negated "within" so that a NaN coordinate, for which both
    // comparisons are false, counts as outside.
    for (int a = 0; a < 3; ++a) {
        const float tol = 1e-6f * std::max({1.0f, std::fabs(lo[a]), std::fabs(hi[a])});
        if (!(p[a] >= lo[a] - tol && p[a] <= hi[a] + tol)) return false;
    }
    return true;
}

std::string box_text(const float* box) { return point_text(box) + " .. " + point_text(box + 3); }

// Runs the checks on one opened tree. It keeps references to the tree, the tree's summary and the
// caller's problem list, so these must outlive it; the notes are its own and go with it.
class Checker {
public:
    Checker(OutputTree& tree, Problems& problems) : tree_(tree), svi_(tree.svi()), problems_(problems) {}

    void run() {
        check_summary();
        // Layout 1 finds a sub-volume's data through its groups, so they are mapped before any
        // span is asked for. A failed mapping ends the run, because the later steps would have
        // nothing to look up.
        if (svi_.layout == 1 && !tree_.map_groups(problems_)) return;
        if (!problems_.full()) check_geometry();
        if (!problems_.full()) check_bounding_box();
        // Worked out once, from the first step, and used for all steps. It has to be set before
        // check_kvsml, which compares veclen with its count, and before check_values, which reads
        // by it.
        layout_ = tree_.value_layout(svi_.first_step);
        if (!problems_.full() && svi_.layout == 0) check_kvsml();
        if (!problems_.full()) check_values();
    }

    const std::vector<std::string>& notes() const { return notes_; }

private:
    // "<file>: sub-volume n: " prefixes for the files that hold many sub-volumes.
    std::string in_volume(int v) const { return svi_.layout == 0 ? std::string() : strprintf("sub-volume %d: ", v + 1); }

    void check_summary() {
        // Summed in 64 bits, since the int32 counts of a broken summary can add up to more than an
        // int32 holds.
        int64_t elements = 0;
        for (int v = 0; v < svi_.volumes; ++v) {
            const int32_t n = svi_.volume_nodes[static_cast<size_t>(v)], e = svi_.volume_elements[static_cast<size_t>(v)];
            elements += e;
            // Both counts are zero or neither is: 0 nodes with 5 elements is a problem, and so is
            // 5 nodes with 0 elements.
            if ((n == 0) != (e == 0))
                problems_.add(svi_.path, strprintf("sub-volume %d has %d nodes and %d elements; a sub-volume's nodes are "
                                              "those of its elements",
                                              v + 1, n, e));
        }
        if (elements != svi_.elements)
            problems_.add(svi_.path, strprintf("the sub-volumes' element counts add up to %lld, the summary gives %d elements",
                                          static_cast<long long>(elements), svi_.elements));
    }

    // Layout 2 keeps all sub-volumes in one file of each kind: its size is
    // checked once, not once per sub-volume.
    bool layout2_file_fits(const std::string& path, int64_t bytes, const std::string& what) {
        std::string why;
        const int64_t size = regular_file_size(path, &why);
        if (size < 0) {
            problems_.add(path, why);
            return false;
        }
        // The size must match exactly, so trailing bytes are as much a problem as missing ones.
        // The caller skips reading the file when this fails.
        if (size != bytes) {
            problems_.add(path, strprintf("holds %lld bytes, %s need %lld", static_cast<long long>(size), what.c_str(),
                                     static_cast<long long>(bytes)));
            return false;
        }
        return true;
    }

    void check_geometry() {
        const int V = svi_.volumes;
        const int npe = tree_.nodes_per_element();
        // These turn false only in layout 2, where one wrong shared file rules out that kind of
        // data for all sub-volumes. One problem line then stands for the file instead of one per
        // sub-volume.
        bool coords_usable = true, connect_usable = true;
        if (svi_.layout == 2) {
            int64_t nodes = 0, entries = 0;
            for (int v = 0; v < V; ++v) {
                nodes += tree_.volume_nodes(v);
                entries += tree_.volume_connect(v);
            }
            // A node takes three 4-byte floats and a connectivity entry one 4-byte integer. 1000
            // nodes need 12000 bytes, and 10 elements of 8 nodes need 4 * 80 = 320.
            coords_usable = layout2_file_fits(tree_.layout2_path("coord"), 12 * nodes, "the summary's nodes");
            connect_usable = layout2_file_fits(tree_.layout2_path("connect"), 4 * entries,
                                               strprintf("the summary's elements of %d nodes", npe));
        }
        extents_.assign(6 * static_cast<size_t>(V), 0.0f);
        // Starts as false for each sub-volume; node_extent sets it only after a complete pass, and
        // check_bounding_box looks at no extent without it.
        has_extent_.assign(static_cast<size_t>(V), false);
        std::vector<float> coords;
        std::vector<int32_t> connect;
        for (int v = 0; v < V && !problems_.full(); ++v) {
            const int64_t n = tree_.volume_nodes(v);
            const int64_t elements = svi_.volume_elements[static_cast<size_t>(v)];
            Span coord_span, connect_span;
            std::string why;
            // One of the sub-volume's stretches (span_of finds it) into out.
            // A stretch that cannot be found is a problem in layout 0, where
            // it is a file of its own (the shared files were checked whole).
            auto read_span = [&](auto span_of, Span& span, auto& out) {
                // span_of is a pointer to one of OutputTree's span methods, which lets coordinates
                // and connectivity share this code although their element types differ.
                if (!(tree_.*span_of)(v, span, why)) {
                    if (svi_.layout == 0) problems_.add(span.path, without_path(span.path, why));
                    return false;
                }
                if (reader_.read(span, out, why)) return true;
                problems_.add(span.path, without_path(span.path, why));
                return false;
            };
            const bool have_coords = coords_usable && read_span(&OutputTree::coord_span, coord_span, coords);
            // Read even when the coordinates failed, because the index check below needs only the
            // node count. Only the box test needs both.
            const bool have_connect = connect_usable && read_span(&OutputTree::connect_span, connect_span, connect);
            // node_extent takes its starting values from the first node, so it must not be called
            // for a sub-volume without nodes.
            if (have_coords && n > 0) node_extent(v, coords, coord_span.path);
            if (!have_connect) continue;

            // Connectivity indices among the sub-volume's nodes.
            int64_t bad = 0, first_bad = -1;
            // Indices count from 0 within the sub-volume, so n itself is already outside. Bad
            // entries are counted and the first is kept, which gives one line per sub-volume
            // however many there are. The entry is reported from 0 and its element from 1: entry
            // 17 with 8 nodes per element is in element 17 / 8 + 1 = 3.
            for (size_t i = 0; i < connect.size(); ++i)
                if (connect[i] < 0 || connect[i] >= n) {
                    if (bad++ == 0) first_bad = static_cast<int64_t>(i);
                }
            if (bad > 0)
                problems_.add(connect_span.path,
                              in_volume(v) + strprintf("entry %lld (element %lld) gives node %d, outside the sub-volume's "
                                                  "%lld nodes (0 .. %lld); %lld %s outside",
                                                  static_cast<long long>(first_bad),
                                                  static_cast<long long>(first_bad / npe + 1),
                                                  connect[static_cast<size_t>(first_bad)], static_cast<long long>(n),
                                                  static_cast<long long>(n - 1), static_cast<long long>(bad),
                                                  bad == 1 ? "entry is" : "entries are"));
            if (!have_coords) continue;

            // Every element lies in the sub-volume of its first node.  (The
            // connectivity read holds the summary's elements, except for a
            // sub-volume without nodes, which has no records.)
            const float* box = svi_.volume_box(v);
            int64_t outside = 0, first_outside = -1;
            // Bounded by what was really read as well as by the summary, so that the loop never
            // indexes past the end of connect.
            const int64_t listed = std::min<int64_t>(elements, static_cast<int64_t>(connect.size()) / npe);
            for (int64_t e = 0; e < listed; ++e) {
                const int32_t first = connect[static_cast<size_t>(e * npe)];
                // Such an index would read outside coords in the next line, so the element is left
                // out of the box test.
                if (first < 0 || first >= n) continue;  // reported above
                // The counter is raised only for an element that lies outside, since && stops at
                // an inside one. Comparing its old value with 0 keeps the first such element for
                // the message.
                if (!inside(&coords[3 * static_cast<size_t>(first)], box, box + 3) && outside++ == 0) first_outside = e;
            }
            if (outside > 0) {
                const int32_t first = connect[static_cast<size_t>(first_outside * npe)];
                problems_.add(coord_span.path,
                              in_volume(v) + strprintf("the first node (%d) of element %lld lies at %s, outside the "
                                                  "sub-volume's box %s; %lld %s outside",
                                                  first, static_cast<long long>(first_outside + 1),
                                                  point_text(&coords[3 * static_cast<size_t>(first)]).c_str(),
                                                  box_text(box).c_str(), static_cast<long long>(outside),
                                                  outside == 1 ? "element is" : "elements are"));
            }
        }
    }

    void node_extent(int v, const std::vector<float>& coords, const std::string& path) {
        float* ext = &extents_[6 * static_cast<size_t>(v)];
        const size_t n = coords.size() / 3;
        // Starting from the first node rather than from zero keeps the origin out of the extent
        // when no node lies near it.
        for (int a = 0; a < 3; ++a) ext[a] = ext[3 + a] = coords[static_cast<size_t>(a)];
        for (size_t p = 0; p < n; ++p)
            for (int a = 0; a < 3; ++a) {
                const float c = coords[3 * p + static_cast<size_t>(a)];
                // std::min and std::max do not carry a NaN through reliably, so a non-finite
                // coordinate ends the pass. has_extent_ then stays false and the half-built extent
                // is not used; only the first such node is reported.
                if (!std::isfinite(c)) {
                    problems_.add(path, in_volume(v) + strprintf("node %zu has the coordinate %s", p, float_text(c).c_str()));
                    return;
                }
                ext[a] = std::min(ext[a], c);
                ext[3 + a] = std::max(ext[3 + a], c);
            }
        // Set last, so that it vouches for an extent taken over all nodes of the sub-volume.
        has_extent_[static_cast<size_t>(v)] = true;
    }

    void check_bounding_box() {
        // Stays true only while each sub-volume with an extent has a box exactly equal to it. One
        // that differs is enough to read the boxes as octree cells.
        bool node_extent_boxes = true, any = false;
        int first_outside = -1;
        for (int v = 0; v < svi_.volumes; ++v) {
            if (!has_extent_[static_cast<size_t>(v)]) continue;
            any = true;
            const float* ext = &extents_[6 * static_cast<size_t>(v)];
            // Compared exactly, without the margin of inside(): a box that was written as the
            // extent of its nodes holds the very same floats, while an octree cell would match all
            // six only by chance.
            if (!std::equal(ext, ext + 6, svi_.volume_box(v))) node_extent_boxes = false;
            // The extent's minimum and maximum corners both lying inside means that all its nodes
            // do, so two point tests replace one per node. Only the first sub-volume that reaches
            // outside is kept.
            if (first_outside < 0 && !(inside(ext, svi_.box, svi_.box + 3) && inside(ext + 3, svi_.box, svi_.box + 3)))
                first_outside = v;
        }
        // Without a usable extent nothing is known about the boxes, so neither a note nor a
        // problem is given.
        if (!any) return;
        notes_.push_back(node_extent_boxes
                             ? "every sub-volume box is the extent of its nodes (as written for structured grids)"
                             : "the sub-volume boxes are octree cells");
        if (first_outside < 0) return;
        // Decides between a note and a problem. Nodes outside the bounding box are accepted only
        // when the boxes are node extents, which marks a grid divided in index space; with octree
        // cells they are an error.
        if (node_extent_boxes) {
            notes_.push_back("the nodes do not lie in the bounding box " + box_text(svi_.box) +
                             ": a structured grid divided in index space, whose nodes are not compared with it");
            return;
        }
        Span span;
        std::string why;
        // Called only for the path to report. The result is not tested because this sub-volume has
        // an extent, so its span was already found in check_geometry.
        tree_.coord_span(first_outside, span, why);
        problems_.add(span.path, in_volume(first_outside) +
                                     strprintf("the nodes reach %s, outside the summary's bounding box %s",
                                          box_text(&extents_[6 * static_cast<size_t>(first_outside)]).c_str(),
                                          box_text(svi_.box).c_str()));
    }

    void check_named_file(const std::string& kvsml, const std::string& named, const std::string& expected,
                          const char* what) {
        // Returns at once, since an empty name would make the path below that of the directory
        // itself.
        if (named.empty()) {
            problems_.add(kvsml, strprintf("names no %s file", what));
            return;
        }
        if (named != OutputTree::file_name(expected))
            problems_.add(kvsml, strprintf("names %s as its %s file, the sub-volume's is %s", named.c_str(), what,
                                      OutputTree::file_name(expected).c_str()));
        // Tested apart from the name comparison, so a wrong name that also leads to no file gives
        // two problem lines.
        if (regular_file_size(tree_.dir() + "/" + named) < 0)
            problems_.add(kvsml, strprintf("names the %s file %s, which is missing", what, named.c_str()));
    }

    void check_kvsml() {
        const std::string cell_type = svi_.element().kvsml_name;
        // The 64-bit counter can step past last_step even when that is the largest int32, where an
        // int would overflow and the loop would not end properly.
        for (int64_t step = svi_.first_step; step <= svi_.last_step && !problems_.full(); ++step)
            for (int v = 0; v < svi_.volumes && !problems_.full(); ++v) {
                const int s = static_cast<int>(step);
                const std::string path = tree_.kvsml_path(s, v);
                KvsmlObject o;
                std::string error;
                if (!read_kvsml(path, o, error)) {
                    problems_.add(path, without_path(path, error));
                    // Without a parsed object the comparisons below would only report default
                    // fields, so the file gets this one line.
                    continue;
                }
                if (!o.has_object || o.object_type != "UnstructuredVolumeObject")
                    problems_.add(path, "holds no <Object type=\"UnstructuredVolumeObject\">");
                if (o.cell_type != cell_type)
                    problems_.add(path, strprintf("gives the cell type \"%s\", the summary's element type is \"%s\"",
                                             o.cell_type.c_str(), cell_type.c_str()));
                if (o.nnodes != tree_.volume_nodes(v))
                    problems_.add(path, strprintf("gives nnodes %lld, the summary gives sub-volume %d %lld nodes",
                                             static_cast<long long>(o.nnodes), v + 1,
                                             static_cast<long long>(tree_.volume_nodes(v))));
                if (o.ncells != svi_.volume_elements[static_cast<size_t>(v)])
                    problems_.add(path, strprintf("gives ncells %lld, the summary gives sub-volume %d %d elements",
                                             static_cast<long long>(o.ncells), v + 1,
                                             svi_.volume_elements[static_cast<size_t>(v)]));
                // Two values are accepted: the number of kinds, or 1 for a selected component.
                // With 4 kinds a veclen of 3 is reported here. A veclen of 4 passes, but the next
                // branch reports it when the value files hold, say, 1 value per node.
                if (o.veclen != svi_.kinds && o.veclen != 1)
                    problems_.add(path, strprintf("gives veclen %lld; all %d kinds are veclen %d, a selected component 1",
                                             static_cast<long long>(o.veclen), svi_.kinds, svi_.kinds));
                else if (o.veclen == svi_.kinds && svi_.kinds > 1 && layout_.known && layout_.count != svi_.kinds)
                    problems_.add(path, strprintf("gives veclen %d (all kinds), but the value files hold %d values per node",
                                             svi_.kinds, layout_.count));
                check_named_file(path, o.value_file, tree_.layout0_value_path(s, v), "value");
                check_named_file(path, o.coord_file, tree_.layout0_path(v, "coord"), "coordinate");
                check_named_file(path, o.connect_file, tree_.layout0_path(v, "connect"), "connectivity");
            }
    }

    void check_values() {
        const ValueLayout& layout = layout_;
        // The number of values per node gives the size of every block, so nothing can be read
        // without it. In layout 0 the problem goes to the first step's first value file, otherwise
        // to the summary.
        if (!layout.known) {
            problems_.add(svi_.layout == 0 ? tree_.layout0_value_path(svi_.first_step, 0) : svi_.path,
                          layout.why_unknown);
            return;
        }
        const int64_t S = svi_.steps();
        ColumnRanges ranges;
        // The size follows from the step and value counts of the data set, which can be huge in a
        // damaged one. A failed allocation becomes a problem line instead of ending the tool.
        try {
            ranges.reset(layout.count, S);
        } catch (const std::bad_alloc&) {
            problems_.add(svi_.path, "the value ranges of its steps can not be held in memory");
            return;
        }
        int64_t all_nodes = 0;
        for (int v = 0; v < svi_.volumes; ++v) all_nodes += tree_.volume_nodes(v);
        std::vector<float> block;
        // Blocks of no values hold nothing to read; only layouts 0 and 2 have
        // files of them to find.
        const bool nothing_to_read = layout.count == 0 && svi_.layout == 1;
        for (int64_t t = 0; t < S && !problems_.full() && !nothing_to_read; ++t) {
            // The cast loses nothing: first_step + t is at most last_step, which is an int32.
            const int step = static_cast<int>(svi_.first_step + t);
            // Each step has its own shared value file in layout 2, checked once before its blocks
            // are read. 1000 nodes with 3 values each need 4 * 1000 * 3 = 12000 bytes; a file of
            // another size is reported and its step skipped.
            if (svi_.layout == 2 &&
                !layout2_file_fits(tree_.layout2_value_path(step), 4 * all_nodes * layout.count,
                                   strprintf("the summary's nodes with %d values each", layout.count)))
                continue;
            for (int v = 0; v < svi_.volumes && !problems_.full(); ++v) {
                // Layout 0 does not skip an empty sub-volume, because it has a value file of its
                // own that must still be found.
                if (svi_.layout != 0 && tree_.volume_nodes(v) == 0) continue;
                Span span;
                std::string why;
                if (!tree_.value_span(step, v, layout, span, why)) {
                    if (svi_.layout == 0) problems_.add(span.path, without_path(span.path, why));
                    continue;
                }
                if (!reader_.read(span, block, why)) {
                    problems_.add(span.path, without_path(span.path, why));
                    continue;
                }
                // Adds the block to the ranges of step t, counted from 0 and not from first_step.
                // The ranges are compared with the summary only after the loops, once the blocks
                // of all sub-volumes are in.
                ranges.add_block(t, block.data(), tree_.volume_nodes(v));
            }
        }
        // A full list may have cut the loops short, and ranges over part of the values would give
        // false differences.
        if (problems_.full()) return;
        std::vector<std::string> differences;
        const ValueMapping mapping = resolve_values(svi_, layout, ranges, 0, differences, 20);
        for (const std::string& d : differences) problems_.add(svi_.path, d);
        notes_.push_back(strprintf("value blocks of %d values per node", layout.count) +
                         (mapping.note.empty() ? std::string() : "; " + mapping.note));
    }

    OutputTree& tree_;
    const SviSummary& svi_;
    Problems& problems_;
    SpanReader reader_;
    std::vector<float> extents_;  // per sub-volume: min x y z, max x y z of its nodes
    // False for a sub-volume that has no nodes, whose coordinates could not be read, or that holds
    // a non-finite one.
    std::vector<bool> has_extent_;
    ValueLayout layout_;  // of the value files, from the first step's
    std::vector<std::string> notes_;
};

// The number of files for the ok line, the summary included. Layout 0 has a coordinate and a
// connectivity file per sub-volume, and a KVSML and a value file per sub-volume and step: 8
// sub-volumes and 3 steps give 1 + 2 * 8 * 4 = 65. Layout 2 has the summary, one coordinate file,
// one connectivity file and one value file per step.
int64_t files_of(const OutputTree& tree) {
    const SviSummary& s = tree.svi();
    switch (s.layout) {
        case 0: return 1 + 2 * int64_t{s.volumes} * (1 + s.steps());
        case 1: return 1 + s.files;
        default: return 3 + s.steps();
    }
}

}  // namespace

int run_check(const std::vector<std::string>& svi_paths, bool verbose, std::FILE* out, std::FILE* err) {
    size_t total = 0;
    for (const std::string& path : svi_paths) {
        // New for each summary, so the line limit applies to one data set and a broken one does
        // not keep the next from being checked.
        Problems problems;
        OutputTree tree;
        std::string error;
        std::vector<std::string> notes;
        if (!tree.open(path, error)) {
            problems.add(path, without_path(path, error));
        } else {
            Checker checker(tree, problems);
            checker.run();
            // Copied, because the checker and its notes are gone at the end of this block while
            // the printing comes after it.
            notes = checker.notes();
        }
        for (const std::string& line : problems.lines()) std::fprintf(out, "%s\n", line.c_str());
        if (problems.full()) std::fprintf(out, "%s: stopped after %zu problems\n", path.c_str(), problems.size());
        if (verbose)
            for (const std::string& note : notes) std::fprintf(out, "%s: note: %s\n", path.c_str(), note.c_str());
        // An open that failed has added a problem, so the summary is read here only from a tree
        // that was opened.
        if (problems.empty()) {
            const SviSummary& s = tree.svi();
            std::fprintf(out, "%s: ok: %d sub-volume%s, %lld step%s, layout %d, %lld files\n", path.c_str(), s.volumes,
                         s.volumes == 1 ? "" : "s", static_cast<long long>(s.steps()), s.steps() == 1 ? "" : "s",
                         s.layout, static_cast<long long>(files_of(tree)));
        }
        total += problems.size();
    }
    // Output is buffered, so a full disk may show only at the flush. The status is then 1 even
    // when no problem was found, since the caller can not rely on an incomplete report.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "zolk_filter --check: can not write the report\n");
        return 1;
    }
    if (total > 0) {
        std::fprintf(err, "zolk_filter --check: %zu problem%s found\n", total, total == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

}  // namespace tools
