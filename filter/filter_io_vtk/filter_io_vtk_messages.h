// VTK's own messages: the output window that writes them to the error file,
// and the count of the errors and warnings VTK has reported, by which a read
// is judged (VTK's legacy readers report a truncated or malformed file only
// through such messages).  Each thread has a count of its own, so that reads
// on several threads at once are judged each by its own messages.
#pragma once

#include <cstdint>

// Routes VTK's own messages to the error file (once per process, before
// any thread reads).
void vtk_install_output_window();
// The errors and warnings VTK has reported on this thread so far: an
// operation during which the count grows has failed.
[[nodiscard]] int64_t vtk_problems_reported();
// The next message is written even when it repeats the last one.
void vtk_forget_last_message();

// Watches one operation of VTK: from its start, VTK's next message is
// written even when it repeats the last one, and failed() tells whether
// VTK has reported an error or a warning since.
class VtkProblemWatch {
public:
    VtkProblemWatch() : before_(vtk_problems_reported()) { vtk_forget_last_message(); }
    [[nodiscard]] bool failed() const { return vtk_problems_reported() != before_; }

private:
    int64_t before_;
};
