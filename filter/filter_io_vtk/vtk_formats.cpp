// The formats VTK's other readers open, and how a file is told to be one.
//
// A file is recognised by its content: the magic numbers of its container
// or the first tokens of its text.  VTK's own CanReadFile is asked only
// where the content alone does not decide (a netCDF or HDF5 file may be
// Exodus II, CGNS or vtkHDF; an LS-DYNA control block has no magic), and
// only after the cheap checks have found a candidate: some readers' checks
// are slow on large foreign files or fall over on hostile ones (and the
// OpenFOAM reader's accepts any file at all).  The suffix only chooses
// among the readers of one container that all accept a file.  Each format
// checks its own signature alone, so that every format is a row of the
// VTK family's table; a legacy VTK file is none of them.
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

// Whether the format's VTK reader's own check accepts the file.  A check
// that throws refuses it.
template <typename Reader>
bool reader_accepts(VtkFormat format, const std::string& path) {
    vtk_isolation_reading(path);
    vtkNew<Reader> reader;
    VtkReaderMessages messages(reader);
    messages.quiet();  // a refusal is no error: the file may be of another reader
    VtkFormatFile file;
    file.format = format;
    file.path = path;
    bool accepted = false;
    return vtk_format_request(file, [&] { accepted = reader->CanReadFile(path.c_str()) != 0; }) && accepted;
}

bool container_reader_accepts(VtkFormat format, const std::string& path) {
    switch (format) {
        case VtkFormat::exodus: return reader_accepts<vtkExodusIIReader>(format, path);
        case VtkFormat::cgns: return reader_accepts<vtkCGNSReader>(format, path);
        case VtkFormat::vtkhdf: return reader_accepts<vtkHDFReader>(format, path);
        default: return false;
    }
}

// The readers of a netCDF or HDF5 container that the suffix names, the
// one it names first first.
std::vector<VtkFormat> containers_named_by_suffix(const std::string& path) {
    const std::string suffix = suffix_of(path);
    if (suffix == ".cgns" || suffix == ".adf") return {VtkFormat::cgns};
    if (suffix == ".vtkhdf") return {VtkFormat::vtkhdf};
    if (suffix == ".hdf") return {VtkFormat::vtkhdf, VtkFormat::cgns};
    if (suffix == ".e" || suffix == ".exo" || suffix == ".ex2" || suffix == ".g") return {VtkFormat::exodus};
    return {};
}

// A netCDF or HDF5 file (or an ADF file) is the format's when its reader
// accepts it and no reader the suffix names before it accepts it as well;
// netCDF classic holds Exodus II only, ADF CGNS only.  The readers the
// suffix names are asked first: the Exodus library writes its complaints
// about an HDF5 file that is no Exodus file to standard error.
bool container_claims(VtkFormat format, const std::string& path, const std::string& head) {
    const bool netcdf = is_netcdf(head), hdf5 = is_hdf5(head), adf = is_adf(head);
    if (!netcdf && !hdf5 && !adf) return false;
    if ((netcdf && format != VtkFormat::exodus) || (adf && format != VtkFormat::cgns)) return false;
    if (hdf5) {
        for (VtkFormat named : containers_named_by_suffix(path)) {
            if (named == format) break;
            if (container_reader_accepts(named, path)) return false;
        }
    }
    return container_reader_accepts(format, path);
}

// The format's own signature in the first bytes of the file (or its
// folder, for an OpenFOAM case).
bool content_claims(VtkFormat format, const std::string& path, const std::string& head) {
    switch (format) {
        case VtkFormat::exodus:
        case VtkFormat::cgns:
        case VtkFormat::vtkhdf: return container_claims(format, path, head);
        case VtkFormat::ply: return is_ply(head);
        case VtkFormat::ensight: return is_ensight_case(head);
        case VtkFormat::openfoam: return false;  // told by its case folder
        case VtkFormat::tecplot: return is_tecplot_ascii(head);
        case VtkFormat::fluent: return is_fluent(head);
        case VtkFormat::lsdyna:
            return looks_like_d3plot(head) && reader_accepts<vtkLSDynaReader>(format, fs::absolute(path).string());
    }
    return false;
}

// A legacy VTK file is the legacy reader's, whatever its title line says
// (a title "ZONE 1" is no Tecplot record).
bool is_legacy_vtk(const std::string& head) { return starts_with(head, "# vtk DataFile"); }

}  // namespace

bool vtk_format_claims(VtkFormat format, const std::string& path, VtkFormatFile& out) {
    out = VtkFormatFile{};
    out.format = format;
    out.path = path;
    const std::string head = read_head(path);
    if (format == VtkFormat::openfoam) {
        // The controlDict of the case, or a .foam / .OpenFOAM file (empty,
        // as a rule) beside the case's system folder.
        const std::string suffix = suffix_of(path);
        if (suffix != ".foam" && suffix != ".openfoam" && !is_foam_controldict(head)) return false;
        return vtk_openfoam_case(path, out);
    }
    if (head.empty() || is_legacy_vtk(head) || !content_claims(format, path, head)) return false;
    std::error_code ec;
    out.reader_path = fs::absolute(path, ec).string();
    if (ec) out.reader_path = path;
    return true;
}

std::optional<VtkFormatFile> vtk_format_detect(const std::string& path) {
    VtkFormatFile file;
    for (const VtkFormatRow& row : vtk_format_table())
        if (vtk_format_claims(row.format, path, file)) return file;
    return std::nullopt;
}
