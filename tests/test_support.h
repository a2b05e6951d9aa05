// Helpers shared by the tests: a temporary directory, file writing and
// reading, little-endian packing, the log and error files sent into a test
// directory, a fresh parameter set and conversion state, the fixture bases
// of the reader, division, writer and whole-conversion tests, and a
// conversion run in-process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/convert_state.h"
#include "core/filter_param.h"
#include "driver/filter_main.h"
#include "io/filter_log.h"
#include "parallel/parallel_work.h"

namespace zt {

namespace fs = std::filesystem;

// While it lives, every parallel loop of the converter runs on the threads,
// however small the data set, and threads(n) sets their number; the
// defaults come back afterwards.
class ParallelLoops {
public:
    ParallelLoops() : minimum_(parallel_minimum()), threads_(omp_get_max_threads()) { set_parallel_minimum(1); }
    ~ParallelLoops() {
        set_parallel_minimum(minimum_);
        omp_set_num_threads(threads_);
    }
    ParallelLoops(const ParallelLoops&) = delete;
    ParallelLoops& operator=(const ParallelLoops&) = delete;
    void threads(int n) const { omp_set_num_threads(n); }

private:
    int64_t minimum_;
    int threads_;
};

// A fresh directory under the system temp dir, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("zolk_") + (info ? info->name() : "t") + "_" + std::to_string(rd());
        for (auto& c : name)
            if (c == '/') c = '_';
        path_ = fs::temp_directory_path() / name;
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        if (!std::getenv("ZOLK_KEEP_TMP")) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) { return fs::exists(path); }

// Every file under `root`: its name relative to root -> its bytes.
inline std::map<std::string, std::string> file_tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path().string());
    return files;
}

// Little-endian packing of test inputs and expected outputs.
class Bytes {
public:
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f32(float v) { return raw(&v, 4); }
    Bytes& f64(double v) { return raw(&v, 8); }
    Bytes& u8(uint8_t v) { return raw(&v, 1); }
    Bytes& i32s(std::initializer_list<int32_t> vs) {
        for (auto v : vs) i32(v);
        return *this;
    }
    Bytes& f32s(std::initializer_list<float> vs) {
        for (auto v : vs) f32(v);
        return *this;
    }
    Bytes& text(const std::string& s, size_t width) {  // zero-padded fixed field
        std::string f = s.substr(0, width);
        f.resize(width, '\0');
        data_ += f;
        return *this;
    }
    Bytes& str(const std::string& s) {
        data_ += s;
        return *this;
    }
    Bytes& raw(const void* p, size_t n) {
        data_.append(static_cast<const char*>(p), n);
        return *this;
    }
    const std::string& bytes() const { return data_; }
    size_t size() const { return data_.size(); }

private:
    std::string data_;
};

inline std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

