// VTK XML input, parallel files and collections, checked by a second path:
// the same data set written once by VTK's legacy writer and once by its XML
// writers (every kind, every data mode, compressed) converts into the same
// output tree, byte for byte.  Joined pieces and parts are compared with a
// legacy file of the data set joined here, point after point.  And the XML
// inputs that cannot be converted fail with a message naming the file.

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkDataSetWriter.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkSmartPointer.h>
#include <vtkStructuredGrid.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLDataSetWriter.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <type_traits>
#include <string>
#include <vector>

#include "test_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// ---- data sets ----

vtkSmartPointer<vtkFloatArray> float_array(const char* name, int ncomp) {
    auto a = vtkSmartPointer<vtkFloatArray>::New();
    a->SetName(name);
    // The component count is set before the callers insert anything: InsertNextTuple2 and
    // InsertNextTuple3 advance by whole tuples of this size, so a count that differs from the
    // tuples inserted would shift the values that follow.
    a->SetNumberOfComponents(ncomp);
    return a;
}

// An image over the index box `extent` of a grid with origin (1, 0, -1) and
// spacing (0.5, 1, 2): the point scalar p = i + 10 j + 100 k and the cell
// vector c = (ci, cj, ck + 0.5), both from the whole grid's indices, so that
// a piece holds the whole image's values on its extent.
vtkSmartPointer<vtkImageData> image(const int extent[6]) {
    auto img = vtkSmartPointer<vtkImageData>::New();
    // SetExtent takes a non-const pointer, hence the cast; it only reads the six numbers.
    img->SetExtent(const_cast<int*>(extent));
    // Origin and spacing belong to index 0, not to the first point of the extent. A piece that
    // starts at i = 2 therefore has its first point at x = 1 + 2 * 0.5 = 2, exactly where the
    // whole image has it.
    img->SetOrigin(1, 0, -1);
    img->SetSpacing(0.5, 1, 2);
    auto p = float_array("p", 1);
    // VTK numbers points with i fastest, then j, then k, and the values have to be inserted in
    // that order. With i below 10 and j below 10 each point gets a value of its own, for example
    // 124 at (4, 2, 1), so a swapped axis or a misplaced piece shows up in the output.
    for (int k = extent[4]; k <= extent[5]; ++k)
        for (int j = extent[2]; j <= extent[3]; ++j)
            for (int i = extent[0]; i <= extent[1]; ++i) p->InsertNextValue(static_cast<float>(i + 10 * j + 100 * k));
    auto c = vtkSmartPointer<vtkDoubleArray>::New();
    c->SetName("c");
    c->SetNumberOfComponents(3);
    // A direction with a single layer of points still counts as one layer of cells in VTK. For the
    // planar image k runs from 0 to 0; without the max the loop over k would not run at all and
    // the cell array would stay empty, while the grid has 3 * 2 = 6 cells. The i direction has no
    // such widening, so an extent passed here needs at least two points along i.
    const int kmax = std::max(extent[5], extent[4] + 1), jmax = std::max(extent[3], extent[2] + 1);
    for (int k = extent[4]; k < kmax; ++k)
        for (int j = extent[2]; j < jmax; ++j)
            for (int i = extent[0]; i < extent[1]; ++i) c->InsertNextTuple3(i, j, k + 0.5);
    img->GetPointData()->AddArray(p);
    img->GetCellData()->AddArray(c);
    return img;
}

// 5 * 3 * 2 = 30 points and 4 * 2 * 1 = 8 cells. The extent has to stay equal to WholeExtent in
// kPvti, because the parallel file's output is compared with that of this image.
vtkSmartPointer<vtkImageData> whole_image() {
    const int extent[6] = {0, 4, 0, 2, 0, 1};
    return image(extent);
}

// One layer of 4 * 3 points: the case of an image that is flat in k and so has cells of two
// dimensions.
vtkSmartPointer<vtkImageData> planar_image() {
    const int extent[6] = {0, 3, 0, 2, 0, 0};
    return image(extent);
}

vtkSmartPointer<vtkRectilinearGrid> rectilinear() {
    auto g = vtkSmartPointer<vtkRectilinearGrid>::New();
    // These counts have to match the lengths of the three axes below (3, 2 and 2 values) and the
    // 12 tuples of the point array.
    g->SetDimensions(3, 2, 2);
    auto axis = [](std::vector<float> v) {
        auto a = vtkSmartPointer<vtkFloatArray>::New();
        for (float x : v) a->InsertNextValue(x);
        return a;
    };
    // The steps along x are uneven (1, then 2), so the coordinates can not be reproduced from an
    // origin and one spacing as for an image.
    g->SetXCoordinates(axis({0, 1, 3}));
    g->SetYCoordinates(axis({-2, 2}));
    g->SetZCoordinates(axis({5, 6.5f}));
    auto p = float_array("p", 2);
    // One tuple (n, -n) for each of the 3 * 2 * 2 points. The second component has the opposite
    // sign, so exchanged components would change the output.
    for (int n = 0; n < 12; ++n) p->InsertNextTuple2(n, -n);
    g->GetPointData()->AddArray(p);
    return g;
}

vtkSmartPointer<vtkStructuredGrid> structured() {
    auto g = vtkSmartPointer<vtkStructuredGrid>::New();
    g->SetDimensions(3, 2, 2);
    vtkNew<vtkPoints> pts;
    // The points are sheared: each coordinate depends on two indices, so the grid can not pass for
    // a rectilinear one. Point (2, 1, 1) lies at (2.25, 1.5, 2.25). The offsets are multiples of
    // 1/8, which floats hold exactly, so the binary and the ascii files carry the same
    // coordinates.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) pts->InsertNextPoint(i + 0.25 * j, j + 0.5 * k, 2 * k + 0.125 * i);
    g->SetPoints(pts);
    auto c = float_array("c", 1);
    // 3 * 2 * 2 points enclose (3 - 1) * 1 * 1 = 2 cells, hence exactly two values.
    c->InsertNextValue(3);
    c->InsertNextValue(7);
    g->GetCellData()->AddArray(c);
    return g;
}

