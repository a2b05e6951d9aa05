/*
 * Sorts the mesh into one of three kinds at construction; with several element types, prepare()
 * must then succeed before any corner is read.
 */
#include "core/element_corners.h"

#include "core/element_types.h"
#include "io/filter_util.h"

ElementCorners::ElementCorners(const PassView& c) : s_(c.state) {
    structured_ = c.traits.structured;
    if (structured_) {
        d1_ = s_.m_grid.dim1;
        d12_ = s_.m_grid.dim1 * s_.m_grid.dim2;
        count_ = s_.m_grid.ndim == 2 ? 4 : 8;
    } else if (c.several_element_types()) {
        // count_ stays 0 here, since no single corner count holds.
        several_ = true;
    } else {
        count_ = s_.m_elemcoms;
    }
}

Status ElementCorners::prepare() {
    starts_.clear();
    if (!several_) return RC_OK;
    if (!allocate_array(starts_, s_.m_nelements + 1, "element starts", int64_t{0})) return RC_ERROR;
    int64_t at = 0;
    for (int64_t e = 0; e < s_.m_nelements; ++e) {
        starts_[static_cast<size_t>(e)] = at;
        at += element_node_count(s_.m_elemtypes[static_cast<size_t>(e)]);
    }
    // The extra entry gives the last element an end: node counts 4 and 8 yield 0, 4, 12.
    starts_[static_cast<size_t>(s_.m_nelements)] = at;
    return RC_OK;
}
