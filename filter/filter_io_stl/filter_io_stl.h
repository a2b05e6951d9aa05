// STL input: ascii and binary triangle surfaces, and the reader of the
// family (StlReader).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"
#include "driver/input_reader.h"

// The STL input of one conversion.
struct StlInput {
    explicit StlInput(Conversion& conversion) : c(conversion) {}
    Conversion& c;
    int32_t m_nfacets = 0;  // facets read; m_coords holds nine floats per facet
};

Status stl_ascii_read_geom(StlInput& in);
// A share (core/mesh_share.h): only its run of the facets, with the
// counts of the whole surface into the share; nullptr: every facet.
Status stl_bin_read_geom(StlInput& in, MeshShare* share = nullptr);
// Three nodes of its own per facet, one triangle per facet.
Status setup_stl_geom(StlInput& in);

class StlReader final : public SinglePassReader<StlInput> {
public:
    explicit StlReader(bool ascii) : ascii_(ascii) {}
    [[nodiscard]] GeometryResult read_geometry(Conversion& c) override;
    [[nodiscard]] ReaderTraits traits() const override { return {}; }
    Status read_step(Conversion& c, int step) override;
    // Surfaces are read in shares of their facets: binary ones by the
    // facets' records, ascii ones by byte ranges synchronised to their
    // "facet normal" lines (the facets are counted before their shares are
    // placed).
    [[nodiscard]] ShareRead read_geometry_share(Conversion& c, MeshShare& share, std::string& why) override;
    [[nodiscard]] ShareRead finish_geometry_share(Conversion& c, MeshShare& share, std::string& why) override;
    Status read_step_share(Conversion& c, int step, MeshShare& share, std::vector<float>& values,
                           std::vector<float>& element_values) override;

private:
    [[nodiscard]] ShareRead read_ascii_share(Conversion& c, MeshShare& share, std::string& why);
    // The state of a share whose facets' vertices are in m_coords.
    [[nodiscard]] ShareRead share_surface(Conversion& c, MeshShare& share);

    bool ascii_;
};
