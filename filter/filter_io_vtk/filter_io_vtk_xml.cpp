// The rows of VTK's XML files: serial data sets (.vti, .vtr, .vts, .vtp,
// .vtu) and parallel data sets whose pieces VTK's parallel readers join into
// one (.pvti ... .pvtu).
//
// A file is told by its content, never by its suffix: an XML file has the
// root element VTKFile whose type attribute names what it holds.  Every
// data set read here then takes the path of a legacy file of the same kind.
//
// A parallel file's structured pieces are placed by their extents into the
// whole grid by the parallel reader, so their shared boundary points are
// single nodes; unstructured pieces keep every point of their own.
#include <vtkErrorCode.h>
#include <vtkNew.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLPImageDataReader.h>
#include <vtkXMLPPolyDataReader.h>
#include <vtkXMLPRectilinearGridReader.h>
#include <vtkXMLPStructuredGridReader.h>
#include <vtkXMLPUnstructuredGridReader.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLRectilinearGridReader.h>
#include <vtkXMLStructuredGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>

#include <cstring>

#include "filter_io_vtk_formats.h"
#include "filter_io_vtk_isolation.h"
#include "filter_io_vtk_messages.h"
#include "vtk_declared_sizes.h"
#include "vtk_pieces.h"
#include "io/filter_log.h"

