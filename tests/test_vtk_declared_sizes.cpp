// The counts a VTK file declares, checked before VTK reads the file
// (filter_io_vtk/vtk_declared_sizes.h): every valid file passes -- the
// public samples, the examples, and files of every kind, attribute and data
// mode written here by VTK's own writers -- and small hand-made files whose
// counts their bytes cannot back are refused, each with the message that
// names its section, its count and what the file holds.  Malformed files
// whose counts are sound pass and are left to VTK.  The hostile inputs that
// made VTK loop or write past its arrays end in a failed conversion with
// the check's message.

#include <vtkBitArray.h>
#include <vtkCellArray.h>
#include <vtkCharArray.h>
#include <vtkDataSetWriter.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkIntArray.h>
#include <vtkLongArray.h>
#include <vtkLongLongArray.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkCellData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkShortArray.h>
#include <vtkSignedCharArray.h>
#include <vtkSmartPointer.h>
#include <vtkStringArray.h>
#include <vtkStructuredGrid.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedIntArray.h>
#include <vtkUnsignedLongArray.h>
#include <vtkUnsignedLongLongArray.h>
#include <vtkUnsignedShortArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLDataSetWriter.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filter_io_vtk/vtk_declared_sizes.h"
#include "test_process.h"
#include "test_support.h"
#include "test_vtk_support.h"

namespace {

namespace fs = std::filesystem;
using vtkt::Legacy;

// Checks one file as the reader would (XML when its first byte that is no
// blank opens an element): whether it passes, and the error file after.
struct Checked {
    // Result of the check itself, kept apart from the messages so that a test can tell a refusal
    // from a pass that printed something.
    bool passed = false;
    // Text of the error file after the check, empty when the check said nothing. The tests ask for
    // an empty text on a pass and for exactly one line on a refusal.
    std::string err;
};

// Redirects the messages into a temporary folder of their own before the check runs and reads them
// back afterwards. That folder is a separate one, so the error file does not turn up among the
// inputs when the checked file lies in a folder that is being iterated. messages is declared after
// messages_dir and is therefore destroyed first, while the folder still exists.
Checked check_file(const std::string& path) {
    zt::TempDir messages_dir;
    const zt::MessageFiles messages(messages_dir.str());
    const std::string text = zt::read_file(path);
    // Only the first byte that is not a blank decides, so the file's suffix plays no part. An
    // empty or all-blank file gives npos; the test on the next line then keeps text[first] from
    // being read out of range, and the file goes to the legacy check.
    const size_t first = text.find_first_not_of(" \t\r\n");
    const bool xml = first != std::string::npos && text[first] == '<';
    Checked c;
    // Exactly one of the two checks runs for a path. The cast turns its result into a plain bool
    // for the field, where success is true.
    c.passed = static_cast<bool>(xml ? vtk_xml_declared_sizes(path) : vtk_legacy_declared_sizes(path));
    c.err = messages.err();
    return c;
}

// Every file of a folder with one of the suffixes passes.
int expect_folder_passes(const std::string& folder, const std::vector<std::string>& suffixes) {
    // Counted and returned so that the caller can compare it with an exact number. Without that,
    // an empty folder or a misspelt suffix would let the test succeed with nothing checked.
    int files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string ext = e.path().extension().string();
        // The extension includes its dot, so suffixes are given as ".vtk" and not "vtk", and the
        // comparison is case-sensitive. Subfolders are not entered, because the iterator is not
        // the recursive one.
        if (std::find(suffixes.begin(), suffixes.end(), ext) == suffixes.end()) continue;
        const Checked c = check_file(e.path().string());
        EXPECT_TRUE(c.passed) << e.path() << ": " << c.err;
        // A valid file must pass silently: a message written next to a successful result is a
        // failure too.
        EXPECT_EQ(c.err, "") << e.path();
        ++files;
    }
    return files;
}

// ---- data sets of every kind with every kind of attribute ----

template <typename Array>
vtkSmartPointer<Array> numbers(const char* name, int components, vtkIdType tuples) {
    // Fills an array with small whole numbers that depend on tuple and component: with three
    // components, tuple 0 is 0, 3, 6 and tuple 1 is 1, 4, 0. The remainder keeps the values within
    // 0 to 6, which fits even the one-byte types, so one template serves the numeric array
    // classes. The component count is set before the tuple count because the storage is sized from
    // both.
    auto a = vtkSmartPointer<Array>::New();
    a->SetName(name);
    a->SetNumberOfComponents(components);
    a->SetNumberOfTuples(tuples);
    for (vtkIdType t = 0; t < tuples; ++t)
        for (int c = 0; c < components; ++c) a->SetComponent(t, c, (t + 3 * c) % 7);
    return a;
}

// The length follows the tuple number: tuple 0 is empty, 1 is "a b", 2 has 70 characters, 3 has
// 20000, and tuple 7 falls back to 5. In VTK's binary strings, lengths up to 63 take one byte and
// up to 16383 take two, so 70 and 20000 need the next larger forms. The long string needs at least
// four tuples; an array of three ends with the 70 characters.
vtkSmartPointer<vtkStringArray> strings(const char* name, vtkIdType tuples) {
    auto a = vtkSmartPointer<vtkStringArray>::New();
    a->SetName(name);
    a->SetNumberOfTuples(tuples);
    // Empty strings, blanks, and lengths past each size of binary length.
    for (vtkIdType t = 0; t < tuples; ++t)
        a->SetValue(t, t % 4 == 0 ? "" : t % 4 == 1 ? "a b" : std::string(t % 4 == 2 ? 70 : t == 3 ? 20000 : 5, 'x'));
    return a;
}

