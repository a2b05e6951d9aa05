// What every layer of the VTK family shares about files and data sets: the
// kinds of data set, the probe of a file that the detection of its format
// looks at, the file names a VTK file gives, and the check of the cells of
// every data set read.  Nothing here knows a file format.
#pragma once

#include <vtkDataSet.h>
#include <vtkSmartPointer.h>

#include <optional>
#include <string>

#include "core/filter_status.h"

class vtkXMLDataParser;

// Data-set kinds of a VTK file, as logged in "param->datasettype" (an XML
// file's ImageData is structured points).
enum VtkKind : int {
    VTK_KIND_UNKNOWN = -1,
    VTK_KIND_STRUCTURED_POINTS = 0,
    VTK_KIND_RECTILINEAR_GRID = 1,
    VTK_KIND_STRUCTURED_GRID = 2,
    VTK_KIND_POLYDATA = 3,
    VTK_KIND_UNSTRUCTURED_GRID = 4,
};

const char* vtk_kind_name(int kind);
// Structured points, rectilinear grids and structured grids: lattices.
[[nodiscard]] bool vtk_kind_is_structured(int kind);
// Polygonal data and unstructured grids: cells with their own points.
[[nodiscard]] bool vtk_kind_is_unstructured(int kind);

// Whether a file can be opened as a regular file.
[[nodiscard]] bool vtk_file_is_readable(const std::string& path);
// The same, with "can not open PATH." in the error file when it can not.
Status vtk_check_readable(const std::string& path);
// A file that a VTK file names (a piece of a parallel file, a data set of a
// collection): relative names are relative to the folder of that file.
[[nodiscard]] std::string vtk_path_beside(const std::string& file, const std::string& name);
// Parses an XML file with VTK's parser; false, with a message naming the
// file as `what`, when it is not well formed (VTK's own messages precede it).
[[nodiscard]] bool vtk_parse_xml(vtkXMLDataParser* parser, const std::string& path, const char* what);

// A file whose format is being detected: its first bytes, read once, and
// the type of its XML root element, which the XML formats' rows share (VTK's
// tester parses the file once for all of them).
class VtkFileProbe {
public:
    explicit VtkFileProbe(std::string path);
    [[nodiscard]] const std::string& path() const { return path_; }
    // The first bytes of the file (at most 256; none when it can not be
    // opened as a regular file), for formats told by a magic number.
    [[nodiscard]] const std::string& head() const { return head_; }
    // The first bytes (after a byte-order mark and blanks) open an XML
    // element or declaration.
    [[nodiscard]] bool looks_like_xml() const;
    // The type attribute of the root element VTKFile, found on the first
    // call; none, after a message, when the file is not well-formed XML or
    // its root element is not VTKFile.  Only for a file that looks like XML.
    [[nodiscard]] const std::optional<std::string>& xml_root_type();

private:
    std::string path_;
    std::string head_;
    bool xml_looked_at_ = false;
    std::optional<std::string> xml_root_type_;
};

// The cells of a data set must be usable before anything asks for one: VTK
// builds a polygonal data set's cell table on the first request and, when
// the file's cells are inconsistent, reports an error and leaves no table,
// so that the next request reads through a null pointer.  An unstructured
// grid needs one cell type per cell.  `path` names the data set in messages.
Status vtk_check_cells(vtkDataSet* dataset, const std::string& path, int kind);
// Every point id of the cells of an unstructured grid or polygonal data set
// names a point of it.  The parts of a collection's time step are checked
// so before they are joined: VTK's XML readers take the connectivity as the
// file gives it, and VTK's append filter reads the points the ids name
// without looking (a part whose cell uses point 2147483647 of 10 made it
// read past its arrays).  The census checks every cell of the data set it
// converts the same way.
Status vtk_check_point_ids(vtkDataSet* dataset, const std::string& path);
