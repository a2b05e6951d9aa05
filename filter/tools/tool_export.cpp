/*
 * Turns one step of a converted data set into a VTK multiblock data set with one unstructured grid
 * per sub-volume. run_export opens the tree, settles the step and hands both to an Exporter, whose
 * run works in a fixed order: group mapping for layout 1, the value layout, reading, matching
 * value columns to kinds, then building and writing the grids. Reading is finished before building
 * starts because columns are matched by their ranges over all sub-volumes, so the raw arrays of
 * the whole step are in memory together.
 */
#include "tools/tool_export.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCompositeDataSet.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkIntArray.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLMultiBlockDataWriter.h>

#include <filesystem>
#include <new>
#include <vector>

#include "tools/output_tree.h"
#include "tools/tool_files.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// The raw arrays of one sub-volume: three coordinates per node, one local node index per element
// corner, and layout_.count values per node. All three stay empty for a sub-volume without nodes.
struct VolumeData {
    std::vector<float> coords;
    std::vector<int32_t> connect;
    std::vector<float> values;
};

class Exporter {
public:
    Exporter(OutputTree& tree, std::FILE* err) : tree_(tree), svi_(tree.svi()), err_(err) {}

    // Meant for one call per Exporter, since resolve appends to names_ and array_list_ without
    // clearing them.
    bool run(int step, const std::string& vtm_path, std::FILE* out) {
        if (svi_.layout == 1) {
            Problems problems(20);
            if (!tree_.map_groups(problems) || !problems.empty()) {
                for (const std::string& line : problems.lines()) fail(line);
                return false;
            }
        }
        layout_ = tree_.value_layout(step);
        if (!layout_.known) return fail(svi_.path + ": " + layout_.why_unknown);
        if (!read_all(step)) return false;
        const ValueMapping mapping = resolve(step);

        vtkNew<vtkMultiBlockDataSet> blocks;
        blocks->SetNumberOfBlocks(static_cast<unsigned>(svi_.volumes));
        int64_t points = 0, cells = 0;
        // A sub-volume without nodes still gets a block, an empty grid, so that block v always
        // stands for sub-volume v + 1.
        for (int v = 0; v < svi_.volumes; ++v) {
            vtkSmartPointer<vtkUnstructuredGrid> grid = make_grid(v, mapping);
            if (!grid) return false;
            points += grid->GetNumberOfPoints();
            cells += grid->GetNumberOfCells();
            blocks->SetBlock(static_cast<unsigned>(v), grid);
            blocks->GetMetaData(static_cast<unsigned>(v))
                ->Set(vtkCompositeDataSet::NAME(), strprintf("subvolume_%07d", v + 1).c_str());
            // From here on data_[v] is empty; dropping it now keeps the raw and the VTK form of
            // all sub-volumes from piling up together.
            data_[static_cast<size_t>(v)] = VolumeData{};  // the grid holds its own copy
        }

        // A bare file name has an empty parent and means the current directory, so only a named
        // directory is tested. An error while testing also counts as a missing directory.
        const fs::path parent = fs::path(vtm_path).parent_path();
        std::error_code ec;
        if (!parent.empty() && !fs::is_directory(parent, ec))
            return fail(vtm_path + ": its directory " + parent.string() + " does not exist");
        vtkNew<vtkXMLMultiBlockDataWriter> writer;
        writer->SetFileName(vtm_path.c_str());
        writer->SetInputData(blocks);
        if (writer->Write() != 1 || writer->GetErrorCode() != 0)
            return fail(vtm_path + ": the VTK writer could not write the multiblock data set");
        std::fprintf(out, "%s: step %d of %s: %d sub-volumes, %lld points, %lld cells, %s\n", vtm_path.c_str(), step,
                     svi_.path.c_str(), svi_.volumes, static_cast<long long>(points), static_cast<long long>(cells),
                     array_list_.c_str());
        return std::fflush(out) == 0 || fail("can not write the report");
    }

private:
    // Returns false so that a caller can report and leave in one statement.
    bool fail(const std::string& why) {
        std::fprintf(err_, "zolk_filter --export: %s\n", why.c_str());
        return false;
    }

