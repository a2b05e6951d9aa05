/*
 * Turns a small KVSML text into a KvsmlObject by means of expat. read_kvsml loads the whole file,
 * hands it to the parser in one call and then checks the root's name. During that call on_start
 * and on_end share a ParseState, which points to the caller's object and holds the names of the
 * open elements. The parent's name is what tells the three DataArray files apart.
 */
#include "tools/kvsml_file.h"

#include <expat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/tool_files.h"

namespace tools {

namespace {

constexpr int64_t kMaxKvsmlBytes = 1 << 20;  // an object file is a few hundred bytes

struct ParseState {
    KvsmlObject* out = nullptr;
    std::vector<std::string> stack;  // open elements
    bool root_seen = false;
    std::string root_name;
};

const char* attribute(const XML_Char** attrs, const char* name) {
    for (int i = 0; attrs[i]; i += 2)
        if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
    return nullptr;
}

// A whole decimal number, or -1.
int64_t number_of(const char* text) {
    // The whole attribute must be the number: "27" gives 27, while "27x", "-3", an absent
    // attribute and a value beyond 64 bits give -1. strtoll leaves errno alone when it succeeds,
    // so an older error has to be cleared first.
    if (!text || !*text) return -1;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) return -1;
    return static_cast<int64_t>(v);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    ParseState& st = *static_cast<ParseState*>(data);
    KvsmlObject& o = *st.out;
    if (!st.root_seen) {
        st.root_seen = true;
        st.root_name = name;
    }
    const std::string parent = st.stack.empty() ? std::string() : st.stack.back();
    const std::string element = name;
    if (element == "Object") {
        o.has_object = true;
        if (const char* t = attribute(attrs, "type")) o.object_type = t;
    } else if (element == "UnstructuredVolumeObject") {
        if (const char* t = attribute(attrs, "cell_type")) o.cell_type = t;
    } else if (element == "Node") {
        o.nnodes = number_of(attribute(attrs, "nnodes"));
    } else if (element == "Cell") {
        o.ncells = number_of(attribute(attrs, "ncells"));
    } else if (element == "Value") {
        o.veclen = number_of(attribute(attrs, "veclen"));
    } else if (element == "DataArray") {
        // The parent is still the top of the stack here, as this element is pushed only at the
        // end. Under any other parent the file is ignored; under the same parent a later file
        // replaces an earlier one.
        const char* file = attribute(attrs, "file");
        std::string* slot = parent == "Value" ? &o.value_file
                            : parent == "Coord" ? &o.coord_file
                            : parent == "Connection" ? &o.connect_file
                                                     : nullptr;
        if (slot && file) *slot = file;
    }
    st.stack.push_back(element);
}

void XMLCALL on_end(void* data, const XML_Char*) {
    ParseState& st = *static_cast<ParseState*>(data);
    if (!st.stack.empty()) st.stack.pop_back();
}

}  // namespace

bool read_kvsml(const std::string& path, KvsmlObject& out, std::string& error) {
    // Absent elements keep these defaults. The handlers write straight into out, so a failed parse
    // can leave it partly filled.
    out = KvsmlObject{};
    InputFile in;
    if (!in.open(path, error)) return false;
    if (in.size() > kMaxKvsmlBytes) {
        error = strprintf("%s: holds %lld bytes, too many for a KVSML object file", path.c_str(),
                     static_cast<long long>(in.size()));
        return false;
    }
    std::string text(static_cast<size_t>(in.size()), '\0');
    if (!in.read_at(0, text.data(), text.size(), error)) return false;

    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        error = path + ": no XML parser could be made";
        return false;
    }
    ParseState st;
    st.out = &out;
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, on_start, on_end);
    // The size limit above keeps this cast within an int. XML_TRUE marks the end of the text, so
    // an element left open is an error.
    const bool parsed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed)
        error = strprintf("%s: is not well-formed XML: line %lu: %s", path.c_str(),
                     static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                     XML_ErrorString(XML_GetErrorCode(parser)));
    // Freed only now, because the message above asks the parser for its line and reason.
    XML_ParserFree(parser);
    if (!parsed) return false;
    if (st.root_name != "KVSML") {
        error = path + ": its root element is <" + st.root_name + ">, not <KVSML>";
        return false;
    }
    return true;
}

}  // namespace tools