// Two triangles and a quadrilateral: a mixed mesh of codes 2 and 3.  The
// shift moves the points and the values, so that parts differ.
vtkSmartPointer<vtkPolyData> polydata(double shift = 0) {
    auto d = vtkSmartPointer<vtkPolyData>::New();
    vtkNew<vtkPoints> pts;
    // Point 6 is used by none of the three cells. It still has a value in the point array and
    // still counts when joined() shifts the ids of the next part.
    const double xy[7][2] = {{0, 0}, {1, 0}, {0.5, 1}, {2, 0}, {2, 1}, {3, 0.5}, {3, 1.5}};
    // Only x takes the shift; z follows the unshifted x. With the shift of 10 that a second part
    // gets, its points lie clear of the first part's, whose x ends at 3.
    for (const auto& p : xy) pts->InsertNextPoint(p[0] + shift, p[1], 0.25 * p[0]);
    d->SetPoints(pts);
    vtkNew<vtkCellArray> polys;
    // The quadrilateral is inserted between the two triangles, so the cells of one code are not
    // adjacent in the file. A conversion that takes one code at a time has to pick the values 0
    // and 20 for the triangles and 10 for the quadrilateral, each plus the shift.
    const vtkIdType tri1[3] = {0, 1, 2}, quad[4] = {1, 3, 4, 2}, tri2[3] = {4, 3, 5};
    polys->InsertNextCell(3, tri1);
    polys->InsertNextCell(4, quad);
    polys->InsertNextCell(3, tri2);
    d->SetPolys(polys);
    auto p = float_array("p", 1);
    for (int n = 0; n < 7; ++n) p->InsertNextValue(static_cast<float>(n + shift));
    auto c = float_array("c", 1);
    for (int n = 0; n < 3; ++n) c->InsertNextValue(static_cast<float>(10 * n + shift));
    d->GetPointData()->AddArray(p);
    d->GetCellData()->AddArray(c);
    return d;
}

// Unstructured grid pieces.  Piece 0: a hexahedron and a tetrahedron; piece
// 1: a voxel and a tetrahedron, beside it along x (sharing the plane x = 1,
// whose points each piece holds itself).  Mixed: codes 4 and 7.
vtkSmartPointer<vtkUnstructuredGrid> ugrid_piece(int piece, double value_shift = 0) {
    auto g = vtkSmartPointer<vtkUnstructuredGrid>::New();
    vtkNew<vtkPoints> pts;
    // Only the piece number moves the points. value_shift changes the values alone, so the files
    // of several steps made with different shifts all have the same mesh.
    const double x0 = piece;
    // The corners are listed in the hexahedron's order, around the bottom face and then around the
    // top face. The cell lists below index into this order.
    const double cube[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& p : cube) pts->InsertNextPoint(p[0] + x0, p[1], p[2]);
    pts->InsertNextPoint(x0 + 0.5, 0.5, 2);  // apex of the tetrahedron on the top face
    g->SetPoints(pts);
    if (piece == 0) {
        const vtkIdType hex[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        g->InsertNextCell(VTK_HEXAHEDRON, 8, hex);
    } else {
        // A voxel orders its corners by x first, then y, then z, so relative to the hexahedron's
        // order the third and fourth corners of each face change places: 3 before 2 and 7 before
        // 6. With the hexahedron's list the voxel's faces would be twisted.
        const vtkIdType voxel[8] = {0, 1, 3, 2, 4, 5, 7, 6};
        g->InsertNextCell(VTK_VOXEL, 8, voxel);
    }
    // Three corners of the top face and the apex, point 8. The tetrahedron shares points 4, 5 and
    // 6 with the hexahedron or voxel, so those points have two cells and the others one.
    const vtkIdType tet[4] = {4, 5, 6, 8};
    g->InsertNextCell(VTK_TETRA, 4, tet);
    auto p = float_array("p", 1);
    // The piece sets the hundreds, so the values of the two pieces can not be confused: point 3 of
    // piece 1 with a shift of 2 has 100 + 3 + 2 = 105.
    for (int n = 0; n < 9; ++n) p->InsertNextValue(static_cast<float>(100 * piece + n + value_shift));
    auto v = float_array("v", 3);
    // Piece and cell number stay fixed in the first two components and the shift enters only the
    // third: cell 1 of piece 1 at shift 2 has (1, 1, 1).
    for (int c = 0; c < 2; ++c) v->InsertNextTuple3(piece, c, value_shift - c);
    g->GetPointData()->AddArray(p);
    g->GetCellData()->AddArray(v);
    return g;
}

// The data set of several parts as one: every part's points after the
// earlier parts' (none merged), cells likewise, point and cell values in
// the same order.  Written here point by point, not by VTK's filters.
template <typename DataSet>
vtkSmartPointer<DataSet> joined(const std::vector<vtkSmartPointer<DataSet>>& parts) {
    auto out = vtkSmartPointer<DataSet>::New();
    vtkNew<vtkPoints> pts;
    std::vector<vtkSmartPointer<vtkDataArray>> point_arrays, cell_arrays;
    // The arrays are laid out after those of the first part, and the loops below fetch each part's
    // arrays by index. So parts must not be empty, and each part needs the same arrays in the same
    // order with the same component counts.
    for (int a = 0; a < parts[0]->GetPointData()->GetNumberOfArrays(); ++a) {
        // NewInstance makes an empty array of the same type, so Float32 stays Float32 in the file.
        // It hands over a reference that the caller owns; Take adopts it without counting it
        // again, where a plain assignment would leak the array.
        point_arrays.emplace_back(vtkSmartPointer<vtkDataArray>::Take(parts[0]->GetPointData()->GetArray(a)->NewInstance()));
        point_arrays.back()->SetName(parts[0]->GetPointData()->GetArray(a)->GetName());
        point_arrays.back()->SetNumberOfComponents(parts[0]->GetPointData()->GetArray(a)->GetNumberOfComponents());
    }
    for (int a = 0; a < parts[0]->GetCellData()->GetNumberOfArrays(); ++a) {
        cell_arrays.emplace_back(vtkSmartPointer<vtkDataArray>::Take(parts[0]->GetCellData()->GetArray(a)->NewInstance()));
        cell_arrays.back()->SetName(parts[0]->GetCellData()->GetArray(a)->GetName());
        cell_arrays.back()->SetNumberOfComponents(parts[0]->GetCellData()->GetArray(a)->GetNumberOfComponents());
    }
    vtkNew<vtkCellArray> polys;
    // The number of points taken over from earlier parts. Cells number their points within their
    // own part, so this is what has to be added to each id: with 7 points in the first part, the
    // second part's quadrilateral 1 3 4 2 becomes 8 10 11 9.
    vtkIdType offset = 0;
    if constexpr (std::is_same_v<DataSet, vtkUnstructuredGrid>) out->Allocate();
    for (const auto& part : parts) {
        for (vtkIdType p = 0; p < part->GetNumberOfPoints(); ++p) pts->InsertNextPoint(part->GetPoint(p));
        for (vtkIdType c = 0; c < part->GetNumberOfCells(); ++c) {
            vtkNew<vtkIdList> ids;
            part->GetCellPoints(c, ids);
            for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k) ids->SetId(k, ids->GetId(k) + offset);
            if constexpr (std::is_same_v<DataSet, vtkUnstructuredGrid>)
                out->InsertNextCell(part->GetCellType(c), ids);
            else
                polys->InsertNextCell(ids);
        }
        // Tuples pass through GetTuple as doubles, which hold each float exactly, so the copy
        // loses nothing.
        for (size_t a = 0; a < point_arrays.size(); ++a)
            for (vtkIdType t = 0; t < part->GetNumberOfPoints(); ++t)
                point_arrays[a]->InsertNextTuple(part->GetPointData()->GetArray(static_cast<int>(a))->GetTuple(t));
        for (size_t a = 0; a < cell_arrays.size(); ++a)
            for (vtkIdType t = 0; t < part->GetNumberOfCells(); ++t)
                cell_arrays[a]->InsertNextTuple(part->GetCellData()->GetArray(static_cast<int>(a))->GetTuple(t));
        // This has to come after the part's cells: raised earlier, it would point their ids past
        // their own points.
        offset += part->GetNumberOfPoints();
    }
    out->SetPoints(pts);
    // The polygons are gathered apart and set at the end, where an unstructured grid takes its
    // cells one by one with their types. The choice is made at compile time because
    // vtkUnstructuredGrid has no SetPolys. Cell values stay in step with the cells because
    // polydata() holds polygons only.
    if constexpr (std::is_same_v<DataSet, vtkPolyData>) out->SetPolys(polys);
    for (auto& a : point_arrays) out->GetPointData()->AddArray(a);
    for (auto& a : cell_arrays) out->GetCellData()->AddArray(a);
    return out;
}

