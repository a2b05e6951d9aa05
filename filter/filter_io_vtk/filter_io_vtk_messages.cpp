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

// What the window knows of the messages of each thread: reads run on
// several threads at once (without isolation), each judged by the messages
// VTK gave on its own thread, and each thread's records go wherever its log
// records go (its capture, which keeps them for their turn).
thread_local int64_t t_problems = 0;
thread_local std::string t_last_message;

// VTK's messages go to the error file through this window, which VTK holds
// as its process-wide output window.  VTK calls it on the thread that
// reports the message.
class FilterOutputWindow : public vtkOutputWindow {
public:
    static FilterOutputWindow* New();
    vtkTypeMacro(FilterOutputWindow, vtkOutputWindow);

    // Errors and warnings VTK has reported on this thread so far.  A read
    // during which this grows has failed: the legacy readers report a
    // truncated or malformed file only through such messages (a short ascii
    // array is a mere "generic warning", and the reader's error code stays
    // 0).
    int64_t problems() const { return t_problems; }
    // A message repeated word for word (the five kind tests each report the
    // same unreadable header) is written once, until this is called.
    void forget_last_message() { t_last_message.clear(); }

    // VTK's own entries note the message's type in a member of the window
    // that every thread shares; these note it for the reporting thread.
    void DisplayErrorText(const char* text) override { show(MESSAGE_TYPE_ERROR, text); }
    void DisplayWarningText(const char* text) override { show(MESSAGE_TYPE_WARNING, text); }
    void DisplayGenericWarningText(const char* text) override { show(MESSAGE_TYPE_GENERIC_WARNING, text); }
    void DisplayDebugText(const char* text) override { show(MESSAGE_TYPE_DEBUG, text); }
    void DisplayText(const char* text) override { show(MESSAGE_TYPE_TEXT, text); }

private:
    void show(MessageTypes type, const char* text) {
        const char* label = "VTK";
        bool problem = false;
        switch (type) {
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
        if (problem) ++t_problems;
        if (message == t_last_message) return;
        t_last_message = message;
        log_message(LOG_ERROR, "%s: %s\n", label, message.c_str());
    }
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

int64_t vtk_problems_reported() { return output_window().problems(); }

void vtk_forget_last_message() { output_window().forget_last_message(); }