// Point or cell attributes of every legacy section: SCALARS with several
// components, a lookup table and component names (a METADATA block),
// VECTORS, NORMALS, TENSORS, TEXTURE_COORDINATES, GLOBAL_IDS, PEDIGREE_IDS
// (strings) and FIELD arrays of every data type.
void add_attributes(vtkDataSetAttributes* data, vtkIdType n) {
    // Two components rather than one, so that the SCALARS line has to carry a component count and
    // the values needed are twice the tuples. n must be the number of points or cells of the data
    // set that owns these attributes.
    auto scalars = numbers<vtkFloatArray>("s", 2, n);
    scalars->SetComponentName(0, "first");
    vtkNew<vtkLookupTable> lut;
    lut->SetNumberOfTableValues(5);
    lut->Build();
    scalars->SetLookupTable(lut);
    // The Set calls make an array the active attribute of its kind, and the legacy writer gives
    // such an array a section of its own. The arrays handed to AddArray further down are active in
    // no role and end up together in a FIELD section. Both routes are needed to reach all the
    // section types.
    data->SetScalars(scalars);
    data->SetVectors(numbers<vtkDoubleArray>("v", 3, n));
    data->SetNormals(numbers<vtkFloatArray>("n", 3, n));
    data->SetTensors(numbers<vtkFloatArray>("t", 9, n));
    data->SetTCoords(numbers<vtkFloatArray>("tc", 2, n));
    data->SetGlobalIds(numbers<vtkIdTypeArray>("gid", 1, n));
    data->SetPedigreeIds(strings("ped", n));
    // Bits of one component: VTK's legacy writer writes a bit array of
    // several components in too few bytes for its own reader.
    data->AddArray(numbers<vtkBitArray>("bits", 1, n));
    // From here on the arrays differ in value type, so that the bytes per value used by the check
    // are tried for each of them, from one byte up to eight. The size of long depends on the
    // platform. Two of these have several components, where the value count is a multiple of the
    // tuple count.
    data->AddArray(numbers<vtkCharArray>("ch", 1, n));
    data->AddArray(numbers<vtkSignedCharArray>("sc", 2, n));
    data->AddArray(numbers<vtkUnsignedCharArray>("uc", 4, n));
    data->AddArray(numbers<vtkShortArray>("sh", 1, n));
    data->AddArray(numbers<vtkUnsignedShortArray>("us", 1, n));
    data->AddArray(numbers<vtkIntArray>("i", 1, n));
    data->AddArray(numbers<vtkUnsignedIntArray>("ui", 1, n));
    data->AddArray(numbers<vtkLongArray>("l", 1, n));
    data->AddArray(numbers<vtkUnsignedLongArray>("ul", 1, n));
    data->AddArray(numbers<vtkLongLongArray>("ll", 1, n));
    data->AddArray(numbers<vtkUnsignedLongLongArray>("ull", 1, n));
    data->AddArray(numbers<vtkIdTypeArray>("id", 1, n));
    data->AddArray(strings("str", n));
    auto ranged = numbers<vtkDoubleArray>("ranged", 3, n);
    ranged->GetRange(-1);  // the L2 norm range, an information key written as METADATA
    data->AddArray(ranged);
}

// Reads the number of points and cells from the data set, so its geometry and cells must be in
// place before the call; otherwise the attributes would be sized for an empty set. The image of
// every_kind, for example, gets 24 tuples for its points and 6 for its cells.
void add_everything(vtkDataSet* d) {
    add_attributes(d->GetPointData(), d->GetNumberOfPoints());
    add_attributes(d->GetCellData(), d->GetNumberOfCells());
    vtkNew<vtkFieldData> field;
    // Field data of the data set as a whole is tied to neither points nor cells. Tuple counts of 2
    // and 3 make the check take the size from the array itself.
    field->AddArray(numbers<vtkFloatArray>("f", 3, 2));
    field->AddArray(strings("fs", 3));
    d->SetFieldData(field);
}

// Points are inserted with i running fastest, then j, then k, so a point's id is i + nx * (j + ny
// * k); the cell lists in every_kind rely on that. The y coordinate is sheared by half of i: in a
// 3 x 2 x 2 grid, id 7 is i=1, j=0, k=1 and lies at (1, 0.5, 1). The returned smart pointer holds
// its own reference, so the points outlive the local vtkNew.
vtkSmartPointer<vtkPoints> grid_points(int nx, int ny, int nz) {
    vtkNew<vtkPoints> pts;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) pts->InsertNextPoint(i, j + 0.5 * i, k);
    return pts;
}