// ---- writing ----

enum class XmlMode { ascii, binary, binary_zlib, appended_raw, appended_lz4_base64 };

// Names a mode for the failure messages. Each enumerator has its case, without a default, so that
// a compiler can warn when a new mode is left out; the last return serves only values outside the
// enumeration.
const char* mode_name(XmlMode m) {
    switch (m) {
        case XmlMode::ascii: return "ascii";
        case XmlMode::binary: return "binary";
        case XmlMode::binary_zlib: return "binary, zlib";
        case XmlMode::appended_raw: return "appended raw";
        case XmlMode::appended_lz4_base64: return "appended, lz4, base64";
    }
    return "?";
}

// Writes the data set with the XML writer that suits its class, which vtkXMLDataSetWriter chooses
// itself. The ASSERT at the end leaves only this helper: the calling test is marked as failed but
// goes on, and then meets a missing or incomplete input file.
void write_xml(vtkDataSet* data, const std::string& path, XmlMode mode = XmlMode::binary) {
    vtkNew<vtkXMLDataSetWriter> w;
    w->SetInputData(data);
    w->SetFileName(path.c_str());
    // The writer compresses with zlib unless told otherwise. Switching that off first makes the
    // plain modes really uncompressed; the two compressed modes set their compressor afterwards.
    w->SetCompressorTypeToNone();
    switch (mode) {
        case XmlMode::ascii: w->SetDataModeToAscii(); break;
        case XmlMode::binary: w->SetDataModeToBinary(); break;
        case XmlMode::binary_zlib:
            w->SetDataModeToBinary();
            w->SetCompressorTypeToZLib();
            break;
        case XmlMode::appended_raw:
            w->SetDataModeToAppended();
            // Appended data are encoded in base64 by default. Turned off, the section holds raw
            // bytes, which an ordinary XML parser would reject, so this mode shows that the input
            // is not treated as plain text.
            w->EncodeAppendedDataOff();
            break;
        case XmlMode::appended_lz4_base64:
            w->SetDataModeToAppended();
            w->EncodeAppendedDataOn();
            w->SetCompressorTypeToLZ4();
            break;
    }
    ASSERT_EQ(w->Write(), 1) << path;
}

// Writes the reference file of a comparison, binary unless asked otherwise. As in write_xml, a
// failed write marks the test as failed but does not stop the caller.
void write_legacy(vtkDataSet* data, const std::string& path, bool binary = true) {
    vtkNew<vtkDataSetWriter> w;
    w->SetInputData(data);
    w->SetFileName(path.c_str());
    if (binary)
        w->SetFileTypeToBinary();
    else
        w->SetFileTypeToASCII();
    ASSERT_EQ(w->Write(), 1) << path;
}

// ---- converting and comparing ----

// Converts in <dir>/out_<name> at depth 1, layout 0; input files in dir.
zt::RunResult convert(const zt::TempDir& dir, const std::string& name, const std::string& input_lines, int first = 0,
                      int last = 0) {
    const std::string out = dir / ("out_" + name);
    // The same name is converted into repeatedly, for example once per XML mode. Without the
    // removal a file left by an earlier conversion could stand in for one that the present
    // conversion failed to write.
    fs::remove_all(out);
    fs::create_directories(out);
    testing::internal::CaptureStdout();  // the driver lists the codes a mixed mesh passes over
    // The input lines are pasted between the fixed ones, so they must end with a line break;
    // otherwise start_step would run into the last of them. Standard output is captured just
    // around the run, and googletest allows one capture of it at a time, so a caller must not have
    // its own open.
    zt::RunResult r = zt::run_params(dir, "in_dir=" + dir.str() + "\nout_dir=" + out + "\nout_prefix=case\n" +
                                              input_lines + "start_step=" + std::to_string(first) +
                                              "\nend_step=" + std::to_string(last) + "\nn_layer=1\nfile_type=0\n");
    testing::internal::GetCapturedStdout();
    return r;
}

