/*
 * Turns one block of fuzz bytes into files on disk and runs a conversion over them. A lazily made,
 * process-wide record holds the folder paths and the names of the files written for the current
 * input; the functions that write, look up and clear files go through it. For one input the order
 * is clearing, splitting, writing the parts, converting, then reporting. Clearing comes first
 * because it deletes whatever write_input has recorded so far.
 */
#include "fuzz_support.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "core/conversion.h"
#include "core/convert_state.h"
#include "driver/filter_convert.h"
#include "driver/input_reader.h"
#include "io/filter_log.h"

namespace fuzz {

namespace fs = std::filesystem;

namespace {

struct Scratch {
    std::string root, in, out;
    std::vector<std::string> written;  // names in `in` since the last clear
    bool owned = false;                // made by this process: removed at exit
};

// Shared by the naming of a new folder and the search for stale ones, so the two cannot drift
// apart.
constexpr std::string_view kScratchPrefix = "zolk-fuzz-";

// Scratch folders of earlier processes that ended without removing theirs
// (a fuzzing worker that crashed or ran out of time): "zolk-fuzz-<pid>"
// whose process is gone.
void remove_stale_scratch_folders(const fs::path& tmp) {
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0) continue;
        const std::string digits = name.substr(kScratchPrefix.size());
        // A folder such as "zolk-fuzz-old" has no process number after the prefix and is left
        // alone.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        // Signal 0 delivers nothing and just tests whether the process exists. A failure other
        // than ESRCH, such as EPERM for another user's process, means it is still there, so its
        // folder stays. Numbers of 0 or less are caught first because kill() gives them a
        // process-group meaning.
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

Scratch& scratch() {
    // Held by a pointer that is never deleted: the exit handler below calls scratch() again, and a
    // static object would already have been destroyed by then.
    static Scratch* s = [] {
        auto* made = new Scratch;
        // A variable that is set but empty counts as unset. A folder given this way is not owned,
        // so it outlives the process.
        if (const char* given = std::getenv("ZOLK_FUZZ_SCRATCH"); given && *given) {
            made->root = given;
        } else {
            const fs::path tmp = fs::temp_directory_path();
            remove_stale_scratch_folders(tmp);
            made->root = (tmp / (std::string(kScratchPrefix) + std::to_string(::getpid()))).string();
            made->owned = true;
        }
        made->in = made->root + "/in";
        made->out = made->root + "/out";
        std::error_code ec;
        fs::create_directories(made->in, ec);
        fs::create_directories(made->out, ec);
        if (made->owned)
            std::atexit([] {
                std::error_code ignored;
                fs::remove_all(scratch().root, ignored);
            });
        return made;
    }();
    return *s;
}

// With '/' refused and no leading '.', a name cannot lead out of the input folder.
bool usable_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char ch : name) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '.' || ch == '_' || ch == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

const std::string& scratch_dir() { return scratch().root; }
const std::string& in_dir() { return scratch().in; }
const std::string& out_dir() { return scratch().out; }

void init() {
    static bool done = false;
    if (done) return;
    done = true;
    if (std::getenv("ZOLK_FUZZ_VERBOSE")) {
        // The messages of each input go to the scratch folder; report()
        // shows the error file's.
        setenv("FILTER_ERRFILE", (scratch().root + "/err").c_str(), 1);
        setenv("FILTER_LOGFILE", (scratch().root + "/log").c_str(), 1);
        close_message_files();
    } else {
        discard_messages(true);
        // The readers print progress lines on standard output; the fuzzer
        // reports on standard error, which stays.
        if (!std::freopen("/dev/null", "w", stdout)) std::fclose(stdout);
    }
    (void)scratch();
}

std::vector<std::string_view> split_parts(const uint8_t* data, size_t size, size_t max_parts) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    // One place is kept for the remainder: with max_parts 16 at most 15 cuts are made. Empty input
    // still yields one empty part, so parts[0] exists for the callers. The parts are views into
    // data, not copies.
    while (parts.size() + 1 < max_parts) {
        const size_t at = rest.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kSeparator.size());
    }
    parts.push_back(rest);
    return parts;
}

