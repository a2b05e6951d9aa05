// The messages of the readers of vtk_formats.h.
//
// VTK's errors and warnings go to the error file through the converter's
// output window, where any of them fails the read of a legacy or XML file
// (those readers report a truncated file by a mere warning).  The readers
// here warn about files they read well ("written with an old version of
// the CGNS library", "File version 2.2 is higher than this reader
// supports"), so their own warnings are written but fail nothing: only an
// error does, theirs or the pipeline's.  And a Fluent case without its
// .dat file is a mesh without results, not an error.
#pragma once

#include <vtkSmartPointer.h>

#include <cstdint>
#include <string>
#include <vector>

class vtkAlgorithm;
class vtkCallbackCommand;
class vtkObject;

class VtkReaderMessages {
public:
    // Watches the reader's messages from now on until destroyed.
    explicit VtkReaderMessages(vtkAlgorithm* reader);
    ~VtkReaderMessages();
    VtkReaderMessages(const VtkReaderMessages&) = delete;
    VtkReaderMessages& operator=(const VtkReaderMessages&) = delete;

    // Messages of the reader containing this text are dropped (they are
    // expected and the caller notes their meaning itself).
    void expect(std::string text) { expected_.push_back(std::move(text)); }
    // Every message of the reader is dropped: a probe of a file that may
    // well be of another format.
    void quiet() { quiet_ = true; }
    // True when an error was reported since construction: the reader's own
    // or any other VTK error or warning (the pipeline's, an inner reader's).
    [[nodiscard]] bool failed() const;

private:
    static void on_message(vtkObject* caller, unsigned long event, void* self, void* text);

    vtkAlgorithm* reader_;
    vtkSmartPointer<vtkCallbackCommand> callback_;
    unsigned long error_tag_ = 0, warning_tag_ = 0;
    int64_t before_ = 0;       // the output window's count of problems at the start
    int64_t own_warnings_ = 0;  // the reader's warnings, written but not failures
    std::vector<std::string> expected_;
    bool quiet_ = false;
};
