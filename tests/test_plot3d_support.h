// Builders of small PLOT3D grid, solution and function files for the tests:
// text or binary, either byte order, with or without record markers, single
// or double precision.  The values follow simple formulas (below) so that
// every expected number can be worked out by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_plot3d/filter_io_plot3d.h"
#include "filter_io_plot3d/filter_io_plot3d_config.h"
#include "filter_io_plot3d/filter_io_plot3d_datasetg.h"
#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "test_support.h"

namespace p3t {

// Grid coordinates of point (i, j, k) of block b; exact in single precision.
inline float coord_x(int b, int i, int j) { return 10.0f * b + i + 0.125f * j; }
inline float coord_y(int j) { return 0.5f * j; }
inline float coord_z(int b, int k) { return 0.25f * k + b; }
// Solution variable j (0..4) and function variable j at point p of block b in step s.
inline float solution_value(int s, int b, int64_t p, int j) { return 10000.0f * s + 1000.0f * b + 10.0f * p + j; }
inline float function_value(int s, int b, int64_t p, int j) { return 500000.0f + solution_value(s, b, p, j); }

struct Dims {
    int i, j, k;
    int64_t points() const { return static_cast<int64_t>(i) * j * k; }
};

// One PLOT3D file built record by record: numbers go into the current
// record, end() closes it (with its length markers when framed).
class P3dFile {
public:
    P3dFile(bool markers, bool big, int precision, bool binary = true)
        : markers_(markers), big_(big), double_(precision == 3), binary_(binary) {}

    P3dFile& i(int32_t v) {
        if (!binary_) return text(std::to_string(v));
        return raw(&v, 4);
    }
    P3dFile& r(double v) {
        if (!binary_) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.9g", v);
            return text(buf);
        }
        if (double_) return raw(&v, 8);
        float f = static_cast<float>(v);
        return raw(&f, 4);
    }
    P3dFile& end() {
        if (binary_ && markers_) marker(static_cast<uint32_t>(record_.size()));
        bytes += record_;
        if (binary_ && markers_) marker(static_cast<uint32_t>(record_.size()));
        if (!binary_) bytes += "\n";
        record_.clear();
        return *this;
    }

    std::string bytes;

private:
    P3dFile& raw(const void* p, size_t n) {
        char b[8];
        std::memcpy(b, p, n);
        if (big_) std::reverse(b, b + n);
        record_.append(b, n);
        return *this;
    }
    P3dFile& text(const std::string& word) {
        record_ += word + " ";
        return *this;
    }
    void marker(uint32_t n) {
        char b[4];
        std::memcpy(b, &n, 4);
        if (big_) std::reverse(b, b + 4);
        bytes.append(b, 4);
    }

    bool markers_, big_, double_, binary_;
    std::string record_;
};

inline void write_counts(P3dFile& f, const std::vector<Dims>& dims, bool block_count, int nvars) {
    if (block_count) f.i(static_cast<int32_t>(dims.size())).end();
    for (const Dims& d : dims) {
        f.i(d.i).i(d.j).i(d.k);
        if (nvars > 0) f.i(nvars);
    }
    f.end();
}

inline void write_grid(P3dFile& f, const std::vector<Dims>& dims, bool block_count, bool iblanks) {
    write_counts(f, dims, block_count, 0);
    for (size_t b = 0; b < dims.size(); ++b) {
        const Dims& d = dims[b];
        const int bi = static_cast<int>(b);
        for (int axis = 0; axis < 3; ++axis)
            for (int k = 0; k < d.k; ++k)
                for (int j = 0; j < d.j; ++j)
                    for (int i = 0; i < d.i; ++i)
                        f.r(axis == 0 ? coord_x(bi, i, j) : axis == 1 ? coord_y(j) : coord_z(bi, k));
        if (iblanks)
            for (int64_t p = 0; p < d.points(); ++p) f.i(p % 3 == 2 ? -1 : 1);
        f.end();
    }
}

inline std::string grid_file(bool binary, bool markers, bool big, int precision, const std::vector<Dims>& dims,
                             bool block_count, bool iblanks) {
    P3dFile f(markers, big, precision, binary);
    write_grid(f, dims, block_count, iblanks);
    return f.bytes;
}

inline std::string solution_file(bool binary, bool markers, bool big, int precision, const std::vector<Dims>& dims,
                                 bool block_count, int step) {
    P3dFile f(markers, big, precision, binary);
    write_counts(f, dims, block_count, 0);
    for (size_t b = 0; b < dims.size(); ++b) {
        f.r(0.5).r(1.0).r(2.0).r(3.0).end();  // mach, alpha, reyn, time
        for (int j = 0; j < 5; ++j)
            for (int64_t p = 0; p < dims[b].points(); ++p) f.r(solution_value(step, static_cast<int>(b), p, j));
        f.end();
    }
    return f.bytes;
}

inline std::string function_file(bool binary, bool markers, bool big, int precision, const std::vector<Dims>& dims,
                                 bool block_count, int nvars, int step) {
    P3dFile f(markers, big, precision, binary);
    write_counts(f, dims, block_count, nvars);
    for (size_t b = 0; b < dims.size(); ++b) {
        for (int j = 0; j < nvars; ++j)
            for (int64_t p = 0; p < dims[b].points(); ++p) f.r(function_value(step, static_cast<int>(b), p, j));
        f.end();
    }
    return f.bytes;
}

// Sets up param and the message files inside a temporary directory, and
// gives access to what the reader wrote to them.  load() reads the
// configuration and the grid into `config` and `ds` the way the PLOT3D
// reader opens a data set.
class Plot3dTest : public zt::FilterStateTest {
protected:
    void SetUp() override {
        FilterStateTest::SetUp();
        param.in_dir = dir.str();
        param.plot3d_config_file = "p3d.cfg";
        conv().reset_pass();
    }
    void TearDown() override {
        ds.reset();
        FilterStateTest::TearDown();
    }

    // Runs fn, which must end the conversion with the abort line of `reason`.
    void expect_abort(const std::function<void()>& fn, const std::string& reason) {
        EXPECT_THROW(fn(), FilterAbort);
        EXPECT_NE(err().find(" ##!! Error: " + reason + ". !!## | Aborting at line "), std::string::npos) << err();
    }

    void load(const std::string& config_text) {
        write("p3d.cfg", config_text);
        EXPECT_TRUE(read_plot3d_config(conv(), config)) << err();
        EXPECT_TRUE(read_plot3d_grid(conv(), config, ds)) << err();
    }

    // Reads block `block` of step `step` the way the time-step loop does,
    // with value tables sized for kinds values per point.
    void read_values(int block, int step, int kinds) {
        ASSERT_NE(ds, nullptr);
        state.m_block = block;
        state.m_nkinds = kinds;
        const int64_t n = ds->grid_blocks[static_cast<size_t>(block)].npoints;
        const int64_t steps = param.end_step - param.start_step + 1;
        state.m_values.owned().assign(static_cast<size_t>(n * kinds), NAN);
        state.m_value_min.assign(static_cast<size_t>(steps * kinds), NAN);
        state.m_value_max.assign(static_cast<size_t>(steps * kinds), NAN);
        EXPECT_TRUE(plot3d_getBlockValuesForTstep(conv(), *ds, step)) << err();
    }

    Plot3dConfig config;
    std::unique_ptr<Plot3dDataSet> ds;
};

}  // namespace p3t