// The two output trees hold the same files with the same bytes.
void expect_same_tree(const zt::TempDir& dir, const std::string& a, const std::string& b, const std::string& what) {
    // Both names must have been given to convert() before, with the same TempDir.
    zt::expect_same_trees(dir / ("out_" + a), dir / ("out_" + b), what);
}

// ---- serial files: every kind in every data mode ----

struct KindCase {
    const char* name;
    // A function rather than the data set itself, so that each data set is built when its turn
    // comes. It returns the common base class, which lets one table hold every kind.
    std::function<vtkSmartPointer<vtkDataSet>()> make;
    const char* suffix;
};

// For each kind the legacy binary file is converted once and serves as the reference. Each XML
// mode and finally legacy ascii are then converted and compared with it. A difference in a single
// mode points at the decoding of that mode, a difference in all of them at the handling of the
// kind.
TEST(VtkXml, SerialFilesConvertAsTheirLegacyTwins) {
    const KindCase kinds[] = {
        {"image data", [] { return vtkSmartPointer<vtkDataSet>(whole_image()); }, "vti"},
        {"planar image data", [] { return vtkSmartPointer<vtkDataSet>(planar_image()); }, "vti"},
        {"rectilinear grid", [] { return vtkSmartPointer<vtkDataSet>(rectilinear()); }, "vtr"},
        {"structured grid", [] { return vtkSmartPointer<vtkDataSet>(structured()); }, "vts"},
        {"polygonal data", [] { return vtkSmartPointer<vtkDataSet>(polydata()); }, "vtp"},
        {"unstructured grid",
         [] { return vtkSmartPointer<vtkDataSet>(joined<vtkUnstructuredGrid>({ugrid_piece(0), ugrid_piece(1)})); },
         "vtu"},
    };
    // A mode added to XmlMode is exercised here only if it is listed too.
    const XmlMode modes[] = {XmlMode::ascii, XmlMode::binary, XmlMode::binary_zlib, XmlMode::appended_raw,
                             XmlMode::appended_lz4_base64};
    for (const KindCase& k : kinds) {
        zt::TempDir dir;
        // One data set object is written in each form, so the inputs differ in their encoding
        // alone.
        vtkSmartPointer<vtkDataSet> data = k.make();
        write_legacy(data, dir / "legacy.vtk");
        zt::RunResult legacy = convert(dir, "legacy", "vtk_file=legacy.vtk\n");
        ASSERT_EQ(legacy.status, 0) << k.name << legacy.err;
        for (XmlMode mode : modes) {
            // A suffix that says nothing: the content tells the kind.
            const std::string file = std::string("data_") + std::to_string(static_cast<int>(mode)) + ".dat";
            write_xml(data, dir / file, mode);
            zt::RunResult r = convert(dir, "xml", "vtk_file=" + file + "\n");
            ASSERT_EQ(r.status, 0) << k.name << ", " << mode_name(mode) << r.err;
            expect_same_tree(dir, "legacy", "xml", std::string(k.name) + ", " + mode_name(mode));
        }
        // Legacy ascii agrees too (the values are exact in decimal).
        write_legacy(data, dir / "ascii.vtk", false);
        ASSERT_EQ(convert(dir, "ascii", "vtk_file=ascii.vtk\n").status, 0) << k.name;
        expect_same_tree(dir, "legacy", "ascii", std::string(k.name) + ", legacy ascii");
    }
}

// ---- parallel files ----

const char* kPvtu =
    "<?xml version=\"1.0\"?>\n"
    "<VTKFile type=\"PUnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
    "  <PUnstructuredGrid GhostLevel=\"0\">\n"
    "    <PPointData><PDataArray type=\"Float32\" Name=\"p\"/></PPointData>\n"
    "    <PCellData><PDataArray type=\"Float32\" Name=\"v\" NumberOfComponents=\"3\"/></PCellData>\n"
    "    <PPoints><PDataArray type=\"Float32\" NumberOfComponents=\"3\"/></PPoints>\n"
    "    <Piece Source=\"piece_0.vtu\"/>\n"
    "    <Piece Source=\"piece_1.vtu\"/>\n"
    "  </PUnstructuredGrid>\n"
    "</VTKFile>\n";

// The two extents both contain the plane i = 2, since pieces of an image share their border
// points. Origin, Spacing and the array types repeat what image() sets, Float32 for p and Float64
// with three components for c; a change there has to be made here as well.
const char* kPvti =
    "<?xml version=\"1.0\"?>\n"
    "<VTKFile type=\"PImageData\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
    "  <PImageData WholeExtent=\"0 4 0 2 0 1\" GhostLevel=\"0\" Origin=\"1 0 -1\" Spacing=\"0.5 1 2\">\n"
    "    <PPointData><PDataArray type=\"Float32\" Name=\"p\"/></PPointData>\n"
    "    <PCellData><PDataArray type=\"Float64\" Name=\"c\" NumberOfComponents=\"3\"/></PCellData>\n"
    "    <Piece Extent=\"0 2 0 2 0 1\" Source=\"piece_0.vti\"/>\n"
    "    <Piece Extent=\"2 4 0 2 0 1\" Source=\"piece_1.vti\"/>\n"
    "  </PImageData>\n"
    "</VTKFile>\n";

