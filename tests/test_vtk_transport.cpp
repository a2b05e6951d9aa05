// The hand-over of a VTK read from a reading worker: a data set of every
// kind, with arrays of every value type, written into a memfd and rebuilt
// from its mapping is the same data set -- compared through VTK's own legacy
// writer, a second path -- and its arrays use the mapping in place, which
// goes when the last of them does.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vtkBitArray.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkCharArray.h>
#include <vtkDataSetWriter.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkMatrix3x3.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkShortArray.h>
#include <vtkStringArray.h>
#include <vtkStructuredGrid.h>
#include <vtkTypeInt64Array.h>
#include <vtkUnsignedShortArray.h>
#include <vtkUnstructuredGrid.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "filter_io_vtk/filter_io_vtk_internal.h"
#include "filter_io_vtk/filter_io_vtk_transport.h"
#include "test_support.h"

namespace {

// The data set as VTK's legacy writer gives it in ascii: points, cells,
// extents, origin and spacing, every array with its name, type and values.
std::string as_legacy(vtkDataSet* data) {
    // Both sides of a comparison go through this function, so any difference in the text comes
    // from the data sets. Ascii keeps a failed comparison readable.
    vtkNew<vtkDataSetWriter> w;
    w->SetInputData(data);
    w->WriteToOutputStringOn();
    w->SetFileTypeToASCII();
    w->Write();
    return w->GetOutputStdString();
}

// Point and cell arrays of many value types and components; the active
// scalars and vectors set.
void add_arrays(vtkDataSet* d) {
    // The arrays are sized by these counts, so the points and cells must be in place before this
    // is called.
    const vtkIdType np = d->GetNumberOfPoints(), nc = d->GetNumberOfCells();
    vtkNew<vtkFloatArray> f;
    f->SetName("f");
    vtkNew<vtkDoubleArray> v;
    v->SetName("v");
    v->SetNumberOfComponents(3);
    vtkNew<vtkShortArray> s;
    s->SetName("s");
    vtkNew<vtkUnsignedShortArray> u;
    u->SetName("u");
    u->SetNumberOfComponents(2);
    vtkNew<vtkIdTypeArray> id;
    id->SetName("id");
    vtkNew<vtkCharArray> ch;
    ch->SetName("ch");
    // The values sit where a wrong type or width would show: negative shorts, unsigned shorts near
    // 65535 and ids beyond 32 bits. Point 3 gets f = -1.5, s = -21, u = (3, 65532) and ch = 'd'.
    for (vtkIdType p = 0; p < np; ++p) {
        f->InsertNextValue(0.5f * static_cast<float>(p) - 3);
        v->InsertNextTuple3(p, -p, 1.0 / (p + 1));
        s->InsertNextValue(static_cast<short>(-7 * p));
        u->InsertNextTuple2(p, 65535 - p);
        id->InsertNextValue(1000000000000LL + p);
        ch->InsertNextValue(static_cast<char>('a' + p % 26));
    }
    d->GetPointData()->AddArray(f);
    d->GetPointData()->AddArray(v);
    d->GetPointData()->AddArray(s);
    d->GetPointData()->AddArray(u);
    d->GetPointData()->AddArray(id);
    d->GetPointData()->AddArray(ch);
    // An array is made active by name, so it has to be added first. Neither "s" nor "v" is the
    // first array, so a reader that just took the first one would be caught.
    d->GetPointData()->SetActiveScalars("s");
    d->GetPointData()->SetActiveVectors("v");
    vtkNew<vtkIntArray> c;
    c->SetName("c");
    // A bit array packs eight values into a byte, so its storage is not the number of values times
    // an element size: the image's 4 cells need a single byte.
    vtkNew<vtkBitArray> bits;
    bits->SetName("bits");
    for (vtkIdType k = 0; k < nc; ++k) {
        c->InsertNextValue(static_cast<int>(100 - k));
        bits->InsertNextValue(static_cast<int>(k % 3 == 0));
    }
    d->GetCellData()->AddArray(c);
    d->GetCellData()->AddArray(bits);
}

// The extent starts at 1, 0 and -1, so a rebuild from the dimensions alone (3 x 3 x 2 points)
// would lose the offsets.
vtkSmartPointer<vtkDataSet> image() {
    auto d = vtkSmartPointer<vtkImageData>::New();
    d->SetExtent(1, 3, 0, 2, -1, 0);
    d->SetOrigin(0.5, -2, 7);
    d->SetSpacing(0.25, 1, 3);
    // A quarter turn about z, unlike the identity a new image has. The test compares it element by
    // element besides the legacy text.
    const double direction[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    d->SetDirectionMatrix(direction);
    return d;
}

// Two coordinate arrays are double and one is float, so each has to keep its own type. Their
// lengths 3, 2 and 2 must match the extent.
vtkSmartPointer<vtkDataSet> rectilinear() {
    auto d = vtkSmartPointer<vtkRectilinearGrid>::New();
    d->SetExtent(0, 2, 0, 1, 0, 1);
    vtkNew<vtkDoubleArray> x, y;
    vtkNew<vtkFloatArray> z;
    for (double a : {0.0, 0.5, 2.0}) x->InsertNextValue(a);
    for (double a : {-1.0, 1.0}) y->InsertNextValue(a);
    for (float a : {3.0f, 3.25f}) z->InsertNextValue(a);
    d->SetXCoordinates(x);
    d->SetYCoordinates(y);
    d->SetZCoordinates(z);
    return d;
}

vtkSmartPointer<vtkDataSet> structured() {
    auto d = vtkSmartPointer<vtkStructuredGrid>::New();
    d->SetExtent(0, 2, 0, 1, 0, 1);
    vtkNew<vtkPoints> pts;
    // The type is set while the points are still empty, because changing it replaces the array
    // that holds them. Values such as 0.1 would differ if the points came back as floats.
    pts->SetDataTypeToDouble();
    // A structured grid numbers its points with i running fastest, so point (i, j, k) must be
    // inserted as number i + 3 j + 6 k.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) pts->InsertNextPoint(i + 0.1 * j, j, k + 0.01 * i);
    d->SetPoints(pts);
    return d;
}

// One data set that uses all four cell arrays of polygonal data: 1 vertex, 1 line, 2 polygons and
// 1 strip, 5 cells in all. VTK numbers the cells in that order, which is also the order of the
// cell values.
vtkSmartPointer<vtkDataSet> polydata() {
    auto d = vtkSmartPointer<vtkPolyData>::New();
    vtkNew<vtkPoints> pts;
    for (int p = 0; p < 6; ++p) pts->InsertNextPoint(p, p % 2, 0.5 * p);
    d->SetPoints(pts);
    vtkNew<vtkCellArray> verts, lines, polys, strips;
    const vtkIdType v[1] = {5}, l[3] = {0, 1, 2}, t[3] = {0, 1, 2}, q[4] = {1, 3, 4, 2}, s[4] = {0, 1, 2, 3};
    verts->InsertNextCell(1, v);
    lines->InsertNextCell(3, l);
    polys->InsertNextCell(3, t);
    polys->InsertNextCell(4, q);
    strips->InsertNextCell(4, s);
    d->SetVerts(verts);
    d->SetLines(lines);
    d->SetPolys(polys);
    d->SetStrips(strips);
    return d;
}

// Cells of 32-bit storage, as VTK's XML reader may give them, with a
// polyhedron's faces.
vtkSmartPointer<vtkDataSet> unstructured() {
    auto d = vtkSmartPointer<vtkUnstructuredGrid>::New();
    vtkNew<vtkPoints> pts;
    const double cube[9][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                               {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5, 0.5, 2}};
    for (const auto& p : cube) pts->InsertNextPoint(p);
    d->SetPoints(pts);
    const vtkIdType hex[8] = {0, 1, 2, 3, 4, 5, 6, 7}, tet[4] = {4, 5, 6, 8};
    d->InsertNextCell(VTK_HEXAHEDRON, 8, hex);
    d->InsertNextCell(VTK_TETRA, 4, tet);
    // A tetrahedron as a polyhedron of four faces.
    const vtkIdType faces[] = {4, 3, 4, 5, 6, 3, 4, 5, 8, 3, 5, 6, 8, 3, 6, 4, 8};
    // The first entry of faces is the number of faces, which this call takes as an argument of its
    // own, so the face stream starts one entry later.
    d->InsertNextCell(VTK_POLYHEDRON, 4, tet, 4, faces + 1);
    // The test checks that the rebuilt cells still have this storage width, and do not come back
    // widened to 64 bits.
    d->GetCells()->ConvertTo32BitStorage();
    return d;
}

// Writes and rebuilds the result of a read that made `data`.
VtkReadResult round_trip(vtkDataSet* data) {
    VtkReadResult in;
    in.ok = true;
    // The kind travels as a field of its own and is not worked out from the data set: an image is
    // sent with this value too and must come back with it.
    in.kind = VTK_KIND_POLYDATA;
    in.name = "a + b";
    in.steps.path = "run.pvd";
    // Two steps with different numbers of files, so that flattening or regrouping the lists would
    // show.
    in.steps.steps = {{"a", "b"}, {"c"}};
    in.dataset = data;
    const int fd = vtk_write_result(in);
    EXPECT_GE(fd, 0);
    VtkReadResult out;
    std::string why;
    EXPECT_TRUE(vtk_read_result(fd, out, why)) << why;
    // A mapping stays valid after its descriptor is closed, so the data set returned from here
    // does not need fd any more.
    close(fd);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.kind, in.kind);
    EXPECT_EQ(out.name, in.name);
    EXPECT_EQ(out.steps.path, in.steps.path);
    EXPECT_EQ(out.steps.steps, in.steps.steps);
    // The sender leaves bytes alone, so a value above zero comes from the reading side.
    EXPECT_GT(out.bytes, 0u);
    return out;
}

// The mappings of results this process holds.
int result_mappings() {
    // Linux lists each mapping of the process on a line of its own, with the memfd's name in it,
    // so counting the name counts the mappings. The ++at moves past a match so that the next
    // search does not find it again.
    const std::string maps = zt::read_file("/proc/self/maps");
    int n = 0;
    for (size_t at = 0; (at = maps.find("zolk-vtk-result", at)) != std::string::npos; ++at) ++n;
    return n;
}

// For each kind this checks two things: that the content is equal, and that the mapping lives
// exactly as long as something uses it.
TEST(VtkTransport, EveryKindOfDataSetComesBackAsItWas) {
    const std::pair<const char*, std::function<vtkSmartPointer<vtkDataSet>()>> kinds[] = {
        {"image", image},         {"rectilinear grid", rectilinear}, {"structured grid", structured},
        {"polygonal data", polydata}, {"unstructured grid", unstructured},
    };
    for (const auto& [name, make] : kinds) {
        vtkSmartPointer<vtkDataSet> data = make();
        add_arrays(data);
        // The checks below count relative to this, so a mapping already there does not disturb
        // them.
        const int before = result_mappings();
        {
            // The inner block ends the life of both the result and the kept array, so that nothing
            // refers to the mapping when the wait below starts.
            VtkReadResult back = round_trip(data);
            ASSERT_TRUE(back.dataset) << name;
            EXPECT_STREQ(back.dataset->GetClassName(), data->GetClassName()) << name;
            EXPECT_EQ(as_legacy(back.dataset), as_legacy(data)) << name;
            // One mapping serves all arrays of the data set, and writing the result has left none
            // of its own behind.
            EXPECT_EQ(result_mappings(), before + 1) << name;
            // The values lie in the mapping: an array of the data set points
            // into it, aligned.
            vtkDataArray* f = back.dataset->GetPointData()->GetArray("f");
            ASSERT_TRUE(f) << name;
            // A mapping starts on a page boundary, so this holds only if the array's values were
            // also placed at a multiple of 64 bytes in the memfd.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(f->GetVoidPointer(0)) % 64, 0u) << name;
            EXPECT_STREQ(back.dataset->GetPointData()->GetScalars()->GetName(), "s") << name;
            EXPECT_STREQ(back.dataset->GetPointData()->GetVectors()->GetName(), "v") << name;
            // SafeDownCast gives null for another class, so this block and the next run only for
            // the kind they are about.
            if (auto* i = vtkImageData::SafeDownCast(back.dataset)) {
                for (int k = 0; k < 9; ++k)
                    EXPECT_EQ(i->GetDirectionMatrix()->GetData()[k],
                              vtkImageData::SafeDownCast(data)->GetDirectionMatrix()->GetData()[k]);
            }
            if (auto* u = vtkUnstructuredGrid::SafeDownCast(back.dataset)) {
                EXPECT_FALSE(u->GetCells()->IsStorage64Bit());
                ASSERT_TRUE(u->GetFaces());
                // The face stream holds the number of faces and then, for each of the 4 triangles,
                // its size and 3 points: 1 + 4 * 4 = 17.
                EXPECT_EQ(u->GetFaces()->GetNumberOfValues(), 17);
            }
            // An array kept beyond the data set keeps the mapping.
            vtkSmartPointer<vtkDataArray> kept = f;
            // The smart pointer above holds a reference of its own; with the plain pointer f
            // alone, the array would be destroyed here.
            back.dataset = nullptr;
            EXPECT_EQ(result_mappings(), before + 1) << name;
            // Reading a value shows that the memory is still mapped. Point 3 holds -1.5, which a
            // float represents exactly.
            EXPECT_EQ(kept->GetComponent(3, 0), 0.5 * 3 - 3) << name;
        }
        // It is unmapped on a thread of its own, at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The unmapping runs on another thread, so the count may lag behind for a moment. The loop
        // ends as soon as it is back, and gives up after 5 seconds so that a leak fails the test
        // without hanging it.
        while (result_mappings() != before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(result_mappings(), before) << name << ": the mapping outlives the data set";
    }
}

// A later step's read of polygonal data or an unstructured grid hands over
// its point and cell arrays alone (values_only), its counts in the result;
// without values_only, and for the other kinds, the whole data set.
TEST(VtkTransport, AValuesOnlyReadLeavesTheMeshBehind) {
    // The first two kinds lose their mesh in a values-only read; the structured grid is there to
    // show that the flag changes nothing for it.
    const std::pair<const char*, std::function<vtkSmartPointer<vtkDataSet>()>> kinds[] = {
        {"polygonal data", polydata}, {"unstructured grid", unstructured}, {"structured grid", structured}};
    zt::TempDir dir;
    for (const auto& [name, make] : kinds) {
        vtkSmartPointer<vtkDataSet> data = make();
        add_arrays(data);
        // Each kind overwrites the same file, so both reads of a kind have to happen before the
        // loop moves on.
        const std::string path = dir / "step.vtk";
        vtkNew<vtkDataSetWriter> w;
        w->SetInputData(data);
        w->SetFileName(path.c_str());
        w->SetFileTypeToBinary();
        ASSERT_EQ(w->Write(), 1);
        // True for polygonal data as well, the other kind whose mesh is left out.
        const bool unstructured_kind = vtkPolyData::SafeDownCast(data) || vtkUnstructuredGrid::SafeDownCast(data);
        // The read of the file, handed over as the converter takes it.
        auto handed_over = [&](uint8_t values_only) {
            VtkReadRequest request;
            request.what = VtkReadRequest::read_step;
            request.step_number = 2;
            request.step.files = {path};
            request.step.name = path;
            request.kind = vtk_kind_of_dataset(data);
            request.values_only = values_only;
            VtkReadRequest decoded;
            // The encoding is checked on the side: the read below uses the original request, so a
            // fault in one does not hide the other.
            EXPECT_TRUE(vtk_decode_request(vtk_encode_request(request), decoded));
            EXPECT_EQ(decoded.values_only, values_only);
            MessageBatch messages;
            VtkReadResult read = vtk_perform_read(request, messages);
            EXPECT_TRUE(read.ok);
            // These counts are expected to be the file's own even for a values-only read, whose
            // data set has no points or cells to count.
            EXPECT_EQ(read.points, data->GetNumberOfPoints());
            EXPECT_EQ(read.cells, data->GetNumberOfCells());
            VtkReadResult back;
            const int fd = vtk_write_result(read);
            EXPECT_GE(fd, 0);
            std::string why;
            EXPECT_TRUE(vtk_read_result(fd, back, why)) << why;
            close(fd);
            EXPECT_EQ(back.points, read.points);
            EXPECT_EQ(back.cells, read.cells);
            return back;
        };
        const VtkReadResult whole = handed_over(0), values = handed_over(1);
        SCOPED_TRACE(name);
        ASSERT_TRUE(whole.dataset && values.dataset);
        EXPECT_STREQ(values.dataset->GetClassName(), data->GetClassName());
        EXPECT_EQ(whole.dataset->GetNumberOfPoints(), data->GetNumberOfPoints());
        EXPECT_EQ(whole.dataset->GetNumberOfCells(), data->GetNumberOfCells());
        // Without its mesh the data set reports 0 points and 0 cells, although its arrays still
        // have one tuple for each point or cell of the file.
        EXPECT_EQ(values.dataset->GetNumberOfPoints(), unstructured_kind ? 0 : data->GetNumberOfPoints());
        EXPECT_EQ(values.dataset->GetNumberOfCells(), unstructured_kind ? 0 : data->GetNumberOfCells());
        // The arrays are those of the whole read, value for value.
        for (bool cell : {false, true}) {
            // Point data and cell data are different classes, so one branch is cast to their
            // common base to give the conditional a single type.
            vtkDataSetAttributes* a = cell ? static_cast<vtkDataSetAttributes*>(whole.dataset->GetCellData())
                                           : whole.dataset->GetPointData();
            vtkDataSetAttributes* b = cell ? static_cast<vtkDataSetAttributes*>(values.dataset->GetCellData())
                                           : values.dataset->GetPointData();
            ASSERT_EQ(a->GetNumberOfArrays(), b->GetNumberOfArrays());
            // With no arrays the loop below would pass without comparing anything.
            ASSERT_GT(a->GetNumberOfArrays(), 0);
            for (int i = 0; i < a->GetNumberOfArrays(); ++i) {
                vtkDataArray* x = a->GetArray(i);
                vtkDataArray* y = b->GetArray(i);
                // GetArray gives null for an array that is not numeric, and such an array has no
                // components to compare.
                if (!x) continue;
                ASSERT_TRUE(y);
                EXPECT_STREQ(x->GetName(), y->GetName());
                EXPECT_EQ(x->GetDataType(), y->GetDataType());
                ASSERT_EQ(x->GetNumberOfTuples(), y->GetNumberOfTuples());
                // GetComponent converts to double, which is exact for these values: ids around
                // 1000000000000 lie far below 2^53, where doubles stop holding every integer.
                for (vtkIdType t = 0; t < x->GetNumberOfTuples(); ++t)
                    for (int c = 0; c < x->GetNumberOfComponents(); ++c)
                        EXPECT_EQ(x->GetComponent(t, c), y->GetComponent(t, c));
            }
        }
    }
}

// An array that is not numeric (strings) comes back as its name and
// components alone, without values, which the conversion never reads: it
// passes it over by name.
TEST(VtkTransport, ANonNumericArrayKeepsItsNameAndPlace) {
    vtkSmartPointer<vtkDataSet> data = polydata();
    // This adds the cell arrays "c" and "bits", so the label added later has index 2.
    add_arrays(data);
    vtkNew<vtkStringArray> label;
    label->SetName("label");
    label->SetNumberOfComponents(2);
    // Two components for each of the 5 cells make 10 strings.
    for (vtkIdType k = 0; k < 2 * data->GetNumberOfCells(); ++k) label->InsertNextValue("cell");
    data->GetCellData()->AddArray(label);
    const VtkReadResult back = round_trip(data);
    ASSERT_TRUE(back.dataset);
    vtkCellData* cells = back.dataset->GetCellData();
    ASSERT_EQ(cells->GetNumberOfArrays(), 3);
    // GetArray returns numeric arrays only. The null here, with a non-null abstract array below,
    // shows that the slot is taken by an array that is not numeric.
    EXPECT_EQ(cells->GetArray(2), nullptr);
    ASSERT_NE(cells->GetAbstractArray(2), nullptr);
    EXPECT_STREQ(cells->GetAbstractArray(2)->GetName(), "label");
    EXPECT_EQ(cells->GetAbstractArray(2)->GetNumberOfComponents(), 2);
}

// What a time step inside a file needs crosses over: the request's time
// index and arrays, the listing's time values, and the description that
// --info shows.
TEST(VtkTransport, TimeStepsArraysAndADescriptionCrossOver) {
    VtkReadRequest request;
    request.what = VtkReadRequest::read_step;
    // The same two names appear in the opposite order in step.arrays, so mixing up the two lists
    // would be noticed.
    request.arrays = {"pressure", "U"};
    request.step_number = 4;
    request.step.files = {"case.e"};
    request.step.name = "case.e (time 0.5)";
    // The format is referred to by address. An address means nothing in another process, so
    // decoding has to find the same format object again, which the check on back.step.listed_by
    // compares by pointer.
    request.step.listed_by = &kVtkExodusFormat;
    request.step.time_index = 4;
    request.step.arrays = {"U", "pressure"};
    request.kind = VTK_KIND_UNSTRUCTURED_GRID;
    VtkReadRequest back;
    ASSERT_TRUE(vtk_decode_request(vtk_encode_request(request), back));
    EXPECT_EQ(back.what, request.what);
    EXPECT_EQ(back.arrays, request.arrays);
    EXPECT_EQ(back.step_number, 4);
    EXPECT_EQ(back.step.files, request.step.files);
    EXPECT_EQ(back.step.name, request.step.name);
    EXPECT_EQ(back.step.listed_by, &kVtkExodusFormat);
    EXPECT_EQ(back.step.time_index, 4);
    EXPECT_EQ(back.step.arrays, request.step.arrays);
    EXPECT_EQ(back.kind, VTK_KIND_UNSTRUCTURED_GRID);

    VtkReadResult in;
    in.ok = true;
    in.listing = &kVtkExodusFormat;
    in.steps.path = "case.e";
    // Both steps lie in one file, so its name is listed twice. in_file marks this, and times has
    // one entry per step.
    in.steps.steps = {{"case.e"}, {"case.e"}};
    in.steps.in_file = true;
    in.steps.times = {0, 0.5};
    // This is a reference into the result, so everything set through it below is part of what
    // vtk_write_result gets.
    tools::InputDescription& d = in.description;
    d.format = "Exodus II";
    d.reader = "vtkExodusIIReader";
    d.files = {"case.e"};
    // The counts differ on purpose of place: 2 cells for the block but 3 for the whole, and one
    // type converted and one not, so a swapped field would show.
    d.blocks = {{"block 1", "vtkUnstructuredGrid", 12, 2, {{"hexahedron", 2, true}, {"triquadratic hexahedron", 1, false}}}};
    d.points = 12;
    d.cells = 3;
    // The limits have one entry per component: three for the vector, which is point data, and one
    // for the scalar, which is cell data.
    d.arrays = {{"velocity", false, 3, {0, -1, 2}, {1, 0, 3}}, {"pressure", true, 1, {5}, {6}}};
    d.first_step = 0;
    d.last_step = 1;
    d.time_steps = 2;
    d.times = {0, 0.5};
    d.has_box = true;
    // The box runs from -2.5 to 2.5 in steps of 1. These values are exact in binary, so the
    // comparison below can ask for equality.
    for (int i = 0; i < 6; ++i) d.box[i] = i - 2.5;
    d.notes = {"a note"};
    // No data set is attached here: a result that carries only a listing and a description must
    // cross over as well.
    const int fd = vtk_write_result(in);
    ASSERT_GE(fd, 0);
    VtkReadResult out;
    std::string why;
    ASSERT_TRUE(vtk_read_result(fd, out, why)) << why;
    close(fd);
    EXPECT_EQ(out.listing, &kVtkExodusFormat);
    EXPECT_EQ(out.steps.steps, in.steps.steps);
    EXPECT_TRUE(out.steps.in_file);
    EXPECT_EQ(out.steps.times, in.steps.times);
    const tools::InputDescription& e = out.description;
    EXPECT_EQ(e.format, d.format);
    EXPECT_EQ(e.reader, d.reader);
    EXPECT_EQ(e.files, d.files);
    // The sizes are asserted before the elements are indexed, so a lost entry ends the test
    // instead of reading past the end.
    ASSERT_EQ(e.blocks.size(), 1u);
    EXPECT_EQ(e.blocks[0].name, "block 1");
    EXPECT_EQ(e.blocks[0].kind, "vtkUnstructuredGrid");
    EXPECT_EQ(e.blocks[0].points, 12);
    EXPECT_EQ(e.blocks[0].cells, 2);
    ASSERT_EQ(e.blocks[0].cell_types.size(), 2u);
    EXPECT_EQ(e.blocks[0].cell_types[1].type, "triquadratic hexahedron");
    EXPECT_EQ(e.blocks[0].cell_types[1].count, 1);
    EXPECT_FALSE(e.blocks[0].cell_types[1].converted);
    EXPECT_TRUE(e.blocks[0].cell_types[0].converted);
    EXPECT_EQ(e.points, 12);
    EXPECT_EQ(e.cells, 3);
    ASSERT_EQ(e.arrays.size(), 2u);
    EXPECT_EQ(e.arrays[0].name, "velocity");
    EXPECT_FALSE(e.arrays[0].cell);
    EXPECT_EQ(e.arrays[0].components, 3);
    // Whole vectors are compared, so a missing or extra component fails as well as a wrong limit.
    EXPECT_EQ(e.arrays[0].min, d.arrays[0].min);
    EXPECT_EQ(e.arrays[0].max, d.arrays[0].max);
    EXPECT_TRUE(e.arrays[1].cell);
    EXPECT_EQ(e.last_step, 1);
    EXPECT_EQ(e.time_steps, 2);
    EXPECT_EQ(e.times, d.times);
    EXPECT_TRUE(e.has_box);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e.box[i], d.box[i]);
    EXPECT_EQ(e.notes, d.notes);
}

// A memfd that holds no result, or one cut short, is refused with a reason.
TEST(VtkTransport, ABrokenResultIsRefused) {
    // A valid result is written first, so that the pieces cut from it differ from a good one in
    // their length alone.
    VtkReadResult in;
    in.ok = true;
    in.dataset = unstructured();
    const int fd = vtk_write_result(in);
    ASSERT_GE(fd, 0);
    // Seeking to the end returns the size. The pread below names its own offset, so it does not
    // matter that the file position now stands at the end.
    std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    ASSERT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // The lengths go from an empty file to one that lacks just its last byte, so the reader has to
    // notice even the smallest loss.
    for (const size_t keep : {size_t{0}, size_t{63}, bytes.size() / 2, bytes.size() - 1}) {
        // Each length gets a new memfd, so no bytes of a longer or shorter cut remain in it.
        const int cut = memfd_create("cut", MFD_CLOEXEC);
        ASSERT_EQ(write(cut, bytes.data(), keep), static_cast<ssize_t>(keep));
        VtkReadResult out;
        std::string why;
        EXPECT_FALSE(vtk_read_result(cut, out, why)) << keep;
        // A refusal must come with a reason for the user, and must not leave a partly built data
        // set in the result.
        EXPECT_FALSE(why.empty()) << keep;
        EXPECT_FALSE(out.dataset) << keep;
        close(cut);
    }
}

}  // namespace
