// Helpers of the VTK reader tests: legacy files written in ascii or binary,
// and a fixture that points the VTK input of its conversion at a temporary
// directory and keeps the log and error files there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/convert_state.h"
#include "core/filter_param.h"
#include "filter_io_vtk/filter_io_vtk.h"
#include "filter_io_vtk/filter_io_vtk_internal.h"
#include "io/filter_log.h"
#include "io/filter_util.h"
#include "test_support.h"

namespace vtkt {

// A legacy VTK file: header lines, then keyword lines and number blocks.
// Binary files hold their numbers big-endian, each block ended by a line feed.
class Legacy {
public:
    Legacy(bool binary, const std::string& dataset) : binary_(binary) {
        text_ = "# vtk DataFile Version 3.0\ntest data\n";
        text_ += binary ? "BINARY\n" : "ASCII\n";
        text_ += "DATASET " + dataset + "\n";
    }
    Legacy& line(const std::string& s) {
        text_ += s + "\n";
        return *this;
    }
    Legacy& raw(const std::string& s) {
        text_ += s;
        return *this;
    }
    Legacy& floats(const std::vector<double>& v) { return numbers(v, 4, [](double x, char* b) {
        float f = static_cast<float>(x);
        std::memcpy(b, &f, 4);
    }); }
    Legacy& doubles(const std::vector<double>& v) { return numbers(v, 8, [](double x, char* b) {
        std::memcpy(b, &x, 8);
    }); }
    Legacy& ints(const std::vector<double>& v) { return numbers(v, 4, [](double x, char* b) {
        int32_t i = static_cast<int32_t>(x);
        std::memcpy(b, &i, 4);
    }); }
    const std::string& text() const { return text_; }

private:
    template <typename Pack>
    Legacy& numbers(const std::vector<double>& v, int width, Pack pack) {
        for (size_t i = 0; i < v.size(); ++i) {
            if (binary_) {
                char b[8];
                pack(v[i], b);
                for (int k = width - 1; k >= 0; --k) text_ += b[k];
            } else {
                char num[64];
                std::snprintf(num, sizeof num, "%.9g", v[i]);
                text_ += (i ? " " : "") + std::string(num);
            }
        }
        text_ += "\n";
        return *this;
    }

    bool binary_;
    std::string text_;
};

// Reader-level fixture: param reads <tmp>/in.vtk; log and error files in
// <tmp>.  The VTK input of the fixture's conversion is made on first use and
// lives as long as the test, so that a test reopens and rereads through the
// same object as a conversion does.
class VtkTest : public zt::FilterStateTest {
protected:
    void SetUp() override {
        FilterStateTest::SetUp();
        param.input_format = INPUT_VTK;
        param.in_dir = dir.str();
        param.field_file = "in.vtk";
    }
    VtkInput& in() {
        if (!in_) in_ = std::make_unique<VtkInput>(conv());
        return *in_;
    }
    // Opens the start step's file with the pass settings param holds now.
    Status open_dataset() {
        conv().reset_pass();
        return vtk_open_dataset(in());
    }

    // A node's coordinates and values, in its row (node_row).
    std::vector<float> coords_of(int64_t node) const {
        const float* p = &state.m_coords[static_cast<size_t>(3 * node_row(state, node))];
        return {p[0], p[1], p[2]};
    }
    std::vector<float> values_of(int64_t node) const {
        const int nk = state.m_nkinds;
        const PackedFloat* p = state.m_values.data() + node_row(state, node) * nk;
        return std::vector<float>(p, p + nk);
    }
    // Every node's values, node after node.
    std::vector<float> node_values() const {
        std::vector<float> out;
        for (int64_t n = 0; n < state.m_nnodes; ++n) {
            const std::vector<float> v = values_of(n);
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
    std::vector<float> box() const {
        const ConvertState& s = state;
        return {s.m_min[0], s.m_min[1], s.m_min[2], s.m_max[0], s.m_max[1], s.m_max[2]};
    }
    std::vector<int64_t> grid() const {
        const GridShape& g = state.m_grid;
        return {g.dim1, g.dim2, g.dim3};
    }

private:
    std::unique_ptr<VtkInput> in_;
};

}  // namespace vtkt