// An unstructured grid of two pieces is the two pieces' points and cells one
// after the other (the points on their common face twice); image pieces are
// placed by their extents into the whole image.
TEST(VtkXml, ParallelFilesJoinTheirPieces) {
    {
        zt::TempDir dir;
        // The pieces are written in different modes, which shows that each piece is decoded by its
        // own header.
        write_xml(ugrid_piece(0), dir / "piece_0.vtu", XmlMode::binary_zlib);
        write_xml(ugrid_piece(1), dir / "piece_1.vtu", XmlMode::appended_raw);
        zt::write_file(dir / "grid.pvtu", kPvtu);
        // The order of the parts has to be that of the Piece elements in kPvtu. Exchanged, the
        // points, cells and values would come out in another order and the trees would differ.
        write_legacy(joined<vtkUnstructuredGrid>({ugrid_piece(0), ugrid_piece(1)}), dir / "joined.vtk");
        ASSERT_EQ(convert(dir, "legacy", "vtk_file=joined.vtk\n").status, 0);
        zt::RunResult r = convert(dir, "pvtu", "vtk_file=grid.pvtu\n");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_same_tree(dir, "legacy", "pvtu", "two-piece unstructured grid");
        // 9 + 9 points, each used by its piece's hexahedron or voxel.
        const std::vector<int32_t> head = zt::ints_of(zt::read_file(dir / "out_pvtu/07-case.svi").substr(0, 8));
        // Two cells of 8 corners give 16 nodes and 2 elements. The two apex points belong only to
        // the tetrahedra, which have another code, and are therefore not among the 16.
        EXPECT_EQ(head, (std::vector<int32_t>{16, 2}));
    }
    {
        zt::TempDir dir;
        // Each half has 3 * 3 * 2 = 18 points, together 36, while the whole image has 30: the 6
        // points with i = 2 are in both. Their values agree because image() computes them from the
        // whole grid's indices, so it does not matter which piece supplies them.
        const int left[6] = {0, 2, 0, 2, 0, 1}, right[6] = {2, 4, 0, 2, 0, 1};
        write_xml(image(left), dir / "piece_0.vti");
        write_xml(image(right), dir / "piece_1.vti", XmlMode::ascii);
        zt::write_file(dir / "image.pvti", kPvti);
        write_legacy(whole_image(), dir / "whole.vtk");
        ASSERT_EQ(convert(dir, "legacy", "vtk_file=whole.vtk\n").status, 0);
        zt::RunResult r = convert(dir, "pvti", "vtk_file=image.pvti\n");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_same_tree(dir, "legacy", "pvti", "two-piece image");
    }
}

// ---- collections ----

std::string pvd(const std::vector<std::string>& entries) {
    // Each entry is the attribute text of one DataSet element and is pasted in unchanged, so the
    // caller writes the quotes itself. Attributes may be left out, as a test below does with
    // timestep and part.
    std::string s = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n  <Collection>\n";
    for (const std::string& e : entries) s += "    <DataSet " + e + "/>\n";
    return s + "  </Collection>\n</VTKFile>\n";
}

// Three time steps of two parts each, in a folder of their own: the steps
// are the collection's time steps in file order, each the join of its
// parts, as per-step legacy files of the joined data sets give them.
TEST(VtkXml, CollectionStepsAreItsTimeStepsWithTheirPartsJoined) {
    struct Case {
        const char* name;
        // whole(step) must be the join of part(0, step) and part(1, step) in this order. The
        // polygonal case spells the same shifts out in both: at step 2 they are 2 for part 0 and
        // 12 for part 1.
        std::function<vtkSmartPointer<vtkDataSet>(int part, int step)> part;
        std::function<vtkSmartPointer<vtkDataSet>(int step)> whole;
        const char* suffix;
    };
    const Case cases[] = {
        {"unstructured grids", [](int part, int step) { return vtkSmartPointer<vtkDataSet>(ugrid_piece(part, step)); },
         [](int step) {
             return vtkSmartPointer<vtkDataSet>(joined<vtkUnstructuredGrid>({ugrid_piece(0, step), ugrid_piece(1, step)}));
         },
         "vtu"},
        {"polygonal data", [](int part, int step) { return vtkSmartPointer<vtkDataSet>(polydata(10 * part + step)); },
         [](int step) { return vtkSmartPointer<vtkDataSet>(joined<vtkPolyData>({polydata(step), polydata(10 + step)})); },
         "vtp"},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        // The entries name their files without a folder, and the files lie in series, not in
        // in_dir. The conversion can therefore succeed only if the names are resolved against the
        // collection's own folder.
        fs::create_directories(dir / "series");
        std::vector<std::string> entries;
        for (int step = 0; step < 3; ++step) {
            for (int part = 0; part < 2; ++part) {
                const std::string file = "s" + std::to_string(step) + "_p" + std::to_string(part) + "." + c.suffix;
                // The two parts of a step are written in different modes, so each has to be read
                // by its own header.
                write_xml(c.part(part, step), dir / ("series/" + file), part ? XmlMode::appended_raw : XmlMode::binary);
                // Time values that are not the step numbers.
                entries.push_back("timestep=\"" + std::to_string(0.5 * step + 0.25) + "\" part=\"" +
                                  std::to_string(part) + "\" file=\"" + file + "\"");
            }
            // Step files carry the step as six digits. Five zeros are written out, so this holds
            // only for steps below 10.
            write_legacy(c.whole(step), dir / ("w00000" + std::to_string(step) + ".vtk"));
        }
        zt::write_file(dir / "series/run.pvd", pvd(entries));
        ASSERT_EQ(convert(dir, "legacy", "vtk_in_prefix=w\nvtk_in_suffix=vtk\n", 0, 2).status, 0) << c.name;
        zt::RunResult r = convert(dir, "pvd", "vtk_file=series/run.pvd\n", 0, 2);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        expect_same_tree(dir, "legacy", "pvd", c.name);
        // A later range reads the later time steps.
        ASSERT_EQ(convert(dir, "legacy", "vtk_in_prefix=w\nvtk_in_suffix=vtk\n", 1, 2).status, 0) << c.name;
        // convert() empties both output folders first, so nothing of the run over steps 0 to 2 is
        // left in this comparison. Step 1 has to be the collection's second time step still, not
        // the first one of the range.
        ASSERT_EQ(convert(dir, "pvd", "vtk_file=series/run.pvd\n", 1, 2).status, 0) << c.name;
        expect_same_tree(dir, "legacy", "pvd", std::string(c.name) + ", steps 1 to 2");
    }
}

// Per-step names may name XML files as well: the content decides, step by step.
TEST(VtkXml, PerStepFilesMayMixLegacyAndXml) {
    zt::TempDir dir;
    for (int step = 0; step < 3; ++step) write_legacy(ugrid_piece(0, step), dir / ("w00000" + std::to_string(step) + ".vtk"));
    // The three files hold the same data sets as the w files but share the suffix f, so the name
    // gives no hint of the format. Step 0 is legacy, and steps 1 and 2 are XML in two different
    // modes.
    write_legacy(ugrid_piece(0, 0), dir / "m000000.f");
    write_xml(ugrid_piece(0, 1), dir / "m000001.f", XmlMode::appended_lz4_base64);
    write_xml(ugrid_piece(0, 2), dir / "m000002.f", XmlMode::ascii);
    ASSERT_EQ(convert(dir, "legacy", "vtk_in_prefix=w\nvtk_in_suffix=vtk\n", 0, 2).status, 0);
    zt::RunResult r = convert(dir, "mixed", "vtk_in_prefix=m\nvtk_in_suffix=f\n", 0, 2);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_tree(dir, "legacy", "mixed", "legacy and XML step files");
}

