// STL input: ascii and binary triangle surfaces, and the reader of the
// family (StlReader).
#pragma once

#include <cstdint>
#include <memory>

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
Status stl_bin_read_geom(StlInput& in);
// Three nodes of its own per facet, one triangle per facet.
Status setup_stl_geom(StlInput& in);

class StlReader final : public SinglePassReader<StlInput> {
public:
    explicit StlReader(bool ascii) : ascii_(ascii) {}
    [[nodiscard]] GeometryResult read_geometry(Conversion& c) override;
    [[nodiscard]] ReaderTraits traits() const override { return {}; }
    Status read_step(Conversion& c, int step) override;

private:
    bool ascii_;
};
