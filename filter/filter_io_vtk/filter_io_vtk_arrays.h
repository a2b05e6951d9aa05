// The arrays of a data set that give values, and reading VTK arrays and
// points without a virtual call per value.
//
// VTK's readers give float and double arrays laid out tuple after tuple;
// their memory is read directly.  Any other array type goes through the
// generic accessor.  Both give the value VTK's GetComponent gives (a double),
// so the converted floats are the same bit for bit.
#pragma once

#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>

#include <cstdint>
#include <vector>

#include "core/conversion.h"
#include "core/filter_status.h"

// A point or cell array whose values become kinds: a numeric array with one
// tuple per point (or per cell).
struct VtkValueArray {
    vtkDataArray* array = nullptr;
    int ncomp = 0;
};

// The arrays of one data set that give values, point arrays first.
struct VtkArrayLayout {
    std::vector<VtkValueArray> point_arrays;
    std::vector<VtkValueArray> cell_arrays;
    int point_comps = 0;
    int cell_comps = 0;
    int kinds() const { return point_comps + cell_comps; }
    // The same number of arrays with the same component counts.
    bool same_shape(const VtkArrayLayout& other) const;
};

// The value arrays of a data set with npoints points and ncells cells.
[[nodiscard]] VtkArrayLayout vtk_value_arrays(vtkDataSet* dataset, int64_t npoints, int64_t ncells);

// Stores GetRange of every component of the arrays as the step's minima and
// maxima, from kind kind_offset on.
Status vtk_store_ranges(Conversion& c, int step, const std::vector<VtkValueArray>& arrays, int kind_offset);

class VtkComponents {
public:
    explicit VtkComponents(vtkDataArray* array) : array_(array), ncomp_(array ? array->GetNumberOfComponents() : 0) {
        if (auto* f = vtkFloatArray::SafeDownCast(array)) floats_ = f->GetPointer(0);
        else if (auto* d = vtkDoubleArray::SafeDownCast(array)) doubles_ = d->GetPointer(0);
    }
    // Component c of tuple t.
    [[nodiscard]] double operator()(vtkIdType t, int c) const {
        const vtkIdType at = t * ncomp_ + c;
        if (floats_) return floats_[at];
        if (doubles_) return doubles_[at];
        return array_->GetComponent(t, c);
    }

private:
    vtkDataArray* array_;
    vtkIdType ncomp_;
    const float* floats_ = nullptr;
    const double* doubles_ = nullptr;
};

// The points of a data set: from the point array of a point set, otherwise
// (an image, a rectilinear grid) through GetPoint.
class VtkPointCoordinates {
public:
    explicit VtkPointCoordinates(vtkDataSet* dataset) : dataset_(dataset) {
        auto* set = vtkPointSet::SafeDownCast(dataset);
        vtkPoints* points = set ? set->GetPoints() : nullptr;
        vtkDataArray* data = points ? points->GetData() : nullptr;
        if (data && data->GetNumberOfComponents() == 3) {
            if (auto* f = vtkFloatArray::SafeDownCast(data)) floats_ = f->GetPointer(0);
            else if (auto* d = vtkDoubleArray::SafeDownCast(data)) doubles_ = d->GetPointer(0);
        }
    }
    void operator()(vtkIdType id, double x[3]) const {
        if (floats_) {
            x[0] = floats_[3 * id], x[1] = floats_[3 * id + 1], x[2] = floats_[3 * id + 2];
        } else if (doubles_) {
            x[0] = doubles_[3 * id], x[1] = doubles_[3 * id + 1], x[2] = doubles_[3 * id + 2];
        } else {
            dataset_->GetPoint(id, x);
        }
    }

private:
    vtkDataSet* dataset_;
    const float* floats_ = nullptr;
    const double* doubles_ = nullptr;
};
