// Reading VTK arrays and points without a virtual call per value.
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