// ---- failures ----

TEST(VtkXml, UnusableXmlInputsFailNamingTheFile) {
    struct Case {
        const char* name;
        std::function<void(const zt::TempDir&)> write;  // writes the input, named by vtk_file=in.x
        std::string input_lines;
        int last_step;
        std::vector<std::string> messages;  // each in the error file; "@" stands for the temporary directory
    };
    // Writes a good unstructured grid. The cases below damage it or set it beside a missing or
    // unsuitable file, so that the one defect under test is what stops the conversion.
    auto valid_vtu = [](const zt::TempDir& dir, const std::string& name) { write_xml(ugrid_piece(0), dir / name); };
    const Case cases[] = {
        {"XML not well formed",
         [&](const zt::TempDir& dir) {
             valid_vtu(dir, "in.x");
             std::string text = zt::read_file(dir / "in.x");
             // The root element before the first Piece stays intact, so the kind can still be
             // recognised, as the expected message with its \"unstructured grid\" requires; the
             // parser stumbles only afterwards.
             text.replace(text.find("<Piece"), 6, "<Piece <<");
             zt::write_file(dir / "in.x", text);
         },
         "vtk_file=in.x\n", 0, {"VTK error: ", "can not read the VTK file @/in.x (unstructured grid)"}},
        {"XML root not VTKFile", [](const zt::TempDir& dir) { zt::write_file(dir / "in.x", "<?xml version=\"1.0\"?>\n<a/>\n"); },
         "vtk_file=in.x\n", 0, {"The file @/in.x is not a VTK XML file"}},
        {"XML data set not converted",
         [](const zt::TempDir& dir) {
             // This is well-formed XML with the right root, so it passes the check of the case
             // before and is refused for its type, which the message has to name.
             zt::write_file(dir / "in.x", "<VTKFile type=\"vtkMultiBlockDataSet\" version=\"1.0\"><vtkMultiBlockDataSet/></VTKFile>\n");
         },
         "vtk_file=in.x\n", 0, {"The VTK XML file @/in.x holds a vtkMultiBlockDataSet, which is not converted"}},
        {"piece file missing",
         [&](const zt::TempDir& dir) {
             // Only the first of the two pieces named in kPvtu is written. Pieces are counted from
             // 0, so the missing one is reported as piece 1.
             valid_vtu(dir, "piece_0.vtu");
             zt::write_file(dir / "in.x", kPvtu);
         },
         "vtk_file=in.x\n", 0, {"can not open @/piece_1.vtu, piece 1 of the parallel VTK file @/in.x."}},
        {"collection naming a missing file",
         [&](const zt::TempDir& dir) {
             valid_vtu(dir, "a.vtu");
             // The file of step 0 is good and only that of step 1 is missing. The range therefore
             // has to reach step 1, which is why last_step is 1 here.
             zt::write_file(dir / "in.x", pvd({"timestep=\"0\" file=\"a.vtu\"", "timestep=\"1\" file=\"gone.vtu\""}));
         },
         "vtk_file=in.x\n", 1, {"can not open @/gone.vtu, which the collection @/in.x names for time step 1."}},
        {"collection step beyond its entries",
         [&](const zt::TempDir& dir) {
             valid_vtu(dir, "a.vtu");
             // Both entries name an existing file, so only the range is at fault: two time steps
             // cover the steps 0 to 1, and last_step asks for step 2.
             zt::write_file(dir / "in.x", pvd({"timestep=\"0\" file=\"a.vtu\"", "timestep=\"1\" file=\"a.vtu\""}));
         },
         "vtk_file=in.x\n", 2,
         {"The collection @/in.x has 2 time steps (steps 0 to 1), but the steps 0 to 2 are to be converted."}},
        {"collection not well formed",
         [](const zt::TempDir& dir) { zt::write_file(dir / "in.x", "<VTKFile type=\"Collection\"><Collection><DataSet file=\"a\"></VTKFile>\n"); },
         "vtk_file=in.x\n", 0, {"VTK error: ", "can not read the collection @/in.x"}},
        {"collection naming a part twice",
         [&](const zt::TempDir& dir) {
             valid_vtu(dir, "a.vtu");
             // \"0\" and \"0.0\" differ as text but are the same time. The expected message shows
             // that time values are compared as numbers and quoted as the file spells them, here
             // in the later spelling.
             zt::write_file(dir / "in.x", pvd({"timestep=\"0\" part=\"0\" file=\"a.vtu\"", "timestep=\"0.0\" part=\"0\" file=\"a.vtu\""}));
         },
         "vtk_file=in.x\n", 0, {"The collection @/in.x names time step 0.0 twice with the same part (0)."}},
        {"collection of structured parts",
         [](const zt::TempDir& dir) {
             write_xml(whole_image(), dir / "a.vti");
             // The same image serves as both parts. Each could be converted alone; what is refused
             // is joining them within one time step.
             zt::write_file(dir / "in.x", pvd({"timestep=\"0\" part=\"0\" file=\"a.vti\"", "timestep=\"0\" part=\"1\" file=\"a.vti\""}));
         },
         "vtk_file=in.x\n", 0, {"only parts of unstructured grids and polygonal data are joined"}},
        {"parts with other arrays",
         [](const zt::TempDir& dir) {
             write_xml(polydata(), dir / "a.vtp");
             auto other = polydata();
             // The points and cells of both parts agree and only the cell array c is gone from the
             // second, so the comparison of the arrays is what has to notice it.
             other->GetCellData()->RemoveArray("c");
             write_xml(other, dir / "b.vtp");
             zt::write_file(dir / "in.x", pvd({"timestep=\"0\" part=\"0\" file=\"a.vtp\"", "timestep=\"0\" part=\"1\" file=\"b.vtp\""}));
         },
         "vtk_file=in.x\n", 0, {"The part @/b.vtp has other point or cell arrays than the part @/a.vtp"}},
        {"collection as a step file",
         [&](const zt::TempDir& dir) {
             valid_vtu(dir, "a.vtu");
             // The collection itself and the file it names are good. It is refused because it is
             // reached through the prefix and suffix, here as the file of step 0.
             zt::write_file(dir / "s000000.pvd", pvd({"file=\"a.vtu\""}));
         },
         "vtk_in_prefix=s\nvtk_in_suffix=pvd\n", 0, {"The VTK file @/s000000.pvd is a collection of data sets, which only vtk_file can name."}},
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        c.write(dir);
        // What the run prints to standard error is captured and dropped; the messages are looked
        // for in r.err.
        testing::internal::CaptureStderr();
        zt::RunResult r = convert(dir, "x", c.input_lines, 0, c.last_step);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 1) << c.name;
        for (std::string m : c.messages) {
            // A message may name two files, such as a missing piece and the parallel file, so the
            // replacement repeats until no @ is left. It works on a copy of the message, which is
            // why the loop takes m by value.
            for (size_t at; (at = m.find('@')) != std::string::npos;) m.replace(at, 1, dir.str());
            EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": no \"" << m << "\" in\n" << r.err;
        }
        // A conversion that fails must not leave a mesh behind, not even where its first step was
        // good, as in the case of the missing second file.
        for (const auto& e : fs::directory_iterator(dir / "out_x"))
            EXPECT_FALSE(e.path().string().ends_with(".svi")) << c.name << ": " << e.path();
    }
}