// Builds the data sets together with the names that later become parts of file names, so the names
// must differ from each other. The order matters: the sets already in the list when the attribute
// loop runs get the full set of arrays, and the two appended after it do not.
std::vector<std::pair<std::string, vtkSmartPointer<vtkDataSet>>> every_kind() {
    std::vector<std::pair<std::string, vtkSmartPointer<vtkDataSet>>> out;
    auto image = vtkSmartPointer<vtkImageData>::New();
    // The bounds are inclusive, so this is 4 x 3 x 2 = 24 points and 3 x 2 x 1 = 6 cells. Taking
    // the upper bounds as sizes would give wrong counts here, which an extent starting at 0 would
    // show less clearly.
    image->SetExtent(2, 5, 0, 2, 1, 2);  // an extent that does not start at 0
    image->SetSpacing(0.5, 1, 2);
    out.emplace_back("image", image);
    auto rgrid = vtkSmartPointer<vtkRectilinearGrid>::New();
    rgrid->SetDimensions(3, 2, 2);
    for (int a = 0; a < 3; ++a) {
        // The array lengths must match the dimensions 3, 2, 2 set above. The values from numbers()
        // are then overwritten with t * (a + 1), which ascends along each axis: x is 0, 1, 2, y is
        // 0, 2 and z is 0, 3.
        auto c = numbers<vtkFloatArray>("c", 1, a == 0 ? 3 : 2);
        for (vtkIdType t = 0; t < c->GetNumberOfTuples(); ++t) c->SetValue(t, static_cast<float>(t * (a + 1)));
        if (a == 0) rgrid->SetXCoordinates(c);
        if (a == 1) rgrid->SetYCoordinates(c);
        if (a == 2) rgrid->SetZCoordinates(c);
    }
    out.emplace_back("rgrid", rgrid);
    auto sgrid = vtkSmartPointer<vtkStructuredGrid>::New();
    sgrid->SetDimensions(3, 2, 2);
    sgrid->SetPoints(grid_points(3, 2, 2));
    out.emplace_back("sgrid", sgrid);
    auto poly = vtkSmartPointer<vtkPolyData>::New();
    poly->SetPoints(grid_points(3, 2, 1));
    vtkNew<vtkCellArray> verts, lines, polys, strips;
    // The ids refer to two rows of three points, 0 1 2 and 3 4 5. The quadrilateral 0, 1, 4, 3
    // goes round its edge, while the strip 0, 3, 1, 4 zigzags between the rows and stands for two
    // triangles. With one cell in each of the four lists, the poly data has four cells and its
    // cell data four tuples.
    const vtkIdType v[1] = {0}, l[3] = {0, 1, 2}, p[4] = {0, 1, 4, 3}, s[4] = {0, 3, 1, 4};
    verts->InsertNextCell(1, v);
    lines->InsertNextCell(3, l);
    polys->InsertNextCell(4, p);
    strips->InsertNextCell(4, s);
    poly->SetVerts(verts);
    poly->SetLines(lines);
    poly->SetPolys(polys);
    poly->SetStrips(strips);
    out.emplace_back("poly", poly);
    auto ugrid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    ugrid->SetPoints(grid_points(3, 2, 2));
    // Eight and four corners, so the cell list has entries of different lengths. The hexahedron is
    // the first cell of the grid, its lower face 0, 1, 4, 3 and its upper face the same ids plus
    // 6. The tetrahedron joins points 1, 2 and 5 of the lower layer to point 8 of the upper one.
    const vtkIdType hex[8] = {0, 1, 4, 3, 6, 7, 10, 9}, tet[4] = {1, 2, 5, 8};
    ugrid->InsertNextCell(VTK_HEXAHEDRON, 8, hex);
    ugrid->InsertNextCell(VTK_TETRA, 4, tet);
    out.emplace_back("ugrid", ugrid);
    // Runs over what has been added so far. It has to come before the copy below, because
    // "colours" takes its attributes from the poly data, and before "bare" is appended, which must
    // stay without attributes.
    for (auto& [name, d] : out) add_everything(d);
    // Colour scalars (bytes as the active scalars), and TENSORS6.
    auto colours = vtkSmartPointer<vtkPolyData>::New();
    // A deep copy, so that the new scalars and tensors belong to this set alone and the "poly"
    // entry already in the list keeps its own.
    colours->DeepCopy(poly);
    colours->GetPointData()->SetScalars(numbers<vtkUnsignedCharArray>("rgb", 3, colours->GetNumberOfPoints()));
    colours->GetCellData()->SetTensors(numbers<vtkFloatArray>("t6", 6, colours->GetNumberOfCells()));
    out.emplace_back("colours", colours);
    // No attributes at all, and no cells.
    auto bare = vtkSmartPointer<vtkUnstructuredGrid>::New();
    // Two points and no cell list. The cell count is zero and no attribute section follows, which
    // tries the check on a file that ends right after its geometry.
    bare->SetPoints(grid_points(2, 1, 1));
    out.emplace_back("bare", bare);
    return out;
}

// Every data set in both legacy modes and every XML mode, header size and
// compressor.
TEST(VtkDeclaredSizes, EveryFileVtkWritesPasses) {
    // All files go into one folder and are checked together at the end. Each of the 7 data sets is
    // written twice in legacy form and 9 x 2 = 18 times as XML, which makes 20 files per set and
    // 140 in all.
    zt::TempDir dir;
    int files = 0;
    for (const auto& [name, data] : every_kind()) {
        for (const bool binary : {false, true}) {
            // The data set's name and the mode must make each path unique. A path used twice would
            // overwrite a file that was already counted, and the comparison at the end would find
            // fewer files than were written.
            const std::string path = dir / (name + (binary ? "_binary.vtk" : "_ascii.vtk"));
            vtkNew<vtkDataSetWriter> w;
            w->SetInputData(data);
            w->SetFileName(path.c_str());
            if (binary) w->SetFileTypeToBinary();
            ASSERT_EQ(w->Write(), 1) << path;
            ++files;
        }
        // One way of writing XML data. The table pairs inline and appended data with and without
        // compression, since the check has to find the byte counts in a different place or form
        // for each.
        struct Mode {
            const char* name;
            int data_mode;
            // Whether appended data is written in base64 instead of raw bytes. Inline binary data
            // is base64 in any case, so for the inline rows this value changes nothing.
            bool encode;
            int compressor;  // vtkXMLWriter::CompressorType
        };
        const Mode modes[] = {
            {"ascii", vtkXMLWriter::Ascii, false, vtkXMLWriter::NONE},
            {"binary", vtkXMLWriter::Binary, true, vtkXMLWriter::NONE},
            {"binary_zlib", vtkXMLWriter::Binary, true, vtkXMLWriter::ZLIB},
            {"binary_lz4", vtkXMLWriter::Binary, true, vtkXMLWriter::LZ4},
            {"binary_lzma", vtkXMLWriter::Binary, true, vtkXMLWriter::LZMA},
            {"appended_raw", vtkXMLWriter::Appended, false, vtkXMLWriter::NONE},
            {"appended_raw_zlib", vtkXMLWriter::Appended, false, vtkXMLWriter::ZLIB},
            {"appended_base64", vtkXMLWriter::Appended, true, vtkXMLWriter::NONE},
            {"appended_base64_lz4", vtkXMLWriter::Appended, true, vtkXMLWriter::LZ4},
        };
        // VTK's XML writer crashes on pedigree ids of strings: an array of
        // its own there.
        vtkSmartPointer<vtkDataSet> xml_data = vtkSmartPointer<vtkDataSet>::Take(data->NewInstance());
        // Works on a copy so that removing the pedigree ids leaves the original data set whole.
        // The string array added as "str" stays in, so strings are still tried in XML.
        xml_data->DeepCopy(data);
        xml_data->GetPointData()->SetPedigreeIds(nullptr);
        xml_data->GetCellData()->SetPedigreeIds(nullptr);
        for (const Mode& m : modes) {
            for (const bool wide : {false, true}) {
                // The suffix is .xml for each kind of data set, although VTK has a suffix for
                // each. That is enough here, because check_file tells XML from legacy files by
                // content and the folder check only needs a suffix to select on.
                const std::string path = dir / (name + "_" + m.name + (wide ? "_64" : "_32") + ".xml");
                vtkNew<vtkXMLDataSetWriter> w;
                w->SetInputData(xml_data);
                w->SetFileName(path.c_str());
                w->SetDataMode(m.data_mode);
                w->SetEncodeAppendedData(m.encode);
                w->SetCompressorType(m.compressor);
                // The vectors of the image's 24 points show the effect: 24 x 3 doubles are 576
                // bytes, which makes 9 blocks of 64. The header in front of the data then lists a
                // compressed size for each block, and the check must add them up.
                w->SetBlockSize(64);  // several compressed blocks
                if (wide) w->SetHeaderTypeToUInt64();
                else w->SetHeaderTypeToUInt32();
                // Byte order is tied to the header width so that one flag covers both: 64-bit byte
                // counts come in big-endian files and 32-bit ones in little-endian files. The
                // other two pairings are not written.
                w->SetByteOrder(wide ? vtkXMLWriter::BigEndian : vtkXMLWriter::LittleEndian);
                ASSERT_EQ(w->Write(), 1) << path;
                ++files;
            }
        }
    }
    // Passing the number of written files closes the gap between writing and checking: a file that
    // went missing or was not selected by its suffix makes the numbers differ.
    EXPECT_EQ(expect_folder_passes(dir.str(), {".vtk", ".xml"}), files);
}