    // Fills data_ and, along the way, ranges_, which resolve needs complete.
    bool read_all(int step) {
        try {
            data_.assign(static_cast<size_t>(svi_.volumes), VolumeData{});
        } catch (const std::bad_alloc&) {
            return fail(svi_.path + ": its sub-volume tables can not be held in memory");
        }
        // One step slot is enough, as a single step is exported; every add_block below therefore
        // goes to slot 0.
        ranges_.reset(layout_.count, 1);
        for (int v = 0; v < svi_.volumes; ++v) {
            if (tree_.volume_nodes(v) == 0) continue;
            VolumeData& d = data_[static_cast<size_t>(v)];
            Span span;
            std::string why;
            // The order within the chain matters: span is reused, so each read must directly
            // follow the call that set it. The first failure stops the chain and leaves its reason
            // in why.
            if (!tree_.coord_span(v, span, why) || !reader_.read(span, d.coords, why) ||
                !tree_.connect_span(v, span, why) || !reader_.read(span, d.connect, why) ||
                !tree_.value_span(step, v, layout_, span, why) || !reader_.read(span, d.values, why))
                return fail(why);
            ranges_.add_block(0, d.values.data(), tree_.volume_nodes(v));
        }
        return true;
    }

    // Decides which value columns become point arrays and names them. names_ gets one entry per
    // written column, in column order, and make_grid relies on that order.
    ValueMapping resolve(int step) {
        std::vector<std::string> differences;
        ValueMapping m = resolve_values(svi_, layout_, ranges_, int64_t{step} - svi_.first_step, differences, 1);
        for (int32_t c = 0; c < layout_.count; ++c) {
            if (!m.written[static_cast<size_t>(c)]) continue;
            // With first_kind 2, column 1 becomes "value_3"; with a negative first_kind it becomes
            // "column_1".
            const std::string name = m.first_kind >= 0 ? strprintf("value_%d", m.first_kind + c) : strprintf("column_%d", c);
            names_.push_back(name);
            array_list_ += (array_list_.empty() ? "point arrays " : ", ") + name;
        }
        if (array_list_.empty()) array_list_ = "no point arrays";
        if (m.first_kind < 0)
            std::fprintf(err_, "zolk_filter --export: %s: the values match no kinds of the summary; arrays named column_<c>\n",
                         svi_.path.c_str());
        return m;
    }

