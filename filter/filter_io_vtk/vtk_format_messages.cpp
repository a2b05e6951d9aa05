/*
 * Passes a VTK reader's errors and warnings on to the output window while the object lives, and
 * tells failures from mere warnings. The constructor marks the window's problem count and hooks
 * on_message to the reader; failed() compares the growth since that mark with the share on_message
 * booked as warnings.
 */
#include "vtk_format_messages.h"

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkOutputWindow.h>

#include "filter_io_vtk_messages.h"

VtkReaderMessages::VtkReaderMessages(vtkAlgorithm* reader) : reader_(reader) {
    vtk_install_output_window();
    vtk_forget_last_message();
    before_ = vtk_problems_reported();
    callback_ = vtkSmartPointer<vtkCallbackCommand>::New();
    callback_->SetCallback(&VtkReaderMessages::on_message);
    callback_->SetClientData(this);
    // With an observer of its errors and warnings, an object hands them to
    // the observer instead of the output window.
    error_tag_ = reader_->AddObserver(vtkCommand::ErrorEvent, callback_);
    warning_tag_ = reader_->AddObserver(vtkCommand::WarningEvent, callback_);
}

VtkReaderMessages::~VtkReaderMessages() {
    // The callback holds a bare pointer to this object, so a reader that outlives it must no
    // longer call it.
    reader_->RemoveObserver(error_tag_);
    reader_->RemoveObserver(warning_tag_);
}

// From 3 problems to 5 with one own warning, 2 > 1 is a failure; with two, 2 > 2 is not.
bool VtkReaderMessages::failed() const { return vtk_problems_reported() - before_ > own_warnings_; }

void VtkReaderMessages::on_message(vtkObject*, unsigned long event, void* self, void* text) {
    auto* watch = static_cast<VtkReaderMessages*>(self);
    const char* message = static_cast<const char*>(text);
    if (!message) message = "";
    if (watch->quiet_) return;
    // A substring is enough to match; a message dropped here never reaches the window, so failed()
    // does not see it, even if it is an error.
    for (const std::string& expected : watch->expected_)
        if (std::string(message).find(expected) != std::string::npos) return;
    vtkOutputWindow* window = vtkOutputWindow::GetInstance();
    if (event == vtkCommand::WarningEvent) {
        // Counted by the window as a problem: taken off again in failed().
        const int64_t before = vtk_problems_reported();
        window->DisplayWarningText(message);
        watch->own_warnings_ += vtk_problems_reported() - before;
    } else {
        window->DisplayErrorText(message);
    }
}