inline std::vector<int32_t> ints_of(const std::string& bytes) {
    std::vector<int32_t> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// Sends the log and error files into `dir`, as <dir>/<log_name>.0000 and
// <dir>/<err_name>.0000, for the lifetime of the object.  The program keeps
// the files open between messages, so every read closes them first (the
// next message reopens and appends).
class MessageFiles {
public:
    explicit MessageFiles(const std::string& dir, const std::string& log_name = "zolk.log",
                          const std::string& err_name = "zolk.err")
        : log_base_((fs::path(dir) / log_name).string()), err_base_((fs::path(dir) / err_name).string()) {
        setenv("FILTER_LOGFILE", log_base_.c_str(), 1);
        setenv("FILTER_ERRFILE", err_base_.c_str(), 1);
    }
    ~MessageFiles() {
        close_message_files();
        unsetenv("FILTER_LOGFILE");
        unsetenv("FILTER_ERRFILE");
    }
    MessageFiles(const MessageFiles&) = delete;
    MessageFiles& operator=(const MessageFiles&) = delete;

    std::string log_path() const { return log_base_ + ".0000"; }
    std::string err_path() const { return err_base_ + ".0000"; }
    std::string log() const {
        close_message_files();
        return read_file(log_path());
    }
    std::string err() const {
        close_message_files();
        return read_file(err_path());
    }
    // Forgets what the error file holds so far.
    void clear_err() const {
        close_message_files();
        std::error_code ec;
        fs::remove(err_path(), ec);
    }
    // Forgets what both files hold so far.
    void clear() const {
        clear_err();
        std::error_code ec;
        fs::remove(log_path(), ec);
    }

private:
    std::string log_base_, err_base_;
};

// The tables the driver allocates before the step loop, sized from the
// step range and the state's node and kind counts: the value ranges and
// null settings of every step, and (unless the reader sizes them itself)
// the node values of one step.
inline void allocate_step_tables(const FilterParam& param, ConvertState& g, bool values = true) {
    g.m_nsteps = static_cast<int32_t>(param.end_step - param.start_step + 1);
    const size_t per_step = static_cast<size_t>(g.m_nsteps) * g.m_nkinds;
    g.m_value_min.assign(per_step, 0.0f);
    g.m_value_max.assign(per_step, 0.0f);
    g.mt_nullflag.assign(per_step, 0);
    g.mt_nulldata.assign(per_step, 0.0f);
    if (values) g.m_values.owned().assign(static_cast<size_t>(g.m_nnodes * g.m_nkinds), 0.0f);
}

// Base of the fixtures that drive readers, the division or the writers: a
// parameter set and a conversion state of the test's own, a conversion over
// them, and the log and error files in the test's temporary directory.
class FilterStateTest : public ::testing::Test {
protected:
    // The conversion over param and state, made on first use with the pass
    // settings param holds then; after changing param's names or depth, a
    // test calls conv().reset_pass().
    Conversion& conv() {
        if (!conv_) conv_ = std::make_unique<Conversion>(param, state);
        return *conv_;
    }
    void allocate_step_tables(bool values = true) { zt::allocate_step_tables(param, state, values); }

    std::string err() const { return messages.err(); }
    std::string log() const { return messages.log(); }
    void clear_messages() const { messages.clear(); }
    void write(const std::string& name, const std::string& bytes) const { write_file(dir / name, bytes); }

    TempDir dir;
    MessageFiles messages{dir.str()};
    FilterParam param;
    ConvertState state;

private:
    std::unique_ptr<Conversion> conv_;
};

// Base of the end-to-end fixtures: a temporary directory for the inputs,
// the parameter file and the message files, and the output directory
// <dir>/out inside it.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(out_dir()); }

    std::string out_dir() const { return dir / "out"; }
    // The bytes of an output file ("" when it is missing), and whether it exists.
    std::string out(const std::string& name) const { return read_file(dir / ("out/" + name)); }
    bool has(const std::string& name) const { return exists(dir / ("out/" + name)); }
    // Starts the next conversion of a test with an empty output directory.
    void empty_out_dir() const {
        fs::remove_all(out_dir());
        fs::create_directories(out_dir());
    }

    TempDir dir;
};

struct RunResult {
    int status = -1;   // exit status as the executable would return it
    std::string log;   // the log file's content after the run
    std::string err;   // the error file's content after the run
};

// Writes `params` to <dir>/param.txt and runs the program on it in-process,
// with the log and error files at <dir>/zolk.log.0000 and <dir>/zolk.err.0000.
inline RunResult run_params(const TempDir& dir, const std::string& params) {
    std::string param_path = dir / "param.txt";
    write_file(param_path, params);
    MessageFiles messages(dir.str());
    std::string prog = "zolk_filter";
    std::vector<char*> argv = {prog.data(), param_path.data(), nullptr};
    RunResult r;
    r.status = zolk_main(2, argv.data());
    r.log = messages.log();
    r.err = messages.err();
    return r;
}

// The two output trees hold the same files with the same bytes, and
// summaries among them (an empty tree matches nothing).
inline void expect_same_trees(const std::string& a, const std::string& b, const std::string& what) {
    const auto ta = file_tree(a), tb = file_tree(b);
    std::vector<std::string> na, nb;
    for (const auto& [name, bytes] : ta) na.push_back(name);
    for (const auto& [name, bytes] : tb) nb.push_back(name);
    ASSERT_EQ(na, nb) << what;
    EXPECT_TRUE(std::any_of(na.begin(), na.end(), [](const std::string& n) { return n.ends_with(".svi"); })) << what;
    for (const auto& [name, bytes] : ta) EXPECT_TRUE(bytes == tb.at(name)) << what << ": " << name << " differs";
}

// The directory holding the public sample files, or "" when it is absent.
inline std::string samples_dir() {
#ifdef ZOLK_SAMPLES_DIR
    if (fs::exists(ZOLK_SAMPLES_DIR)) return ZOLK_SAMPLES_DIR;
#endif
    return "";
}

}  // namespace zt
