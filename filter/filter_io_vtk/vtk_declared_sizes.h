// The counts a VTK file declares, checked against what its bytes can back,
// before the file is handed to the VTK library.
//
// VTK's readers size their arrays from the counts in a file's headers and
// then read as many values as the counts say, whatever the file holds: a
// 97-byte legacy file declaring "POINTS 200000000000 variant" keeps the
// legacy reader looping for hours, an XML array with an absurd
// NumberOfComponents keeps the XML reader looping, and a parallel image
// whose pieces lie outside its whole extent makes the parallel reader write
// past the array it sized from the whole extent.  So every count is checked
// here first, the way every other reader of this system checks its counts:
// against the bytes that follow it in the file (legacy files), against the
// data an XML array holds (ascii text, the byte counts in front of binary
// and appended data, compressed or not) and against the file's own header
// (extents, component counts, the arrays a parallel file declares).
//
// The file is streamed, never read into memory: binary blocks of a legacy
// file are passed over by their exact byte count, ascii blocks are scanned
// once, value by value, and an XML file's arrays are not decoded beyond the
// byte counts in front of them.
//
// A check only refuses what would make VTK read, allocate or write beyond
// what the file holds.  A file malformed in another way (not well formed
// XML, an unknown keyword, a value that is not a number) passes, and VTK
// reports it as before; the structure is followed as VTK's readers follow
// it, so that a count VTK would still come to is still checked.
#pragma once

#include <string>

#include "core/filter_status.h"

// A legacy VTK file ("# vtk DataFile Version ..."), ascii or binary, of any
// of the five data-set kinds.  A refused count gets a message naming the
// file, the section, its byte offset, the count and what the file holds.
[[nodiscard]] Status vtk_legacy_declared_sizes(const std::string& path);

// A VTK XML file: a serial file (.vti .vtr .vts .vtp .vtu), or a parallel
// one (.pvti ... .pvtu) together with its piece files, found from their
// Source attributes as VTK's parallel readers find them (relative to the
// parallel file's folder).  Piece files that cannot be opened are left to
// the caller, which names them.
[[nodiscard]] Status vtk_xml_declared_sizes(const std::string& path);

// A Fluent case file (.cas, .msh) and its data file (.dat) when there is
// one: every section "(index ...)" ends before the file does (VTK's reader
// reads on for ever in a section the file cuts).
[[nodiscard]] Status vtk_fluent_sections_end(const std::string& case_path);
