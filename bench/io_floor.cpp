// The I/O floor of a conversion: what it costs only to read its inputs and
// to write its output bytes, split over as many files of the same sizes, on
// one thread and without fsync.  A conversion cannot be faster than this on
// one thread; the benchmark divides the converter's time by it.
//
//   zolk_bench_floor INPUT_LIST SIZE_LIST OUT_DIR
//
// INPUT_LIST holds the input paths, SIZE_LIST the byte sizes of the output
// files, one per line.  Every input is read through a 1 MiB buffer, then
// OUT_DIR/floor_<i>.dat is created and filled for every size, in order.
// Prints "read <s> write <s> total <s>" in seconds.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "zolk_bench_floor: %s\n", why.c_str());
    std::exit(1);
}

std::vector<std::string> lines_of(const char* path) {
    std::ifstream in(path);
    if (!in) die(std::string("can not read ") + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zolk_bench_floor INPUT_LIST SIZE_LIST OUT_DIR\n");
        return 2;
    }
    const std::vector<std::string> inputs = lines_of(argv[1]);
    std::vector<int64_t> sizes;
    for (const std::string& s : lines_of(argv[2])) sizes.push_back(std::atoll(s.c_str()));
    const std::string out_dir = argv[3];

    std::vector<char> buffer(1 << 20);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 131 + 7);

    const auto t0 = std::chrono::steady_clock::now();
    int64_t read_bytes = 0;
    for (const std::string& path : inputs) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) die("can not open " + path);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) die("can not read " + path);
            if (n == 0) break;
            read_bytes += n;
        }
        ::close(fd);
    }
    const double read_s = seconds_since(t0);

    const auto t1 = std::chrono::steady_clock::now();
    for (size_t f = 0; f < sizes.size(); ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "/floor_%07zu.dat", f);
        const std::string path = out_dir + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) die("can not create " + path);
        for (int64_t left = sizes[f]; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
            const ssize_t w = ::write(fd, buffer.data(), n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) die("can not write " + path);
            left -= w;
        }
        if (::close(fd) != 0) die("can not close " + path);
    }
    const double write_s = seconds_since(t1);
    std::printf("read %.6f write %.6f total %.6f\n", read_s, write_s, read_s + write_s);
    return read_bytes >= 0 ? 0 : 1;
}
