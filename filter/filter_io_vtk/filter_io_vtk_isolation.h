// Crash isolation of the VTK conversions.
//
// The VTK library's legacy readers crash on some malformed files (invalid
// reads, double frees) instead of reporting them, and a crash inside the
// library cannot be caught.  So a VTK conversion runs in a child process
// that the converter supervises: the child does the whole conversion and
// leaves with its status; before every file it hands to the library it
// writes that file's path into a small page shared with the parent.  When
// the child dies by a signal (or exits with a status the conversion never
// gives, as a sanitizer does), the parent writes
//   "the VTK library failed on FILE (signal N): the file is malformed"
// to the error file, removes the unfinished summaries and fails the
// conversion.  A child ended by SIGINT or SIGTERM was interrupted: the
// parent removes the unfinished summaries and ends by the same signal.
//
// In the child the address space is bounded by the sizes of the files read
// (4 GiB, 128 MiB per hardware thread, and 64 times the largest), so that a count in a file that its
// bytes cannot back makes an allocation fail instead of exhausting memory.
//
// The fork happens before the conversion creates any thread; one fork per
// conversion, nothing is read twice.  Whether a conversion is isolated is
// decided by the front end (filter_main.cpp) from what its reader reports
// (InputReader::wants_crash_isolation); the parameter key vtk_isolation=0
// converts in the process itself.
#pragma once

#include <functional>
#include <string>

#include "core/filter_param.h"
#include "core/filter_status.h"

// Runs convert (the whole conversion, which writes its own messages) in a
// supervised child and returns its result.  Runs it in this process, with
// a note in the log, when the process already runs other threads (a fork
// would copy only this one, and the library's thread pool with it would be
// unusable in the child).  When the child ends early (a crash, an
// interrupt), discard_unfinished removes what the conversion of `param`
// left that could pass for finished; the parameters also name the input in
// the message of a crash before the child noted any file.
Status vtk_convert_isolated(const FilterParam& param, const std::function<Status()>& convert,
                            const std::function<void()>& discard_unfinished);

// Notes the file the conversion is about to hand to the VTK library, so that
// the parent can name it if the library crashes on it.  Does nothing outside
// an isolated child.
void vtk_isolation_reading(const std::string& path);
