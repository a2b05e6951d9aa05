// How long VTK's own readers take for a set of unstructured-grid files,
// read one after the other with every point array: the part of a
// conversion of VTK input that the converter does not control.  A file
// whose first non-blank byte is '<' is VTK XML (vtkXMLUnstructuredGridReader,
// which reads appended, raw or compressed data alike), any other a legacy
// file (vtkUnstructuredGridReader).
//
//   zolk_bench_vtkread FILE...
//
// Prints "read <s> points <n> step <s>": the seconds of all files, the
// points read, and the median seconds of one file (one step).
#include <vtkAlgorithm.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

bool is_xml(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int c;
    while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
    }
    std::fclose(f);
    return c == '<';
}

vtkUnstructuredGrid* read(const char* path, vtkSmartPointer<vtkAlgorithm>& keep) {
    if (is_xml(path)) {
        auto reader = vtkSmartPointer<vtkXMLUnstructuredGridReader>::New();
        reader->SetFileName(path);
        reader->Update();
        keep = reader;
        return reader->GetOutput();
    }
    auto reader = vtkSmartPointer<vtkUnstructuredGridReader>::New();
    reader->SetFileName(path);
    reader->ReadAllScalarsOn();
    reader->ReadAllVectorsOn();
    reader->Update();
    keep = reader;
    return reader->GetOutput();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zolk_bench_vtkread FILE...\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    long long points = 0;
    std::vector<double> steps;
    for (int i = 1; i < argc; ++i) {
        const auto s0 = std::chrono::steady_clock::now();
        vtkSmartPointer<vtkAlgorithm> reader;
        vtkUnstructuredGrid* grid = read(argv[i], reader);
        if (!grid || grid->GetNumberOfPoints() == 0 || grid->GetPointData()->GetNumberOfArrays() == 0) {
            std::fprintf(stderr, "zolk_bench_vtkread: can not read %s\n", argv[i]);
            return 1;
        }
        points += grid->GetNumberOfPoints();
        steps.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count());
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::sort(steps.begin(), steps.end());
    const size_t n = steps.size();
    const double step = n % 2 ? steps[n / 2] : (steps[n / 2 - 1] + steps[n / 2]) / 2;
    std::printf("read %.6f points %lld step %.6f\n", s, points, step);
    return 0;
}