    // Builds the grid of sub-volume v from data_[v], which read_all must have filled. A null
    // result means that the reason has already been printed.
    vtkSmartPointer<vtkUnstructuredGrid> make_grid(int v, const ValueMapping& mapping) {
        const VolumeData& d = data_[static_cast<size_t>(v)];
        const int64_t n = tree_.volume_nodes(v);
        const int64_t elements = svi_.volume_elements[static_cast<size_t>(v)];
        const int npe = tree_.nodes_per_element();
        auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();

        vtkNew<vtkPoints> points;
        points->SetDataTypeToFloat();
        points->SetNumberOfPoints(static_cast<vtkIdType>(n));
        for (int64_t p = 0; p < n; ++p)
            points->SetPoint(static_cast<vtkIdType>(p), d.coords[3 * static_cast<size_t>(p)],
                             d.coords[3 * static_cast<size_t>(p) + 1], d.coords[3 * static_cast<size_t>(p) + 2]);
        grid->SetPoints(points);

        // read_all skips a sub-volume without nodes, so one that nevertheless claims elements
        // arrives here with an empty connect and is stopped before the loop below indexes it.
        if (static_cast<int64_t>(d.connect.size()) != elements * npe || static_cast<int64_t>(d.coords.size()) != 3 * n) {
            fail(strprintf("%s: sub-volume %d has %lld elements but %lld nodes", svi_.path.c_str(), v + 1,
                      static_cast<long long>(elements), static_cast<long long>(n)));
            return nullptr;
        }
        vtkNew<vtkCellArray> cell_array;
        cell_array->AllocateExact(static_cast<vtkIdType>(elements), static_cast<vtkIdType>(elements * npe));
        std::vector<vtkIdType> ids(static_cast<size_t>(npe));
        for (int64_t e = 0; e < elements; ++e) {
            for (int c = 0; c < npe; ++c) {
                const int32_t local = d.connect[static_cast<size_t>(e * npe + c)];
                // Indices are local to the sub-volume and run from 0 to n - 1. VTK would take a
                // larger one as it is and later look up a point that does not exist.
                if (local < 0 || local >= n) {
                    Span span;
                    std::string why;
                    // Called only for the path of the connectivity file, which the message names.
                    tree_.connect_span(v, span, why);
                    fail(strprintf("%s: sub-volume %d: element %lld names node %d, outside its %lld nodes", span.path.c_str(),
                              v + 1, static_cast<long long>(e + 1), local, static_cast<long long>(n)));
                    return nullptr;
                }
                // Widened one by one, because connect holds 32-bit integers while InsertNextCell
                // takes vtkIdType.
                ids[static_cast<size_t>(c)] = local;
            }
            cell_array->InsertNextCell(npe, ids.data());
        }
        grid->SetCells(svi_.element().vtk_cell_type, cell_array);

        vtkNew<vtkIntArray> subvolume;
        subvolume->SetName("subvolume");
        subvolume->SetNumberOfTuples(static_cast<vtkIdType>(elements));
        subvolume->FillValue(v + 1);
        grid->GetCellData()->AddArray(subvolume);

        const int32_t C = layout_.count;
        // Counts written columns only, in step with names_. If columns 0 and 2 of three are
        // written, column 2 takes names_[1].
        size_t named = 0;
        for (int32_t c = 0; c < C; ++c) {
            if (!mapping.written[static_cast<size_t>(c)]) continue;
            vtkNew<vtkFloatArray> values;
            values->SetName(names_[named++].c_str());
            values->SetNumberOfTuples(static_cast<vtkIdType>(n));
            for (int64_t p = 0; p < n; ++p) {
                // With C = 3 and n = 4, the value of node 2 in column 1 is at 2 * 3 + 1 = 7 when
                // the values of a node lie together, and at 1 * 4 + 2 = 6 when those of a column
                // do.
                const size_t at = mapping.arrangement == Arrangement::NodeMajor
                                      ? static_cast<size_t>(p) * static_cast<size_t>(C) + static_cast<size_t>(c)
                                      : static_cast<size_t>(c) * static_cast<size_t>(n) + static_cast<size_t>(p);
                values->SetValue(static_cast<vtkIdType>(p), d.values[at]);
            }
            grid->GetPointData()->AddArray(values);
        }
        return grid;
    }

    // svi_ refers into the tree, so the tree must outlive the Exporter; run_export declares it
    // first for that.
    OutputTree& tree_;
    const SviSummary& svi_;
    std::FILE* err_;
    SpanReader reader_;
    ValueLayout layout_;
    ColumnRanges ranges_;
    std::vector<VolumeData> data_;
    std::vector<std::string> names_;
    std::string array_list_;
};

}  // namespace

int run_export(const std::string& svi_path, const std::string& vtm_path, bool has_step, int64_t step,
               std::FILE* out, std::FILE* err) {
    OutputTree tree;
    std::string error;
    if (!tree.open(svi_path, error)) {
        std::fprintf(err, "zolk_filter --export: %s\n", error.c_str());
        return 1;
    }
    const SviSummary& s = tree.svi();
    if (!has_step) step = s.first_step;
    // Past this test step lies between two int values, so the narrowing cast below loses nothing.
    if (step < s.first_step || step > s.last_step) {
        std::fprintf(err, "zolk_filter --export: %s holds the steps %d .. %d, not %lld\n", svi_path.c_str(),
                     s.first_step, s.last_step, static_cast<long long>(step));
        return 1;
    }
    // Catches allocation failures anywhere in the export apart from the sub-volume table, which
    // read_all reports itself.
    try {
        Exporter exporter(tree, err);
        return exporter.run(static_cast<int>(step), vtm_path, out) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "zolk_filter --export: %s: the data set can not be held in memory\n", svi_path.c_str());
        return 1;
    }
}

}  // namespace tools
