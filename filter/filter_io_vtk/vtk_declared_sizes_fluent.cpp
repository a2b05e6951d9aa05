// Fluent case and data files: every section ends before the file does.
//
// A Fluent file is a list of sections "(index ...)".  VTK's reader takes a
// section's index as what follows its "(" up to the first blank, then the
// section by counting its parentheses until the one that closes it, or, for
// a binary section (an index longer than three characters: 2010, 3012,
// ...), by looking for the "End of Binary Section" line that closes it; it
// never looks for the end of the file while it does, so a file cut inside a
// section (or its index) keeps it reading for ever.  The sections are followed here the same way, and a
// file that ends inside one is refused before VTK reads it.
#include <cstring>
#include <filesystem>
#include <string>

#include "vtk_declared_sizes.h"
#include "vtk_declared_sizes_input.h"
#include "vtk_formats.h"
#include "io/filter_log.h"

namespace {

// Moves past the next occurrence of `text`; false at the end.
bool pass_text(SizesInput& in, const char* text) {
    const size_t n = std::strlen(text);
    size_t matched = 0;
    for (int c = in.get(); c >= 0; c = in.get()) {
        if (static_cast<char>(c) == text[matched]) {
            if (++matched == n) return true;
        } else {
            matched = static_cast<char>(c) == text[0] ? 1 : 0;
        }
    }
    return false;
}

Status sections_end(const std::string& path) {
    SizesInput in;
    if (!in.open(path)) return RC_OK;  // the reader names a file it can not open
    for (;;) {
        int c = in.get();
        while (c >= 0 && c != '(') c = in.get();
        if (c < 0) return RC_OK;
        const int64_t start = in.position() - 1;
        // The index is what comes before the first blank, whatever it holds.
        std::string index;
        while ((c = in.get()) >= 0 && c != ' ')
            if (index.size() < 32) index.push_back(static_cast<char>(c));
        bool closed = false;
        if (c < 0) {
            closed = false;
        } else if (index.size() > 3) {
            // Binary: the closing line, then the section's own ")".
            closed = pass_text(in, "End of Binary Section") && pass_text(in, ")");
        } else {
            int level = 1;
            while (level > 0 && (c = in.get()) >= 0) {
                if (c == '(') ++level;
                else if (c == ')') --level;
            }
            closed = level == 0;
        }
        if (!closed) {
            log_message(LOG_ERROR,
                        "the Fluent file %s ends inside its section that starts at byte %lld (\"(%s\"): the file is "
                        "cut short or malformed.\n",
                        path.c_str(), static_cast<long long>(start), index.c_str());
            return RC_ERROR;
        }
    }
}

}  // namespace

Status vtk_fluent_sections_end(const std::string& case_path) {
    if (!sections_end(case_path)) return RC_ERROR;
    const std::string data = vtk_fluent_data_file(case_path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(data, error)) return RC_OK;
    return sections_end(data);
}