// The numbers are the exact count of matching files in the example folders, so adding or removing
// an example there means changing them here.
TEST(VtkDeclaredSizes, EveryExamplePasses) {
    EXPECT_EQ(expect_folder_passes(std::string(ZOLK_EXAMPLES_DIR) + "/vtk", {".vtk"}), 3);
    // The serial parts, and the parallel file with its pieces.
    EXPECT_EQ(expect_folder_passes(std::string(ZOLK_EXAMPLES_DIR) + "/vtk_xml", {".vtu", ".pvtu"}), 7);
}

// The samples are an optional folder: without it the test is reported as skipped rather than
// passed. When the folder is present, it must hold exactly 28 legacy files.
TEST(VtkDeclaredSizes, EverySamplePasses) {
    if (zt::samples_dir().empty()) GTEST_SKIP() << "no sample directory: the public VTK samples are not checked";
    EXPECT_EQ(expect_folder_passes(zt::samples_dir() + "/vtk", {".vtk"}), 28);
}

// ---- refusals ----

// Big-endian bytes of 32-bit words and of 64-bit words.
std::string be32(std::initializer_list<uint32_t> words) {
    // The most significant byte goes first, as in the binary part of legacy files: be32({10})
    // gives 00 00 00 0A. A 64-bit value is passed as two words with the high one first, so {0, 0,
    // 0, 4} stands for the two values 0 and 4.
    std::string s;
    for (const uint32_t w : words)
        for (int b = 3; b >= 0; --b) s += static_cast<char>((w >> (8 * b)) & 0xFF);
    return s;
}

// The least significant byte goes first, to match the LittleEndian files built below: le32({48})
// gives 30 00 00 00. These words serve as the byte counts in front of XML data, which are 32 bits
// wide when the file names no header type.
std::string le32(std::initializer_list<uint32_t> words) {
    std::string s;
    for (const uint32_t w : words)
        for (int b = 0; b < 4; ++b) s += static_cast<char>((w >> (8 * b)) & 0xFF);
    return s;
}

// Turns each group of three bytes into four characters and pads the last group with "=". A byte
// count of 4 bytes therefore takes 8 characters, and 48 bytes of data take 64; together these are
// the 72 characters that one of the messages below expects.
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char is needed where char is signed: a byte of 0x80 or more would
        // otherwise become a negative number, whose sign bits would spoil the digits built from v.
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        // The third and fourth characters exist only if the second and third input bytes do. One
        // leftover byte gives two digits and "==", two give three digits and "=".
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// An unstructured grid of one piece whose Points array is `points`, the
// other arrays given as XML text; `root` is the VTKFile element's attributes.
std::string vtu(int64_t npoints, const std::string& points, const std::string& tail = "",
                const std::string& root = "byte_order=\"LittleEndian\"") {
    // The point count is written as given, independent of the Points array, so that the two can
    // contradict each other; it is signed and 64 bits wide to allow -3 and 100000000000. tail goes
    // in after the grid and before the end of the root element, where appended data belongs. A
    // caller that passes root replaces the default completely and must repeat the byte order.
    return "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" " + root +
           ">\n<UnstructuredGrid>\n<Piece NumberOfPoints=\"" + std::to_string(npoints) +
           "\" NumberOfCells=\"0\">\n<Points>\n" + points + "\n</Points>\n</Piece>\n</UnstructuredGrid>\n" + tail +
           "</VTKFile>\n";
}

// Takes the whole extent and the pieces separately, with no attempt to make them agree. Cases use
// this to place a piece outside the whole extent or to leave part of it uncovered.
std::string vti(const std::string& whole, const std::string& pieces) {
    return "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\">\n"
           "<ImageData WholeExtent=\"" + whole + "\" Origin=\"0 0 0\" Spacing=\"1 1 1\">\n" + pieces +
           "</ImageData>\n</VTKFile>\n";
}

// A piece of an image with a point array "p" of one Float32 per point, in ascii.
std::string image_piece(const std::string& extent, int points, int components = 1) {
    // The number of values comes from the points argument and not from the extent, so a piece can
    // hold too few. The extent 0 2 0 1 0 1 has 12 points; with points = 3 the text is "1 1 1 ",
    // whose 6 bytes are the ones named in the expected message.
    std::string values;
    for (int v = 0; v < points * components; ++v) values += "1 ";
    return "<Piece Extent=\"" + extent + "\">\n<PointData>\n<DataArray type=\"Float32\" Name=\"p\" "
           "NumberOfComponents=\"" + std::to_string(components) + "\" format=\"ascii\">" + values +
           "</DataArray>\n</PointData>\n</Piece>\n";
}