// ---- reading the next steps ahead, several at once ----

// The built executable on the case's input, with its output in
// <dir>/out_exe and its log and error files in dir (removed first).
zt::RunResult convert_by_executable(const zt::TempDir& dir, const std::string& input_lines, int last,
                                    const std::vector<std::string>& env) {
    // The parameters are those of convert() with the output in a folder of its own. That keeps the
    // tree of the run in the test's process apart, so the two can be compared.
    const std::string out = dir / "out_exe";
    fs::remove_all(out);
    fs::create_directories(out);
    return zt::run_params_by_executable(dir.str(),
                                        "in_dir=" + dir.str() + "\nout_dir=" + out + "\nout_prefix=case\n" +
                                            input_lines + "start_step=0\nend_step=" + std::to_string(last) +
                                            "\nn_layer=1\nfile_type=0\n",
                                        env);
}

// Reading the next steps' files while a step is converted, several at once,
// changes nothing: the output tree, the log (but for the keys' own lines)
// and the error file are those of reading every step when it is converted
// -- whatever the number of threads and of reads in flight, in the reading
// server's workers or on threads of the converter, also when a later step's
// file is malformed, missing or of another kind, which a read ahead meets
// first and whose messages come out at the step's own turn.
TEST(VtkReadAhead, ChangesNoOutputAndNoMessage) {
    // The mesh is the same in each step and only the values move with it, so the steps fit the
    // first one. A step given back in the place of another would show in the values.
    auto legacy_steps = [](const zt::TempDir& dir, int steps) {
        for (int step = 0; step < steps; ++step)
            write_legacy(ugrid_piece(0, step), dir / ("w00000" + std::to_string(step) + ".vtk"));
    };
    const std::string per_step = "vtk_in_prefix=w\nvtk_in_suffix=vtk\n";
    struct Case {
        const char* name;
        std::function<void(const zt::TempDir&)> write;
        std::string input_lines;
        int last_step;
        int status;
    };
    const Case cases[] = {
        {"mixed mesh, a pass per element type", [&](const zt::TempDir& dir) { legacy_steps(dir, 5); }, per_step, 4, 0},
        {"XML steps",
         [](const zt::TempDir& dir) {
             // The files hold XML although their names end in vtk. Odd and even steps use
             // different modes, so reads that run at the same time do not all decode the same
             // form.
             for (int step = 0; step < 5; ++step)
                 write_xml(ugrid_piece(1, step), dir / ("w00000" + std::to_string(step) + ".vtk"),
                           step % 2 ? XmlMode::appended_raw : XmlMode::binary_zlib);
         },
         per_step, 4, 0},
        {"collection of parts",
         [](const zt::TempDir& dir) {
             std::vector<std::string> entries;
             for (int step = 0; step < 4; ++step)
                 for (int part = 0; part < 2; ++part) {
                     const std::string file = "s" + std::to_string(step) + "_p" + std::to_string(part) + ".vtp";
                     write_xml(polydata(10 * part + step), dir / file);
                     entries.push_back("timestep=\"" + std::to_string(step) + "\" part=\"" + std::to_string(part) +
                                       "\" file=\"" + file + "\"");
                 }
             zt::write_file(dir / "run.pvd", pvd(entries));
         },
         "vtk_file=run.pvd\n", 3, 0},
        {"structured grid",
         [](const zt::TempDir& dir) {
             for (int step = 0; step < 4; ++step) write_xml(structured(), dir / ("w00000" + std::to_string(step) + ".vtk"));
         },
         per_step, 3, 0},
        {"later step truncated",
         [&](const zt::TempDir& dir) {
             legacy_steps(dir, 5);
             const std::string text = zt::read_file(dir / "w000002.vtk");
             // Half of the file is kept. The two steps before it and the two after it are good, so
             // the failure has to come out at step 2 even when later files were read first.
             zt::write_file(dir / "w000002.vtk", text.substr(0, text.size() / 2));
         },
         per_step, 4, 1},
        {"later step missing",
         [&](const zt::TempDir& dir) {
             legacy_steps(dir, 5);
             fs::remove(dir / "w000002.vtk");
         },
         per_step, 4, 1},
        {"later step of another kind",
         [&](const zt::TempDir& dir) {
             legacy_steps(dir, 4);
             // The file is readable in itself; the failure lies in its kind, which differs from
             // that of the first step.
             write_legacy(polydata(), dir / "w000002.vtk");
         },
         per_step, 3, 1},
        {"later step of other counts",
         [&](const zt::TempDir& dir) {
             legacy_steps(dir, 4);
             // The kind is right but the counts are not: the join has 18 points and 4 cells, the
             // first step 9 points and 2 cells.
             write_legacy(joined<vtkUnstructuredGrid>({ugrid_piece(0, 2), ugrid_piece(1, 2)}), dir / "w000002.vtk");
         },
         per_step, 3, 1},
        {"shared nodes", [&](const zt::TempDir& dir) { legacy_steps(dir, 5); }, per_step + "vtk_shared_nodes=1\n", 4, 0},
        {"later XML step not well formed",
         [&](const zt::TempDir& dir) {
             legacy_steps(dir, 4);
             zt::write_file(dir / "w000002.vtk", "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\"><Piece\n");
         },
         per_step, 3, 1},
        {"collection part of another kind",
         [](const zt::TempDir& dir) {
             std::vector<std::string> entries;
             for (int step = 0; step < 4; ++step) {
                 const std::string file = "s" + std::to_string(step) + ".vtu";
                 // The file of step 2 has the suffix vtu but holds polygonal data, so only its
                 // content gives the difference away.
                 if (step == 2)
                     write_xml(polydata(step), dir / file);
                 else
                     write_xml(ugrid_piece(0, step), dir / file);
                 entries.push_back("timestep=\"" + std::to_string(step) + "\" file=\"" + file + "\"");
             }
             zt::write_file(dir / "run.pvd", pvd(entries));
         },
         "vtk_file=run.pvd\n", 3, 1},
    };
    // VTK names its objects by their addresses, which differ from run to run.
    auto without_addresses = [](const std::string& err) {
        // The number goes and the 0x stays, so a message that lacks the address altogether still
        // counts as different.
        return std::regex_replace(err, std::regex("0x[0-9a-f]+"), "0x");
    };
    // The log without the lines of the keys that differ.
    auto without_keys = [](const std::string& log) {
        // Whole lines are removed, such as \" param->vtk_reads        : 3\". The other parameter
        // lines stay and have to agree.
        return std::regex_replace(log, std::regex(" param->vtk_(read_ahead|isolation|reads) *: [0-9]+\n"), "");
    };
    for (const Case& c : cases) {
        zt::TempDir dir;
        c.write(dir);
        // In the test's own process, which starts no reading server: the
        // reads run on threads.
        testing::internal::CaptureStderr();
        // The reference run reads each step when its turn comes. Both runs use the name x, so
        // their logs and messages hold the same paths and can be compared as they are.
        const zt::RunResult serial = convert(dir, "x", c.input_lines + "vtk_read_ahead=0\n", 0, c.last_step);
        // The tree has to be taken now, because the next convert() with the name x empties the
        // folder.
        const auto serial_tree = zt::file_tree(dir / "out_x");
        // Removed so that the second run's log and error texts can not contain anything of the
        // first.
        for (const char* messages : {"zolk.log.0000", "zolk.err.0000"}) fs::remove(dir / messages);
        const zt::RunResult ahead = convert(dir, "x", c.input_lines + "vtk_reads=3\n", 0, c.last_step);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(serial.status, c.status) << c.name << "\n" << serial.err;
        EXPECT_EQ(ahead.status, serial.status) << c.name;
        EXPECT_EQ(without_addresses(ahead.err), without_addresses(serial.err)) << c.name;
        // Shows that the key reached the converter; otherwise two equal outputs would prove
        // nothing. It has to look at the full log, as without_keys() removes this very line.
        EXPECT_NE(ahead.log.find(" param->vtk_reads        : 3\n"), std::string::npos) << c.name;
        EXPECT_EQ(without_keys(ahead.log), without_keys(serial.log)) << c.name;
        // Compared inside EXPECT_TRUE so that a difference does not print the contents of both
        // trees.
        EXPECT_TRUE(zt::file_tree(dir / "out_x") == serial_tree) << c.name << ": the output trees differ";
        // Mesh files are there exactly when the case is meant to succeed. Without this check two
        // empty trees, or two equal ones left by a failure, would pass the comparison above.
        EXPECT_EQ(std::any_of(serial_tree.begin(), serial_tree.end(),
                              [](const auto& file) { return file.first.ends_with(".svi"); }),
                  c.status == 0)
            << c.name;

        // The executable: one step at a time on one thread, then every
        // number of threads and reads in flight, isolated or not.
        const zt::RunResult one = convert_by_executable(dir, c.input_lines + "vtk_read_ahead=0\n", c.last_step,
                                                        {"OMP_NUM_THREADS=1"});
        // Kept as the reference for the runs below, each of which empties out_exe again.
        const auto one_tree = zt::file_tree(dir / "out_exe");
        EXPECT_EQ(one.status, c.status) << c.name << "\n" << one.err;
        // Only the trees are compared across the two ways of running. Logs and error texts are
        // compared among runs of the same way, since the output folder in the parameters differs.
        EXPECT_TRUE(one_tree == serial_tree) << c.name << ": the executable's tree differs from the in-process one";
        for (const char* isolation : {"", "vtk_isolation=0\n"})
            for (const int threads : {1, 2, 4})
                for (const int reads : {1, 3}) {
                    // An empty isolation line leaves the key at its default, the isolated reads;
                    // any other text here switches it off. The two settings, three thread counts
                    // and two numbers of reads make 12 runs for each case, so a failure has to
                    // name its combination.
                    const std::string what = std::string(c.name) + (*isolation ? ", in-process" : ", isolated") +
                                             ", " + std::to_string(threads) + " threads, " + std::to_string(reads) +
                                             " reads in flight";
                    const zt::RunResult r = convert_by_executable(
                        dir, c.input_lines + isolation + "vtk_reads=" + std::to_string(reads) + "\n", c.last_step,
                        {"OMP_NUM_THREADS=" + std::to_string(threads)});
                    // The status is compared with that of the serial run, so the cases that fail
                    // must fail in each combination too, and with the same messages in the same
                    // order.
                    EXPECT_EQ(r.status, one.status) << what << "\n" << r.err;
                    EXPECT_EQ(without_addresses(r.err), without_addresses(one.err)) << what;
                    EXPECT_EQ(without_keys(r.log), without_keys(one.log)) << what;
                    EXPECT_TRUE(zt::file_tree(dir / "out_exe") == one_tree) << what << ": the output trees differ";
                }
    }
}

}  // namespace
