// STL input: ascii and binary triangle surfaces.
#pragma once

int stl_ascii_read_geom();
int stl_bin_read_geom();
// Three nodes of its own per facet, one triangle per facet.
int setup_stl_geom();