// The parallel file holds no values, only the declared array and a reference to each piece. Piece
// i refers to piece_i.vti by a relative name, so a case must supply files of exactly these names
// next to the parallel one.
std::string pvti(const std::string& whole, const std::vector<std::string>& piece_extents, int components = 1) {
    std::string s = "<?xml version=\"1.0\"?>\n<VTKFile type=\"PImageData\" version=\"1.0\" byte_order=\"LittleEndian\">\n"
                    "<PImageData WholeExtent=\"" + whole + "\" GhostLevel=\"0\" Origin=\"0 0 0\" Spacing=\"1 1 1\">\n"
                    "<PPointData>\n<PDataArray type=\"Float32\" Name=\"p\" NumberOfComponents=\"" +
                    std::to_string(components) + "\"/>\n</PPointData>\n";
    for (size_t i = 0; i < piece_extents.size(); ++i)
        s += "<Piece Extent=\"" + piece_extents[i] + "\" Source=\"piece_" + std::to_string(i) + ".vti\"/>\n";
    return s + "</PImageData>\n</VTKFile>\n";
}

// One input and its expected outcome, run by run_cases. The files of a case are all written, but
// only one is handed to the check; the others are reached through it as pieces.
struct Refusal {
    const char* name;
    std::map<std::string, std::string> files;  // the first one in name order is checked ("a...")
    // nullptr: the file passes.  "@" stands for its path, PIECE0 for the
    // path of the piece file piece_0.vti.
    const char* message;
};

// Gives each case a fresh folder, so that files of one case cannot be found by the next, and
// writes all its files before the check because a parallel file is followed to its pieces. The
// expected message only has to occur in the error text, which lets a case leave out its beginning
// or a long ending.
void run_cases(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        zt::TempDir dir;
        for (const auto& [name, bytes] : c.files) zt::write_file(dir / name, bytes);
        const std::string path = dir / c.files.begin()->first;
        const Checked r = check_file(path);
        if (!c.message) {
            EXPECT_TRUE(r.passed) << c.name << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.name;
            continue;
        }
        EXPECT_FALSE(r.passed) << c.name;
        std::string m = c.message;
        // The path is known only at run time, so the placeholders are filled in here. Each "@" is
        // replaced in turn; PIECE0 is replaced once, so an expected message can name the piece
        // file one time at most.
        for (size_t at; (at = m.find('@')) != std::string::npos;) m.replace(at, 1, path);
        if (const size_t at = m.find("PIECE0"); at != std::string::npos) m.replace(at, 6, dir / "piece_0.vti");
        EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": no \"" << m << "\" in\n" << r.err;
        // The first line break must also be the last character, which means exactly one line. For
        // an empty error text both sides become npos and compare equal, so it is the search above
        // that catches a missing message.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one message\n" << r.err;
    }
}

