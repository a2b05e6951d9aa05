// The formats VTK's other readers open, and how a file is told to be one.
//
// A file is recognised by its content: the magic numbers of its container
// or the first tokens of its text.  VTK's own CanReadFile is asked only
// where the content alone does not decide (a netCDF or HDF5 file may be
// Exodus II, CGNS or vtkHDF; an LS-DYNA control block has no magic), and
// only after the cheap checks have found a candidate: some readers' checks
// are slow on large foreign files or fall over on hostile ones.  The suffix
// orders the candidates of one container, nothing more.
#include <vtkCGNSReader.h>
#include <vtkExodusIIReader.h>
#include <vtkHDFReader.h>
#include <vtkLSDynaReader.h>
#include <vtkNew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "filter_io_vtk_isolation.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "vtk_format_messages.h"
#include "vtk_formats.h"

namespace {

namespace fs = std::filesystem;

constexpr VtkFormatRow kVtkFormats[] = {
    {VtkFormat::exodus, "Exodus II", "vtkExodusIIReader"},
    {VtkFormat::cgns, "CGNS", "vtkCGNSReader"},
    {VtkFormat::ensight, "EnSight", "vtkGenericEnSightReader"},
    {VtkFormat::openfoam, "OpenFOAM", "vtkOpenFOAMReader"},
    {VtkFormat::fluent, "Fluent", "vtkFLUENTReader"},
    {VtkFormat::tecplot, "Tecplot ascii", "vtkTecplotReader"},
    {VtkFormat::ply, "PLY", "vtkPLYReader"},
    {VtkFormat::lsdyna, "LS-DYNA d3plot", "vtkLSDynaReader"},
    {VtkFormat::vtkhdf, "vtkHDF", "vtkHDFReader"},
};

// The first bytes of a file: enough for every check below.
constexpr size_t kHeadBytes = 4096;

std::string read_head(const std::string& path) {
    std::FILE* f = open_input_file(path, "rb");  // regular files only
    if (!f) return {};
    std::string head(kHeadBytes, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    return head;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string suffix_of(const std::string& path) { return lower(fs::path(path).extension().string()); }

// The lines of a text head, without line ends and surrounding blanks; the
// last line is dropped when the head cut it.
std::vector<std::string> head_lines(const std::string& head) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find('\n', at);
        if (end == std::string::npos) {
            if (head.size() == kHeadBytes) break;
            end = head.size();
        }
        std::string line = head.substr(at, end - at);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        size_t first = 0;
        while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
        lines.push_back(line.substr(first));
        at = end + 1;
    }
    return lines;
}

bool is_text(const std::string& head) {
    return std::none_of(head.begin(), head.end(), [](char c) { return c == '\0'; });
}

// netCDF classic: "CDF" and the version byte 1 (classic), 2 (64-bit
// offsets) or 5 (64-bit data).
bool is_netcdf(const std::string& head) {
    return head.size() >= 4 && starts_with(head, "CDF") && (head[3] == 1 || head[3] == 2 || head[3] == 5);
}

bool is_hdf5(const std::string& head) { return starts_with(head, "\x89HDF\r\n\x1a\n"); }

// An ADF file (CGNS before HDF5) opens with its "@(#)ADF Database Version"
// tag, the first four characters with their high bits set.
bool is_adf(const std::string& head) { return head.size() >= 24 && head.compare(4, 20, "ADF Database Version") == 0; }

// A PLY file opens with the line "ply", then "format ...".
bool is_ply(const std::string& head) {
    const std::vector<std::string> lines = head_lines(head);
    return lines.size() >= 2 && lines[0] == "ply" && starts_with(lines[1], "format ");
}

// An EnSight case file: after comments, the FORMAT section with
// "type: ensight" (EnSight 6) or "type: ensight gold".
bool is_ensight_case(const std::string& head) {
    if (!is_text(head)) return false;
    bool format_seen = false;
    for (const std::string& line : head_lines(head)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string l = lower(line);
        if (!format_seen) {
            if (l != "format") return false;
            format_seen = true;
            continue;
        }
        return starts_with(l, "type:") && l.find("ensight") != std::string::npos;
    }
    return false;
}

// A Tecplot ascii file opens, after comment lines, with one of the
// records of its header or a zone.
bool is_tecplot_ascii(const std::string& head) {
    if (!is_text(head)) return false;
    static const char* const kRecords[] = {"title",    "variables", "zone",           "filetype",
                                           "text",     "geometry",  "datasetauxdata", "varauxdata"};
    for (const std::string& line : head_lines(head)) {
        if (line.empty() || line[0] == '#') continue;
        size_t end = 0;
        while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
        const std::string word = lower(line.substr(0, end));
        if (std::none_of(std::begin(kRecords), std::end(kRecords), [&](const char* r) { return word == r; }))
            return false;
        // "TITLE = ...", "VARIABLES = ...": the record's '=' follows; a
        // zone record may stand alone or give its "T=..." settings.
        size_t next = end;
        while (next < line.size() && (line[next] == ' ' || line[next] == '\t')) ++next;
        if (next < line.size() && line[next] == '=') return true;
        return word == "zone" && (next == line.size() || line.find('=', next) != std::string::npos);
    }
    return false;
}

// A Fluent case or mesh is a list of sections "(index ...)": the first
// opens with "(" and a decimal index.
bool is_fluent(const std::string& head) {
    size_t i = 0;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    if (i >= head.size() || head[i] != '(') return false;
    ++i;
    const size_t digits = i;
    while (i < head.size() && std::isdigit(static_cast<unsigned char>(head[i]))) ++i;
    return i > digits && i < head.size() && (head[i] == ' ' || head[i] == '(' || head[i] == '\t');
}

// An OpenFOAM dictionary names itself in its FoamFile header.
bool is_foam_controldict(const std::string& head) {
    if (!is_text(head)) return false;
    const size_t header = head.find("FoamFile");
    if (header == std::string::npos) return false;
    const size_t object = head.find("object", header);
    return object != std::string::npos && head.find("controlDict", object) != std::string::npos;
}

// An LS-DYNA d3plot opens with a control block of 4- or 8-byte words:
// word 14 the version (a real, such as 960 or 971), word 15 the dimension
// code (2 to 7), word 16 the number of nodes.
bool looks_like_d3plot(const std::string& head) {
    auto fits = [&](size_t word, bool swap) {
        if (head.size() < 17 * word) return false;
        auto bytes = [&](size_t w, unsigned char* out) {
            for (size_t b = 0; b < word; ++b) out[b] = static_cast<unsigned char>(head[w * word + (swap ? word - 1 - b : b)]);
        };
        unsigned char raw[8] = {0};
        double version = 0;
        int64_t ndim = 0, nodes = 0;
        bytes(14, raw);
        if (word == 4) {
            float f;
            std::memcpy(&f, raw, 4);
            version = f;
        } else {
            std::memcpy(&version, raw, 8);
        }
        auto integer = [&](size_t w) {
            bytes(w, raw);
            if (word == 4) {
                int32_t v;
                std::memcpy(&v, raw, 4);
                return static_cast<int64_t>(v);
            }
            int64_t v;
            std::memcpy(&v, raw, 8);
            return v;
        };
        ndim = integer(15);
        nodes = integer(16);
        return std::isfinite(version) && version > 0 && version < 1e5 && ndim >= 2 && ndim <= 7 && nodes > 0;
    };
    return fits(4, false) || fits(4, true) || fits(8, false) || fits(8, true);
}

// Whether a VTK reader's own check accepts the file.
template <typename Reader>
bool reader_accepts(const std::string& path) {
    vtk_isolation_reading(path);
    vtkNew<Reader> reader;
    VtkReaderMessages messages(reader);
    messages.quiet();  // a refusal is no error: the file may be of another reader
    return reader->CanReadFile(path.c_str()) != 0;
}

// The readers of a netCDF or HDF5 container, those the suffix names first.
std::optional<VtkFormat> container_format(const std::string& path, bool hdf5) {
    std::vector<VtkFormat> order;
    const std::string suffix = suffix_of(path);
    if (suffix == ".cgns" || suffix == ".adf") order.push_back(VtkFormat::cgns);
    if (suffix == ".vtkhdf" || suffix == ".hdf") order.push_back(VtkFormat::vtkhdf);
    if (suffix == ".hdf") order.push_back(VtkFormat::cgns);
    for (VtkFormat f : {VtkFormat::exodus, VtkFormat::cgns, VtkFormat::vtkhdf})
        if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
    for (VtkFormat f : order) {
        if (!hdf5 && f != VtkFormat::exodus) continue;  // netCDF classic holds Exodus II only
        bool accepted = false;
        switch (f) {
            case VtkFormat::exodus: accepted = reader_accepts<vtkExodusIIReader>(path); break;
            case VtkFormat::cgns: accepted = reader_accepts<vtkCGNSReader>(path); break;
            case VtkFormat::vtkhdf: accepted = reader_accepts<vtkHDFReader>(path); break;
            default: break;
        }
        if (accepted) return f;
    }
    return std::nullopt;
}

std::optional<VtkFormat> format_of_content(const std::string& path, const std::string& head) {
    if (is_netcdf(head)) return container_format(path, false);
    if (is_hdf5(head)) return container_format(path, true);
    if (is_adf(head)) return reader_accepts<vtkCGNSReader>(path) ? std::optional(VtkFormat::cgns) : std::nullopt;
    if (is_ply(head)) return VtkFormat::ply;
    if (is_ensight_case(head)) return VtkFormat::ensight;
    if (is_foam_controldict(head)) return VtkFormat::openfoam;
    if (is_tecplot_ascii(head)) return VtkFormat::tecplot;
    if (is_fluent(head)) return VtkFormat::fluent;
    if (looks_like_d3plot(head) && reader_accepts<vtkLSDynaReader>(fs::absolute(path).string()))
        return VtkFormat::lsdyna;
    return std::nullopt;
}

}  // namespace

