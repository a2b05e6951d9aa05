// VTK's own messages (see filter_io_vtk_messages.h): VTK's process-wide
// output window is replaced by one that tidies each message into one line
// and writes it to the error file, counting the errors and warnings.
#include "filter_io_vtk_messages.h"

#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>

#include <string>

#include "io/filter_log.h"

namespace {

// "ERROR: In ./IO/Legacy/vtkDataReader.cxx, line 567\nvtkDataReader (0x..):
// Unrecognized file type ...\n\n" -> "vtkDataReader (0x..): Unrecognized
// file type ... (vtkDataReader.cxx, line 567)"
std::string tidy_vtk_message(const char* text) {
    std::string t = text ? text : "";
    std::string where;
    size_t in = t.find("In ");
    size_t eol = t.find('\n');
    if (in != std::string::npos && eol != std::string::npos && in < eol) {
        where = t.substr(in + 3, eol - in - 3);
        size_t slash = where.rfind('/');
        if (slash != std::string::npos) where = where.substr(slash + 1);
        t = t.substr(eol + 1);
    }
    // The pipeline's failure notice ends in a dump of its request object.
    const std::string request = "returned failure for request";
    size_t failure = t.find(request);
    if (failure != std::string::npos) t.resize(failure + request.size());
    for (char& c : t)
        if (c == '\n' || c == '\r') c = ' ';
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!where.empty()) t += " (" + where + ")";
    return t;
}

// Set on the thread that reads a step ahead: its VTK messages are its own.
thread_local bool t_reading_ahead = false;
thread_local int64_t t_ahead_problems = 0;

// VTK's messages go to the error file through this window, which VTK holds
// as its process-wide output window.
class FilterOutputWindow : public vtkOutputWindow {
public:
    static FilterOutputWindow* New();
    vtkTypeMacro(FilterOutputWindow, vtkOutputWindow);

    // Errors and warnings VTK has reported so far.  A read during which this
    // grows has failed: the legacy readers report a truncated or malformed
    // file only through such messages (a short ascii array is a mere
    // "generic warning", and the reader's error code stays 0).
    // On the thread that reads ahead, its own count.
    int64_t problems() const { return t_reading_ahead ? t_ahead_problems : problems_; }
    // A message repeated word for word (the five kind tests each report the
    // same unreadable header) is written once, until this is called.
    void forget_last_message() {
        if (!t_reading_ahead) last_message_.clear();
    }

    void DisplayText(const char* text) override {
        const char* label = "VTK";
        bool problem = false;
        switch (GetCurrentMessageType()) {
            case MESSAGE_TYPE_ERROR:
                label = "VTK error";
                problem = true;
                break;
            case MESSAGE_TYPE_WARNING:
            case MESSAGE_TYPE_GENERIC_WARNING:
                label = "VTK warning";
                problem = true;
                break;
            default:
                break;
        }
        std::string message = tidy_vtk_message(text);
        if (t_reading_ahead) {
            // The read ahead is thrown away for any message; the record only
            // makes that visible to it.
            ++t_ahead_problems;
            log_message(LOG_ERROR, "%s: %s\n", label, message.c_str());
            return;
        }
        if (problem) ++problems_;
        if (message == last_message_) return;
        last_message_ = message;
        log_message(LOG_ERROR, "%s: %s\n", label, message.c_str());
    }

private:
    int64_t problems_ = 0;
    std::string last_message_;
};
vtkStandardNewMacro(FilterOutputWindow);

// The installed window, installing it first when VTK holds another one.
FilterOutputWindow& output_window() {
    if (auto* ours = FilterOutputWindow::SafeDownCast(vtkOutputWindow::GetInstance())) return *ours;
    vtkNew<FilterOutputWindow> window;
    vtkOutputWindow::SetInstance(window);  // the singleton keeps its own reference
    vtkObject::GlobalWarningDisplayOn();
    // VTK's logger would print every message a second time on the terminal.
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    return *window;
}

}  // namespace

void vtk_install_output_window() { (void)output_window(); }

VtkReadingAheadScope::VtkReadingAheadScope() {
    t_reading_ahead = true;
    t_ahead_problems = 0;
}

VtkReadingAheadScope::~VtkReadingAheadScope() { t_reading_ahead = false; }

int64_t vtk_problems_reported() { return output_window().problems(); }

void vtk_forget_last_message() { output_window().forget_last_message(); }
