// The conversion driver: geometry phase, sub-volume division, geometry
// output and the time-step loop of one data set.
#pragma once

// Converts one data set (for PLOT3D: one block). Returns 0 on success and
// 1 when the conversion failed (the reason is in the error file).
int filter_convert();

// Element types, materials and the component table of a structured grid.
int set_etc();
