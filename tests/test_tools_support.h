// Helpers of the inspection-tool tests: conversions of the bundled examples
// into a temporary directory, the tools run through the program entry with
// their output captured, and small edits of converted files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "driver/filter_main.h"
#include "test_support.h"

namespace tt {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    }
};

// Runs zolk_filter with args (after the program name) in-process.
inline ToolRun run_tool(std::vector<std::string> args) {
    args.insert(args.begin(), "zolk_filter");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ToolRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = zolk_main(static_cast<int>(args.size()), argv.data());
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

inline std::string example_dir(const std::string& name) { return std::string(ZOLK_EXAMPLES_DIR) + "/" + name; }

// Converts the bundled example `name` with its parameter file `params`
// plus `extra` lines into out_dir (later lines win, so the example's
// directories are replaced).  Fails the test when the conversion fails.
inline void convert_example(const zt::TempDir& dir, const std::string& out_dir, const std::string& name,
                            const std::string& params = "params.txt", const std::string& extra = "") {
    fs::create_directories(out_dir);
    std::string p = zt::read_file(example_dir(name) + "/" + params) + "\n" + extra + "\nin_dir=" + example_dir(name) +
                    "\nout_dir=" + out_dir + "\n";
    zt::RunResult r = zt::run_params(dir, p);
    ASSERT_EQ(r.status, 0) << name << "/" << params << ": " << r.err;
}

// The 3 x 3 x 3 hexahedra of examples/ucd_ascii (64 nodes, 27 elements, 8
// sub-volumes, 5 kinds, steps 1 .. 3) converted into <dir>/<sub> with
// file_type and `extra` lines; returns the summary's path.
inline std::string convert_hex(const zt::TempDir& dir, const std::string& sub, int file_type,
                               const std::string& extra = "") {
    const std::string out = dir / sub;
    convert_example(dir, out, "ucd_ascii", "params.txt", "file_type=" + std::to_string(file_type) + "\n" + extra);
    return out + "/hex.svi";
}

// Overwrites 4 bytes at offset of the file at path.
template <typename T>
void poke(const std::string& path, int64_t offset, T value) {
    static_assert(sizeof(T) == 4);
    std::string bytes = zt::read_file(path);
    ASSERT_LE(offset + 4, static_cast<int64_t>(bytes.size())) << path;
    std::memcpy(bytes.data() + offset, &value, 4);
    zt::write_file(path, bytes);
}

inline void cut(const std::string& path, size_t bytes) {
    std::string b = zt::read_file(path);
    ASSERT_GT(b.size(), bytes) << path;
    zt::write_file(path, b.substr(0, b.size() - bytes));
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace tt
