#include "io/filter_util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "io/filter_interrupt.h"
#include "io/filter_log.h"
#include "parallel/parallel_work.h"

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

LineReader::~LineReader() { std::free(buffer_); }

bool LineReader::next(std::FILE* file, std::string& line) {
    stop_if_interrupted();  // between lines: the place to stop for a signal
    errno = 0;
    const ssize_t n = ::getline(&buffer_, &capacity_, file);
    if (n <= 0) {
        line.clear();
        failed_ = errno == ENOMEM || std::ferror(file) != 0;
        return false;
    }
    failed_ = false;
    line.assign(buffer_, static_cast<size_t>(n));
    return true;
}

std::string path_join(const std::string& dir, const std::string& name) {
    return dir + "/" + name;
}

namespace {

// The parts of a step format: text before the conversion, the conversion
// rebuilt for a long long argument, and the text after it.
struct StepFormat {
    std::string before, conversion, after;
};

// A step number needs no more than a few dozen characters; a larger width
// or precision would only build absurd file names.
constexpr size_t kMaxStepWidthDigits = 2;
constexpr long kMaxStepWidth = 64;

// Appends the digits at f[j...] to conv; false when they exceed kMaxStepWidth.
bool take_width(const std::string& f, size_t& j, std::string& conv) {
    size_t start = j;
    while (j < f.size() && f[j] >= '0' && f[j] <= '9') conv += f[j++];
    std::string digits = f.substr(start, j - start);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    return digits.size() <= kMaxStepWidthDigits && std::strtol(digits.c_str(), nullptr, 10) <= kMaxStepWidth;
}

bool parse_step_format(const std::string& f, StepFormat& out, std::string* why) {
    int conversions = 0;
    std::string* text = &out.before;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            *text += f[i];
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            *text += "%%";
            ++i;
            continue;
        }
        size_t j = i + 1;
        std::string conv = "%";
        while (j < f.size() && std::strchr("-+ #0", f[j])) conv += f[j++];
        bool width_ok = take_width(f, j, conv);
        if (j < f.size() && f[j] == '.') {
            conv += f[j++];
            width_ok = take_width(f, j, conv) && width_ok;
        }
        while (j < f.size() && (f[j] == 'h' || f[j] == 'l' || f[j] == 'L' || f[j] == 'j' ||
                                f[j] == 'z' || f[j] == 't' || f[j] == 'q'))
            ++j;  // any length modifier: the number is passed as long long
        if (j >= f.size() || !std::strchr("diuoxX", f[j])) {
            if (why) *why = "only one integer conversion such as %05d is allowed";
            return false;
        }
        if (!width_ok || conv.size() > 12) {
            if (why) *why = "the conversion's width or precision is too large (at most 64)";
            return false;
        }
        out.conversion = conv + "ll" + f[j];
        ++conversions;
        text = &out.after;
        i = j;
    }
    if (conversions != 1) {
        if (why) *why = "exactly one integer conversion such as %05d is required";
        return false;
    }
    return true;
}

}  // namespace

bool validate_step_format(const std::string& format, std::string* why) {
    StepFormat parts;
    return parse_step_format(format, parts, why);
}

bool format_step(const std::string& format, long long step, std::string& out) {
    out.clear();
    StepFormat parts;
    if (!parse_step_format(format, parts, nullptr)) return false;
    // The pieces are printed separately so that no text taken from the
    // parameter file is ever used as a format with arbitrary conversions.
    auto unescape = [](const std::string& s) {
        std::string r;
        for (size_t i = 0; i < s.size(); ++i) {
            r += s[i];
            if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
        }
        return r;
    };
    char number[160];  // a width or precision of at most 64 plus sign and prefix
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(number, sizeof number, parts.conversion.c_str(), step);
#pragma GCC diagnostic pop
    out = unescape(parts.before) + number + unescape(parts.after);
    return true;
}

int64_t file_size(std::FILE* file) {
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0) return -1;
    return end;
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    const char* what = S_ISDIR(st.st_mode) ? "a directory" : S_ISFIFO(st.st_mode) ? "a FIFO" : "a device or special file";
    log_message(LOG_ERROR, "%s is not a regular file but %s; it is not read.\n", path.c_str(), what);
    return false;
}

std::FILE* open_input_file(const std::string& path, const char* mode) {
    return is_regular_file(path) ? std::fopen(path.c_str(), mode) : nullptr;
}

namespace {

constexpr uintptr_t kPage = 4096;

// madvise(advice) on the whole pages of [begin, end), the threads taking a
// share each; nothing on one thread, where the first accesses make the
// pages present as fast.  The advice only hastens what the accesses would
// do, so its result is not checked.
void advise_on_threads(uintptr_t begin, uintptr_t end, int advice) {
    const int64_t pages = static_cast<int64_t>((end - begin) / kPage);
    const int team = team_for(pages, 256);  // a MiB a thread at least
    if (team <= 1) return;
#pragma omp parallel num_threads(team)
    {
        int64_t first = 0, last = 0;
        share_of(pages, omp_get_thread_num(), omp_get_num_threads(), first, last);
        if (last > first)
            (void)madvise(reinterpret_cast<void*>(begin + static_cast<uintptr_t>(first) * kPage),
                          static_cast<size_t>(last - first) * kPage, advice);
    }
}

}  // namespace

void populate_on_threads(void* data, size_t bytes) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end <= begin) return;
#ifdef MADV_HUGEPAGE
    // Only a hint: where the system has no large page free it falls back
    // to small ones, so the result is not checked.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    advise_on_threads(begin, end, MADV_POPULATE_WRITE);
#endif
}

void populate_mapping_on_threads(const void* data, size_t bytes) {
    // A mapping starts on a page: its first page is included.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
    if (end <= begin) return;
#ifdef MADV_POPULATE_READ
    advise_on_threads(begin, end, MADV_POPULATE_READ);
#endif
}

void report_allocation_failure(const char* name) {
    log_message(LOG_ERROR, "can not allocate memory(%s).\n", name);
}

bool read_exact(std::FILE* file, void* dest, size_t count) {
    return count == 0 || std::fread(dest, 1, count, file) == count;
}