bool named_part(std::string_view part, NamedPart& out) {
    const size_t eol = part.find('\n');
    if (eol == std::string_view::npos) return false;
    const std::string_view name = part.substr(0, eol);
    if (!usable_name(name)) return false;
    out.name = std::string(name);
    out.bytes = part.substr(eol + 1);
    return true;
}

void clear_inputs() {
    Scratch& s = scratch();
    // Files are removed by recorded name instead of emptying the folder, so inputs a target put
    // there without write_input survive from one input to the next.
    for (const std::string& name : s.written) std::remove((s.in + "/" + name).c_str());
    s.written.clear();
    std::error_code ec;
    for (fs::directory_iterator it(s.out, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

void write_input(const std::string& name, std::string_view bytes) {
    Scratch& s = scratch();
    std::ofstream file(s.in + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Two parts with the same name leave the later one's bytes and record the name twice; the
    // second removal then finds nothing, which is harmless.
    s.written.push_back(name);
}

bool input_exists(const std::string& name) {
    std::error_code ec;
    return fs::exists(scratch().in + "/" + name, ec);
}

FilterParam base_param() {
    FilterParam p;
    p.in_dir = in_dir();
    p.out_dir = out_dir();
    // Shares the output folder, so clear_inputs empties it too.
    p.tmp_dir = p.out_dir;
    p.out_prefix = "case";
    p.start_step = 0;
    p.end_step = 0;
    p.nstep = 1;
    p.n_layer = 1;
    p.n_layer_given = 1;
    return p;
}

std::vector<std::string> write_named_parts(const std::vector<std::string_view>& parts, const std::string& main_name,
                                           FilterParam& p) {
    std::vector<std::string> written;
    for (size_t i = 1; i < parts.size(); ++i) {
        NamedPart part;
        // Skipping main_name keeps a later part from overwriting the main file already written
        // from part 0.
        if (!named_part(parts[i], part) || part.name == main_name) continue;
        if (part.name == "steps") {
            apply_steps(part.bytes, p);
            continue;
        }
        write_input(part.name, part.bytes);
        written.push_back(part.name);
    }
    return written;
}

void apply_steps(std::string_view text, FilterParam& p) {
    int first = -1, last = -1;
    // sscanf needs a terminated string, which a view into the fuzz input is not.
    const std::string s(text.substr(0, 16));
    if (std::sscanf(s.c_str(), "%d %d", &first, &last) != 2) return;
    // "2 4" passes and gives nstep 3; "2 5" spans four steps and leaves p untouched.
    if (first < 0 || first > 9 || last < first || last > 9 || last - first > 2) return;
    p.start_step = first;
    p.end_step = last;
    p.nstep = last - first + 1;
}

Status convert_read_only(const FilterParam& param) {
    std::unique_ptr<InputReader> reader;
    try {
        reader = make_input_reader(param);
    } catch (const std::bad_alloc&) {
        return RC_ERROR;
    }
    if (!reader) return RC_ERROR;
    // A new state for each call, so nothing in it carries over from the previous input.
    auto state = std::make_unique<ConvertState>();
    Conversion c(param, *state);
    c.read_only = true;
    return filter_convert(c, *reader);
}

void report(const char* target, Status rc) {
    if (!std::getenv("ZOLK_FUZZ_VERBOSE")) return;
    std::fprintf(stderr, "%s: conversion %s\n", target, rc ? "ok" : "failed");
    close_message_files();
    const std::string err = scratch().root + "/err.0000";
    std::ifstream in(err);
    for (std::string line; std::getline(in, line);) std::fprintf(stderr, "  error file:%s\n", line.c_str());
    // Removed after printing so that the next report does not show these messages again.
    std::remove(err.c_str());
}

void begin_input() {
    init();
    clear_inputs();
}

}  // namespace fuzz

// Every target's start-up: the same for all of them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer calls this before the first input, so later init() calls return at once.
    fuzz::init();
    return 0;
}