// Each case pairs a declared count with bytes that cannot hold it, and the message must give the
// position of the keyword, the count and the limit. In text files the bytes after a section start
// with the line break that ends its header, so "0 0 0 1 0 0" and its own line break count as 13.
// Binary data starts behind that line break.
TEST(VtkDeclaredSizes, LegacyCountsTheBytesCannotBackAreRefused) {
    // Offsets: the header of Legacy() takes 37 bytes and the DATASET line
    // follows; "DATASET UNSTRUCTURED_GRID\n" ends at byte 69.
    const std::string ugrid = Legacy(false, "UNSTRUCTURED_GRID").text();
    // Positions in the binary files are one higher than in the text files, because BINARY is one
    // letter longer than ASCII: the first section is at byte 70 instead of 69. After "POINTS 0
    // float", which takes 15 bytes with its line break, the next one is at 85 instead of 84.
    const std::string ugrid_binary = Legacy(true, "UNSTRUCTURED_GRID").text();
    // Version 5.1 stores a cell list as separate arrays of offsets and connectivity instead of one
    // list of counts and ids, so its header is written out here. These lines take 61 bytes; the
    // POINTS and POLYGONS lines add 15 and 19, which puts OFFSETS at byte 95.
    const std::string v51 = "# vtk DataFile Version 5.1\ntest data\nBINARY\nDATASET POLYDATA\n";
    const std::string image = Legacy(false, "STRUCTURED_POINTS").text();
    // The limits in the messages follow from the smallest size of a value. In text, a value needs
    // one digit and a separator, the last one no separator: 13 bytes hold at most 7 and 3 bytes at
    // most 2. In binary it is a whole division by the type's size: 13 bytes hold 3 floats, and 16
    // bytes hold 2 values of 64 bits.
    const std::vector<Refusal> cases = {
        {"ascii points beyond the bytes", {{"a.vtk", ugrid + "POINTS 100000000000 float\n0 0 0 1 0 0\n"}},
         "The VTK file @: POINTS (at byte 69) declares 100000000000 points (300000000000 values of type float), but "
         "the 13 bytes after it can hold at most 7.\n"},
        {"variant points", {{"a.vtk", ugrid + "POINTS 200000000000 variant\n0.0 1 2\n"}},
         "The VTK file @: POINTS (at byte 69) declares 200000000000 points of type variant, which is not converted "
         "(the types are bit, char, "},
        {"unknown type of a field array", {{"a.vtk", ugrid + "FIELD f 1\nq 4 1 quaternion\n1 0 0 0\n"}},
         "The VTK file @: array q of FIELD f (at byte 79) declares 1 tuples of 4 components of type quaternion, which "
         "is not converted"},
        {"binary points cut short", {{"a.vtk", Legacy(true, "UNSTRUCTURED_GRID").line("POINTS 4 float").floats({1, 2, 3}).text()}},
         "The VTK file @: POINTS (at byte 70) declares 4 points (12 values of type float), but the 13 bytes after it "
         "can hold at most 3.\n"},
        {"ascii values that end early", {{"a.vtk", ugrid + "POINTS 2 float\n0 0 0 1" + std::string(20, ' ') + "\n"}},
         "The VTK file @: POINTS (at byte 69) declares 2 points (6 values of type float), but the file ends after 4 "
         "of them.\n"},
        {"negative count", {{"a.vtk", ugrid + "POINTS -5 float\n"}},
         "The VTK file @: POINTS (at byte 69) declares -5 points, a negative count.\n"},
        {"cells in fewer integers than cells", {{"a.vtk", ugrid + "POINTS 0 float\nCELLS 9 0 3\n"}},
         "The VTK file @: CELLS (at byte 84) declares 9 cells in 0 integers, but every cell takes one integer at "
         "least (its point count).\n"},
        {"binary cell list beyond the bytes", {{"a.vtk", ugrid_binary + "POINTS 0 float\nCELLS 1 1000000\n" + be32({4, 0, 1, 2, 3})}},
         "The VTK file @: CELLS (at byte 85) declares 1 cells in 1000000 integers (1000000 values of type int), but "
         "the 20 bytes after it can hold at most 5.\n"},
        {"5.1 offsets beyond the bytes",
         {{"a.vtk", v51 + "POINTS 0 float\nPOLYGONS 1000000 4\nOFFSETS vtktypeint64\n" + be32({0, 0, 0, 4})}},
         "The VTK file @: OFFSETS of POLYGONS (at byte 95) declares 1000000 entries (1000000 values of type "
         "vtktypeint64), but the 16 bytes after it can hold at most 2.\n"},
        {"binary cell types beyond the bytes", {{"a.vtk", ugrid_binary + "POINTS 0 float\nCELL_TYPES 7\n" + be32({10})}},
         "The VTK file @: CELL_TYPES (at byte 85) declares 7 cell types (7 values of type int), but the 4 bytes after "
         "it can hold at most 1.\n"},
        {"scalars of too many components",
         {{"a.vtk", ugrid + "POINTS 1 float\n0 0 0\nPOINT_DATA 1\nSCALARS s float 1000000\nLOOKUP_TABLE default\n0\n"}},
         "The VTK file @: SCALARS s of the POINT_DATA (at byte 103) declares 1 tuples of 1000000 components "
         "(1000000 values of type float), but the 3 bytes after it can hold at most 2.\n"},
        {"binary lookup table beyond the bytes",
         {{"a.vtk", ugrid_binary + "POINT_DATA 0\nLOOKUP_TABLE t 100\n" + std::string(8, 'x')}},
         "The VTK file @: LOOKUP_TABLE t of the POINT_DATA (at byte 83) declares 100 colours (400 values of type "
         "unsigned_char), but the 8 bytes after it can hold at most 8.\n"},
        {"field of more arrays than bytes", {{"a.vtk", ugrid + "FIELD f 2000000000\na 1 1 float\n5\n"}},
         "The VTK file @: FIELD f (at byte 69) declares 2000000000 arrays, but the 15 bytes after it can hold at most "
         "1.\n"},
        {"field array without its header", {{"a.vtk", ugrid + "FIELD f 2\na 1 1 float\n5\nb\n" + std::string(20, ' ')}},
         "The VTK file @: array 1 (b) of FIELD f (at byte 93) has no component count, tuple count and data type.\n"},
        {"binary strings cut short", {{"a.vtk", ugrid_binary + "FIELD f 1\ns 1 3 string\n\xc3" "abc\xc5" "ab"}},
         "The VTK file @: array s of FIELD f (at byte 80) declares 3 tuples of 1 components (3 values of type "
         "string), but the file ends after 1 of them.\n"},
        {"point data other than the grid's points",
         {{"a.vtk", image + "DIMENSIONS 2 2 2\nORIGIN 0 0 0\nSPACING 1 1 1\nPOINT_DATA 9\n"}},
         "The VTK file @: POINT_DATA (at byte 113) declares 9 points, but its DIMENSIONS 2 2 2 make 8.\n"},
        {"a grid no data backs", {{"a.vtk", image + "DIMENSIONS 1290 1290 1290\nORIGIN 0 0 0\nSPACING 1 1 1\n"}},
         "The VTK file @: DIMENSIONS (at byte 69) declare a grid of 1290 x 1290 x 1290 points that no point or cell "
         "data backs, and such a grid may have at most as many points as the file has bytes (122).\n"},
        // VTK ends a block at a value that is no number and reads the next
        // keyword from there on: the count after it is checked all the same.
        {"a count behind a value that is no number",
         {{"a.vtk", ugrid + "POINTS 4 float\n0 0 0 1 0 0\nCELLS 1000000000 4000000000\n"}},
         "The VTK file @: CELLS (at byte 96) declares 1000000000 cells in 4000000000 integers (4000000000 values of "
         "type int), but the 1 bytes after it can hold at most 1.\n"},
        // Malformed in other ways: VTK reads no more than the file holds and
        // reports them itself.
        {"a value that is no number", {{"a.vtk", ugrid + "POINTS 3 float\nnan inf -inf 1e3 +.5 -2. 1 2 3\n"}}, nullptr},
        {"an unknown keyword", {{"a.vtk", ugrid + "SPHERES 100000000000\n"}}, nullptr},
        {"no legacy header", {{"a.vtk", "hello\nPOINTS 100000000000 float\n"}}, nullptr},
        // VTK's reader recurses at each switch between point and cell data;
        // the check goes through any number of them.
        {"point and cell data switching often",
         {{"a.vtk", [&] {
               // The text is built by a function called on the spot, since the list of cases takes
               // only expressions. 200000 rounds give 400000 section lines, and their counts of 0
               // agree with the empty grid, so there is nothing to refuse and only the number of
               // sections is tried.
               std::string text = ugrid + "POINTS 0 float\n";
               for (int i = 0; i < 200000; ++i) text += "POINT_DATA 0\nCELL_DATA 0\n";
               return text;
           }()}},
         nullptr},
    };
    run_cases(cases);
}