const VtkFormatRow& vtk_format_row(VtkFormat format) {
    for (const VtkFormatRow& row : kVtkFormats)
        if (row.format == format) return row;
    return kVtkFormats[0];  // every format has its row
}

std::optional<VtkFormatFile> vtk_format_detect(const std::string& path) {
    VtkFormatFile file;
    file.path = path;
    std::error_code ec;
    // A case folder, or a .foam / .OpenFOAM file (empty, as a rule) beside
    // the case's system folder: OpenFOAM cases are told by the folder.
    const std::string suffix = suffix_of(path);
    if (fs::is_directory(path, ec) || suffix == ".foam" || suffix == ".openfoam") {
        if (!vtk_openfoam_case(path, file)) return std::nullopt;
        return file;
    }
    const std::string head = read_head(path);
    if (head.empty()) return std::nullopt;
    const std::optional<VtkFormat> format = format_of_content(path, head);
    if (!format) return std::nullopt;
    if (*format == VtkFormat::openfoam) {
        if (!vtk_openfoam_case(path, file)) return std::nullopt;
        return file;
    }
    file.format = *format;
    file.reader_path = fs::absolute(path, ec).string();
    if (ec) file.reader_path = path;
    return file;
}

Status vtk_format_recognise(const std::string& path, VtkFormatFile& out) {
    std::optional<VtkFormatFile> found = vtk_format_detect(path);
    if (!found) {
        log_message(LOG_ERROR, "no VTK reader recognises %s\n", path.c_str());
        return RC_ERROR;
    }
    out = std::move(*found);
    return RC_OK;
}