namespace {

struct XmlType {
    const char* name;
    int kind;
};

// The types of VTKFile root elements that hold a data set, serial and
// parallel.
constexpr XmlType kSerialTypes[] = {
    {"ImageData", VTK_KIND_STRUCTURED_POINTS},  {"RectilinearGrid", VTK_KIND_RECTILINEAR_GRID},
    {"StructuredGrid", VTK_KIND_STRUCTURED_GRID}, {"PolyData", VTK_KIND_POLYDATA},
    {"UnstructuredGrid", VTK_KIND_UNSTRUCTURED_GRID},
};
constexpr XmlType kParallelTypes[] = {
    {"PImageData", VTK_KIND_STRUCTURED_POINTS},  {"PRectilinearGrid", VTK_KIND_RECTILINEAR_GRID},
    {"PStructuredGrid", VTK_KIND_STRUCTURED_GRID}, {"PPolyData", VTK_KIND_POLYDATA},
    {"PUnstructuredGrid", VTK_KIND_UNSTRUCTURED_GRID},
};

// Whether the file's root element has one of the types; its kind if so.
template <size_t N>
bool root_type_in(VtkFileProbe& probe, const XmlType (&types)[N], int& kind) {
    if (!probe.looks_like_xml()) return false;
    const std::optional<std::string>& root = probe.xml_root_type();
    if (!root) return false;
    for (const XmlType& t : types) {
        if (*root == t.name) {
            kind = t.kind;
            return true;
        }
    }
    return false;
}

// Every XML file that the other XML rows leave is this row's: one of no
// converted type (or no VTK XML file at all) holds no kind.
bool detect_serial(VtkFileProbe& probe, int& kind) {
    if (!probe.looks_like_xml()) return false;
    if (root_type_in(probe, kSerialTypes, kind)) return true;
    kind = VTK_KIND_UNKNOWN;
    if (const std::optional<std::string>& root = probe.xml_root_type())
        log_message(LOG_ERROR,
                    "The VTK XML file %s holds a %s, which is not converted (ImageData, RectilinearGrid, "
                    "StructuredGrid, PolyData and UnstructuredGrid files are, serial or parallel, and collections of "
                    "them).\n",
                    probe.path().c_str(), root->c_str());
    return true;
}

bool detect_parallel(VtkFileProbe& probe, int& kind) { return root_type_in(probe, kParallelTypes, kind); }

vtkSmartPointer<vtkXMLReader> make_reader(int kind, bool parallel) {
    switch (kind) {
        case VTK_KIND_STRUCTURED_POINTS:
            if (parallel) return vtkSmartPointer<vtkXMLPImageDataReader>::New();
            return vtkSmartPointer<vtkXMLImageDataReader>::New();
        case VTK_KIND_RECTILINEAR_GRID:
            if (parallel) return vtkSmartPointer<vtkXMLPRectilinearGridReader>::New();
            return vtkSmartPointer<vtkXMLRectilinearGridReader>::New();
        case VTK_KIND_STRUCTURED_GRID:
            if (parallel) return vtkSmartPointer<vtkXMLPStructuredGridReader>::New();
            return vtkSmartPointer<vtkXMLStructuredGridReader>::New();
        case VTK_KIND_POLYDATA:
            if (parallel) return vtkSmartPointer<vtkXMLPPolyDataReader>::New();
            return vtkSmartPointer<vtkXMLPolyDataReader>::New();
        case VTK_KIND_UNSTRUCTURED_GRID:
            if (parallel) return vtkSmartPointer<vtkXMLPUnstructuredGridReader>::New();
            return vtkSmartPointer<vtkXMLUnstructuredGridReader>::New();
        default: return nullptr;
    }
}

Status read_with(const std::string& path, int kind, bool parallel, vtkSmartPointer<vtkDataSet>& out) {
    vtkSmartPointer<vtkXMLReader> reader = make_reader(kind, parallel);
    if (!reader) {
        log_message(LOG_ERROR, "Dataset type of ( %s) is unknown \n", path.c_str());
        return RC_ERROR;
    }
    // Declared sizes the file cannot back are refused before VTK reads it.
    if (vtk_xml_declared_sizes(path) != RC_OK) return RC_ERROR;
    reader->SetFileName(path.c_str());
    const VtkProblemWatch watch;
    vtk_isolation_reading(path);
    // A parallel reader asked for the whole data set (piece 0 of 1) reads
    // every piece and joins them; asked for piece r of R (a process of
    // several, vtk_held.h), the pieces of process r, joined the same way.
    VtkPieceScope* pieces = parallel && vtk_kind_is_unstructured(kind) ? VtkPieceScope::current() : nullptr;
    if (pieces) {
        pieces->mark_used();
        reader->UpdatePiece(pieces->piece(), pieces->pieces(), 0);
    } else {
        reader->Update();
    }
    vtkDataSet* dataset = vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
    if (watch.failed() || reader->GetErrorCode() != vtkErrorCode::NoError || !dataset) {
        log_message(LOG_ERROR, "can not read the VTK file %s (%s%s): VTK reported the errors above.\n", path.c_str(),
                    parallel ? "parallel " : "", vtk_kind_name(kind));
        return RC_ERROR;
    }
    out = dataset;
    return RC_OK;
}

Status read_serial(const std::string& path, int kind, vtkSmartPointer<vtkDataSet>& out) {
    return read_with(path, kind, false, out);
}

// VTK's parallel readers report a piece they cannot read by its number
// only; the piece files are looked at first, so that a missing one is named.
Status check_pieces(const std::string& path) {
    vtkNew<vtkXMLDataParser> parser;
    if (!vtk_parse_xml(parser, path, "parallel VTK file")) return RC_ERROR;
    vtkXMLDataElement* root = parser->GetRootElement();
    vtkXMLDataElement* pdata = root && root->GetNumberOfNestedElements() > 0 ? root->GetNestedElement(0) : nullptr;
    int number = -1;
    for (int e = 0; pdata && e < pdata->GetNumberOfNestedElements(); ++e) {
        vtkXMLDataElement* piece = pdata->GetNestedElement(e);
        if (!piece || std::strcmp(piece->GetName(), "Piece") != 0) continue;
        ++number;
        const char* source = piece->GetAttribute("Source");
        if (!source) continue;  // VTK reports a piece without a file
        const std::string full = vtk_path_beside(path, source);
        if (!vtk_file_is_readable(full)) {
            log_message(LOG_ERROR, "can not open %s, piece %d of the parallel VTK file %s.\n", full.c_str(), number,
                        path.c_str());
            return RC_ERROR;
        }
    }
    return RC_OK;
}

Status read_parallel(const std::string& path, int kind, vtkSmartPointer<vtkDataSet>& out) {
    if (check_pieces(path) != RC_OK) return RC_ERROR;
    return read_with(path, kind, true, out);
}

}  // namespace

const VtkFileFormat kVtkXmlFormat = {&detect_serial, &read_serial, nullptr, nullptr};
const VtkFileFormat kVtkParallelXmlFormat = {&detect_parallel, &read_parallel, nullptr, nullptr};
