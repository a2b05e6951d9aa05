// How long VTK's own legacy reader takes for a set of unstructured-grid
// files, read one after the other with every point array: the part of a
// conversion of legacy VTK input that the converter does not control.
//
//   zolk_bench_vtkread FILE...
//
// Prints "read <s>" in seconds.
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zolk_bench_vtkread FILE...\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    long long points = 0;
    for (int i = 1; i < argc; ++i) {
        vtkNew<vtkUnstructuredGridReader> reader;
        reader->SetFileName(argv[i]);
        reader->ReadAllScalarsOn();
        reader->ReadAllVectorsOn();
        reader->Update();
        vtkUnstructuredGrid* grid = reader->GetOutput();
        if (!grid || grid->GetNumberOfPoints() == 0) {
            std::fprintf(stderr, "zolk_bench_vtkread: can not read %s\n", argv[i]);
            return 1;
        }
        points += grid->GetNumberOfPoints();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("read %.6f points %lld\n", s, points);
    return 0;
}