// The cases go from single arrays, inline and then appended, through compressed data to the
// extents of images and parallel files. Extents are inclusive: 0 2 0 1 0 1 is 3 x 2 x 2 = 12
// points, and 0 1000 along three axes is 1001 cubed, or 1003003001. Pieces may share points: the
// two valid pieces meet at x = 1 and hold 8 points each for a whole of 12.
TEST(VtkDeclaredSizes, XmlSizesTheDataCannotBackAreRefused) {
    // Four points as 12 one-digit numbers with 11 blanks between them, hence the 23 bytes in the
    // message. The array is sound in itself; the cases using it go wrong through the point count
    // of the piece or through the markup around it.
    const std::string ascii_points = "<DataArray type=\"Float32\" Name=\"Points\" NumberOfComponents=\"3\" format=\"ascii\">"
                                     "0 0 0 1 0 0 0 1 0 0 0 1</DataArray>";
    // Inline binary data is base64 text that starts with the byte count. In the case cut short,
    // the count says 48 but only 8 bytes follow, so the text decodes to 4 + 8 = 12 bytes where 52
    // are needed.
    auto inline_points = [](const std::string& base64_text, const std::string& comps = "3") {
        return "<DataArray type=\"Float32\" Name=\"Points\" NumberOfComponents=\"" + comps +
               "\" format=\"binary\">" + base64_text + "</DataArray>";
    };
    // The array holds only an offset, counted from the character after the underscore in the
    // appended data. What the file holds from there runs to its very end, closing tags included:
    // in the raw case that is 4 bytes of count, 10 of data and 11 of the root's end tag with its
    // line break, 25 together.
    auto appended_points = [](int64_t offset) {
        return "<DataArray type=\"Float32\" Name=\"Points\" NumberOfComponents=\"3\" format=\"appended\" offset=\"" +
               std::to_string(offset) + "\"/>";
    };
    // With a compressor, the data starts with the number of blocks, the block size, the size of
    // the last partial block and then each block's compressed size. The words 2, 8, 4, 3, 3 thus
    // promise 8 + 4 = 12 bytes, short of the 48 that four points need. The blocks are only filler
    // letters, so that total comes from the sizes and not from uncompressing.
    const std::string zlib = "byte_order=\"LittleEndian\" compressor=\"vtkZLibDataCompressor\"";
    const std::vector<Refusal> cases = {
        {"an absurd NumberOfComponents",
         {{"a.vtu", vtu(4, "<DataArray type=\"Float32\" Name=\"Points\" NumberOfComponents=\"34294967296\" "
                           "format=\"ascii\">0 0 0 1 0 0 0 1 0 0 0 1</DataArray>")}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 declares NumberOfComponents=\"34294967296\", "
         "which is not a component count (1 to 2147483647).\n"},
        {"ascii data short of its points", {{"a.vtu", vtu(1000, ascii_points)}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 declares 1000 tuples of 3 components (3000 "
         "values of type Float32), but its 23 bytes of ascii data can hold at most 12.\n"},
        {"binary data whose byte count is short of its points",
         {{"a.vtu", vtu(4, inline_points(base64(le32({8})) + base64(std::string(8, '\0'))))}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 declares 4 tuples of 3 components (12 values "
         "of type Float32, 48 bytes), but its data holds 8 bytes.\n"},
        {"binary data cut short", {{"a.vtu", vtu(4, inline_points(base64(le32({48}) + std::string(8, '\0'))))}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 declares 48 bytes of binary data (52 with its "
         "byte counts), but its base64 text decodes to 12 bytes.\n"},
        {"binary data ending inside its byte counts", {{"a.vtu", vtu(4, inline_points("AAA"))}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 has binary data of 0 bytes, which end inside "
         "the byte counts in front of its data.\n"},
        {"appended raw data cut short",
         {{"a.vtu", vtu(4, appended_points(0), "<AppendedData encoding=\"raw\">\n_" + le32({48}) + std::string(10, '\0'))}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 declares 48 bytes of data at offset 0 of the "
         "appended data (52 bytes with its byte counts), but the file holds 25 bytes from there.\n"},
        {"appended base64 data cut short",
         {{"a.vtu", vtu(4, appended_points(0), "<AppendedData encoding=\"base64\">\n_" + base64(le32({48})) +
                                                   base64(std::string(9, '\0')) + "</AppendedData>\n")}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 declares 48 bytes of data at offset 0 of the "
         "appended data (52 bytes with its byte counts, 72 characters in base64), but the file holds 47 bytes from "
         "there.\n"},
        {"appended offset past the end",
         {{"a.vtu", vtu(4, appended_points(1000), "<AppendedData encoding=\"raw\">\n_" + le32({48}) + std::string(48, '\0'))}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 has appended data of 0 bytes, which end "
         "inside the byte counts in front of its data.\n"},
        {"compressed blocks beyond the data",
         {{"a.vtu", vtu(4, appended_points(0), "<AppendedData encoding=\"raw\">\n_" + le32({1, 48, 48, 100000}) +
                                                   std::string(20, 'z'), zlib)}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 declares 100000 bytes of data at offset 0 of "
         "the appended data (100016 bytes with its byte counts), but the file holds 47 bytes from there.\n"},
        {"compressed data that uncompresses short of its points",
         {{"a.vtu", vtu(4, inline_points(base64(le32({2, 8, 4, 3, 3})) + base64("zzzzzz")), "", zlib)}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 declares 4 tuples of 3 components (12 values "
         "of type Float32, 48 bytes), but its data holds 12 bytes.\n"},
        {"an unknown type", {{"a.vtu", vtu(0, "<DataArray type=\"Float128\" Name=\"Points\" format=\"ascii\"/>")}},
         "The VTK file @: DataArray \"Points\" of the Points of piece 0 is of type Float128, which is not converted.\n"},
        {"a point count that is no count", {{"a.vtu", vtu(-3, ascii_points)}},
         "The VTK file @: piece 0 declares NumberOfPoints=\"-3\", which is not a count.\n"},
        {"points without a Points array", {{"a.vtu", vtu(100000000000, "")}},
         "The VTK file @: piece 0 declares 100000000000 points but holds no Points array.\n"},
        {"a piece outside the whole extent", {{"a.vti", vti("1 2 0 1 0 1", image_piece("0 2 0 1 0 1", 12))}},
         "The VTK file @: piece 0 has the extent 0 2 0 1 0 1, which does not lie within the whole extent 1 2 0 1 0 "
         "1.\n"},
        {"pieces short of the whole extent", {{"a.vti", vti("0 1000 0 1000 0 1000", image_piece("0 1 0 1 0 1", 8))}},
         "The VTK file @: its whole extent 0 1000 0 1000 0 1000 holds 1003003001 points, but its pieces hold only "
         "8.\n"},
        {"an image no data backs", {{"a.vti", vti("0 999 0 999 0 999", "<Piece Extent=\"0 999 0 999 0 999\"/>\n")}},
         "The VTK file @: its whole extent 0 999 0 999 0 999 holds 1000000000 points that no point or cell data "
         "backs, and such a grid may have at most as many points as the file has bytes (224).\n"},
        {"a parallel piece outside the whole extent",
         {{"a.pvti", pvti("1 2 0 1 0 1", {"0 2 0 1 0 1"})}, {"piece_0.vti", vti("0 2 0 1 0 1", image_piece("0 2 0 1 0 1", 12))}},
         "The VTK file @: piece 0 has the extent 0 2 0 1 0 1, which does not lie within the whole extent 1 2 0 1 0 "
         "1.\n"},
        {"a piece array of other components than declared",
         {{"a.pvti", pvti("0 2 0 1 0 1", {"0 2 0 1 0 1"})}, {"piece_0.vti", vti("0 2 0 1 0 1", image_piece("0 2 0 1 0 1", 12, 2))}},
         "The VTK file @: piece 0 (PIECE0) holds the PointData array \"p\" as 2 components of type Float32, but the "
         "parallel file declares 1 components of type Float32.\n"},
        {"a piece file holding less than its declared extent",
         {{"a.pvti", pvti("0 2 0 1 0 1", {"0 2 0 1 0 1"})}, {"piece_0.vti", vti("0 1 0 1 0 1", image_piece("0 1 0 1 0 1", 8))}},
         "The VTK file @: piece 0 has the extent 0 2 0 1 0 1, but its file PIECE0 holds the extent 0 1 0 1 0 1.\n"},
        {"a piece file holding less than its declared extent in its pieces",
         {{"a.pvti", pvti("0 2 0 1 0 1", {"0 2 0 1 0 1"})}, {"piece_0.vti", vti("0 2 0 1 0 1", image_piece("0 1 0 1 0 1", 8))}},
         "The VTK file @: piece 0 has the extent 0 2 0 1 0 1 of 12 points, but the pieces of its file PIECE0 hold "
         "only 8 of them.\n"},
        {"a refused piece file",
         {{"a.pvti", pvti("0 2 0 1 0 1", {"0 2 0 1 0 1"})}, {"piece_0.vti", vti("0 2 0 1 0 1", image_piece("0 2 0 1 0 1", 3))}},
         "The VTK file PIECE0: DataArray \"p\" of the PointData of piece 0 declares 12 tuples of 1 components (12 "
         "values of type Float32), but its 6 bytes of ascii data can hold at most 3.\n"},
        // Not well formed: VTK's parser refuses it and reads nothing.
        {"not well formed", {{"a.vtu", vtu(1000, ascii_points).substr(0, 150) + "<<"}}, nullptr},
        {"a valid parallel file", {{"a.pvti", pvti("0 2 0 1 0 1", {"0 1 0 1 0 1", "1 2 0 1 0 1"})},
                                   {"piece_0.vti", vti("0 1 0 1 0 1", image_piece("0 1 0 1 0 1", 8))},
                                   {"piece_1.vti", vti("1 2 0 1 0 1", image_piece("1 2 0 1 0 1", 8))}},
         nullptr},
        // Piece files as parallel writers write them: the whole extent of the
        // data set, and the piece's own extent.
        {"piece files of the whole extent", {{"a.pvti", pvti("0 2 0 1 0 1", {"0 1 0 1 0 1", "1 2 0 1 0 1"})},
                                             {"piece_0.vti", vti("0 2 0 1 0 1", image_piece("0 1 0 1 0 1", 8))},
                                             {"piece_1.vti", vti("0 2 0 1 0 1", image_piece("1 2 0 1 0 1", 8))}},
         nullptr},
    };
    run_cases(cases);
}

// The inputs that kept VTK looping or writing past its arrays end in a
// failed conversion at once, with the check's message and no summary.
TEST(VtkDeclaredSizes, HostileInputsFailAtOnceWithTheirMessage) {
    // One regression folder and the message its input must end in. The paths in the messages are
    // relative, as in/in.vtk, because the converter is run inside a copy of the folder.
    struct Case {
        const char* folder;
        const char* message;
    };
    const Case cases[] = {
        {"vtk-variant-points-hang",
         "The VTK file in/in.vtk: POINTS (at byte 61) declares 200000000000 points of type variant, which is not "
         "converted"},
        {"vtk-xml-numberofcomponents-hang",
         "The VTK file in/in.vtu: DataArray \"Points\" of the Points of piece 0 declares "
         "NumberOfComponents=\"34294967296\", which is not a component count (1 to 2147483647).\n"},
        {"vtk-xml-pstructured-copyarray-overflow",
         "The VTK file in/in.vtu: piece 0 has the extent 0 2 0 2 0 1, which does not lie within the whole extent 1 "
         "2 0 2 0 1.\n"},
    };
    for (const Case& c : cases) {
        // Each input is converted with both values of vtk_isolation, and the expected outcome is
        // the same: the check's message must not depend on that setting.
        for (const char* isolation : {"1", "0"}) {
            zt::TempDir dir;
            fs::copy(std::string(ZOLK_REGRESSIONS_DIR) + "/" + c.folder, dir.path(), fs::copy_options::recursive);
            // The output folder must exist before the run, and also for the loop at the end, whose
            // iterator would throw on a missing folder.
            fs::create_directories(dir / "out");
            // Appends the setting to the copied parameter file, so the folder in the source tree
            // stays unchanged. The old text is read in full before the file is written again,
            // since the argument is evaluated before the call.
            zt::write_file(dir / "params.txt",
                           zt::read_file(dir / "params.txt") + "vtk_isolation=" + isolation + "\n");
            // Runs the converter as a process of its own, so that a crash or a hang shows up in
            // the result instead of taking the test program down with it.
            const zt::ProcessResult r = zt::run_converter(dir.str(), {"params.txt"});
            // No signal means the process ended by itself, which together with status 1 tells an
            // orderly failure from a crash. The time limit below covers the inputs that used to
            // keep VTK looping.
            EXPECT_EQ(r.signal, 0) << c.folder;
            EXPECT_EQ(r.status, 1) << c.folder;
            EXPECT_LT(r.seconds, 10) << c.folder;
            const std::string err = zt::read_file(dir / "err.0000");
            EXPECT_NE(err.find(c.message), std::string::npos) << c.folder << ": " << err;
            // A summary file would make the failed run look like a finished conversion, so none
            // may be left in the output folder under whatever prefix.
            for (const auto& e : fs::directory_iterator(dir / "out"))
                EXPECT_EQ(e.path().string().find(".svi"), std::string::npos) << c.folder << ": " << e.path();
        }
    }
}

}  // namespace
