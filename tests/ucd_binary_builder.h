// Builds AVS UCD binary step files for the tests, framed (a 4-byte length
// word before and after each record) or unframed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace zt {

struct UcdComponent {
    std::string name;
    std::string unit;
    int32_t veclen = 1;
    int32_t nullflag = 0;
    float nulldata = 0;
};

struct UcdMesh {
    std::vector<int32_t> ids;
    std::vector<std::array<float, 3>> xyz;
    std::vector<int32_t> elemids;
    std::vector<int32_t> materials;
    std::vector<uint8_t> types;
    std::vector<int32_t> conn;  // node ids of all corners
};

class UcdBinaryBuilder {
public:
    explicit UcdBinaryBuilder(bool framed) : framed_(framed) {}

    // One record with its framing.
    UcdBinaryBuilder& record(const Bytes& payload) {
        if (framed_) out_.i32(static_cast<int32_t>(payload.size()));
        out_.raw(payload.bytes().data(), payload.size());
        if (framed_) out_.i32(static_cast<int32_t>(payload.size()));
        return *this;
    }
    // Bytes as they stand, without framing.
    UcdBinaryBuilder& raw(const Bytes& bytes) {
        out_.raw(bytes.bytes().data(), bytes.size());
        return *this;
    }
    UcdBinaryBuilder& i32(int32_t v) { return record(Bytes().i32(v)); }
    UcdBinaryBuilder& f32s(const std::vector<float>& v) {
        Bytes b;
        for (float f : v) b.f32(f);
        return record(b);
    }
    UcdBinaryBuilder& i32s(const std::vector<int32_t>& v) {
        Bytes b;
        for (int32_t x : v) b.i32(x);
        return record(b);
    }

    // Records 1 to 5.
    UcdBinaryBuilder& header(int32_t step = 1, float time = 0.5f, const std::string& title = "test title") {
        record(Bytes().str("AVS UCD"));
        record(Bytes().f32(1.0f));
        record(Bytes().text(title, 70));
        i32(step);
        return record(Bytes().f32(time));
    }

    // Records 6 to 13 with node layout code 1 (per node) or any other code
    // (ids, x, y, z records).
    UcdBinaryBuilder& geometry(const UcdMesh& m, int32_t desctype = 1) {
        i32(static_cast<int32_t>(m.ids.size()));
        i32(desctype);
        if (desctype == 1) {
            for (size_t i = 0; i < m.ids.size(); ++i)
                record(Bytes().i32(m.ids[i]).f32(m.xyz[i][0]).f32(m.xyz[i][1]).f32(m.xyz[i][2]));
        } else {
            i32s(m.ids);
            for (int a = 0; a < 3; ++a) {
                std::vector<float> axis;
                for (auto& p : m.xyz) axis.push_back(p[a]);
                f32s(axis);
            }
        }
        i32(static_cast<int32_t>(m.elemids.size()));
        i32s(m.elemids);
        i32s(m.materials);
        Bytes types;
        for (uint8_t t : m.types) types.u8(t);
        record(types);
        return i32s(m.conn);
    }

    // Records 14 to 16 (or 18 to 20): count, layout code, descriptions.
    UcdBinaryBuilder& components(int32_t code, const std::vector<UcdComponent>& comps) {
        i32(static_cast<int32_t>(comps.size()));
        if (comps.empty()) return *this;
        i32(code);
        for (auto& c : comps) {
            Bytes b;
            b.text(c.name, 16).text(c.unit, 16).i32(c.veclen);
            if (code <= 2) b.i32(c.nullflag).f32(c.nulldata);
            record(b);
        }
        return *this;
    }
    UcdBinaryBuilder& no_components() { return i32(0); }

    // Code 3 entry: an entity number and its reals.
    UcdBinaryBuilder& sparse_entry(int32_t entity, const std::vector<float>& v) {
        Bytes b;
        b.i32(entity);
        for (float f : v) b.f32(f);
        return record(b);
    }

    const std::string& bytes() const { return out_.bytes(); }

private:
    bool framed_;
    Bytes out_;
};

// Two tetrahedra sharing a face (nodes 1-5) and one hexahedron (nodes 6-13).
inline UcdMesh tet_tet_hex_mesh() {
    UcdMesh m;
    const float pts[13][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 0, 0}, {3, 0, 0},
                              {3, 1, 0}, {2, 1, 0}, {2, 0, 1}, {3, 0, 1}, {3, 1, 1}, {2, 1, 1}};
    for (int i = 0; i < 13; ++i) {
        m.ids.push_back(i + 1);
        m.xyz.push_back({pts[i][0], pts[i][1], pts[i][2]});
    }
    m.elemids = {1, 2, 3};
    m.materials = {10, 11, 12};
    m.types = {4, 7, 4};
    m.conn = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 2, 3, 4, 5};
    return m;
}

// Two hexahedra side by side: nodes 1-12.
inline UcdMesh two_hex_mesh() {
    UcdMesh m;
    for (int i = 0; i < 12; ++i) {
        m.ids.push_back(i + 1);
        const float x = static_cast<float>(i % 3), y = static_cast<float>((i / 3) % 2),
                    z = static_cast<float>(i / 6);
        m.xyz.push_back({x, y, z});
    }
    m.elemids = {1, 2};
    m.materials = {1, 1};
    m.types = {7, 7};
    // node (x, y, z) has number 1 + x + 3y + 6z
    m.conn = {1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 5, 8, 9, 12, 11};
    return m;
}

}  // namespace zt
