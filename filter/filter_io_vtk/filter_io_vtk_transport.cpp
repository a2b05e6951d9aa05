// Requests and results of the VTK reads as bytes (see
// filter_io_vtk_transport.h).
//
// A result's memfd: a header of 64 bytes (magic, the offset and size of the
// directory), the values of every array at offsets that are multiples of
// 64, then the directory: the result's fields and the data set's structure,
// each array described by its class, value type, components, tuples, name
// and the place of its values.  Numbers are little-endian, as the machine
// holds them.
#include "filter_io_vtk_transport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vtkBitArray.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataObjectTypes.h>
#include <vtkIdTypeArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkStringArray.h>
#include <vtkStructuredGrid.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Read as a number of the machine's byte order, so a file that was never finished, whose header
// still holds zeros, does not match it.
constexpr uint64_t kResultMagic = 0x31544c5345524b5aULL;  // "ZKRESLT1"
constexpr uint64_t kRequestMagic = 0x3154534551524b5aULL;  // "ZKRQST1"
// Only the first 24 bytes are written (three numbers of 8 bytes); the rest of the header stays
// zero. The values start behind it, and since 64 is also a multiple of the alignment, the first
// array lies exactly here.
constexpr uint64_t kHeaderBytes = 64;
// The reader uses the values in place through typed pointers. A mapping starts on a page boundary,
// so an offset that is a multiple of 64 is aligned for every numeric type.
constexpr uint64_t kAlignment = 64;

// ---- the bytes of numbers and strings ----

class Bytes {
public:
    // Appends the raw bytes of v without padding, so the width of T is part of the format. Callers
    // name T wherever the argument's own type might differ from what the reader expects.
    template <typename T>
    void put(T v) {
        out_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // A string is its length in 8 bytes and then its characters, with no terminator: "abc" takes
    // 11 bytes and an empty string 8. Characters of value zero survive the trip.
    void put_string(const std::string& s) {
        put<uint64_t>(s.size());
        out_ += s;
    }
    void put_strings(const std::vector<std::string>& v) {
        put<uint64_t>(v.size());
        for (const std::string& s : v) put_string(s);
    }
    void put_doubles(const std::vector<double>& v) {
        put<uint64_t>(v.size());
        for (double d : v) put(d);
    }
    std::string& text() { return out_; }

private:
    std::string out_;
};

// Reads what Bytes wrote, every read checked against the end.
class Cursor {
public:
    // Holds two pointers into memory that it does not own; the bytes have to outlive the cursor.
    Cursor(const char* data, size_t size) : p_(data), end_(data + size) {}
    template <typename T>
    bool get(T& v) {
        // Compares sizes rather than pointers, so no pointer past the end is ever formed. On false
        // nothing is consumed and v keeps its value.
        if (static_cast<size_t>(end_ - p_) < sizeof v) return false;
        // Fields follow each other without padding and so may lie at any address; copying the
        // bytes avoids a misaligned load.
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return true;
    }
    bool get_string(std::string& s) {
        uint64_t n = 0;
        // The length comes from the input: it is held against the bytes left before it is used to
        // copy or to move the position.
        if (!get(n) || n > static_cast<uint64_t>(end_ - p_)) return false;
        s.assign(p_, static_cast<size_t>(n));
        p_ += n;
        return true;
    }
    bool get_strings(std::vector<std::string>& v) {
        uint64_t n = 0;
        // Each string takes at least the 8 bytes of its length, so 80 bytes left can hold 10
        // strings at most. Checking the count first keeps a corrupt one from asking for a huge
        // allocation in resize.
        if (!get(n) || n > static_cast<uint64_t>(end_ - p_) / sizeof(uint64_t)) return false;
        v.resize(static_cast<size_t>(n));
        for (std::string& s : v)
            if (!get_string(s)) return false;
        return true;
    }
    bool get_doubles(std::vector<double>& v) {
        uint64_t n = 0;
        // Divides the bytes left instead of multiplying n by 8, since that product could wrap
        // around and pass the test.
        if (!get(n) || n > static_cast<uint64_t>(end_ - p_) / sizeof(double)) return false;
        v.resize(static_cast<size_t>(n));
        for (double& d : v)
            if (!get(d)) return false;
        return true;
    }
    // Reads a count of items, each at least `least` bytes long: false when
    // the bytes left can not hold them.
    bool get_count(uint64_t& n, size_t least) { return get(n) && n <= static_cast<uint64_t>(end_ - p_) / least; }

private:
    const char* p_;
    const char* end_;
};

// Writes at an explicit offset and leaves the descriptor's file position alone. A call may move
// fewer bytes than asked, so the loop goes on from where it stopped; an interrupted call is
// repeated, and a call that moves nothing counts as a failure. A size of zero succeeds without a
// call.
bool write_all(int fd, const void* data, size_t size, uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // The kernel moves at most about 2 GiB per call.
        const size_t chunk = std::min<size_t>(size, size_t{1} << 30);
        const ssize_t w = pwrite(fd, p, chunk, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        offset += static_cast<uint64_t>(w);
        size -= static_cast<size_t>(w);
    }
    return true;
}

// Takes the size from fstat and reads from offset 0 whatever the file position is, so the side
// that wrote the file need not rewind it. A file that ends before the size it reported is a
// failure, and `out` is then only partly filled.
bool read_all(int fd, std::string& out) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t r = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// A format is a pointer and means nothing in another process, so its number travels instead. -1
// stands for no format; the decoding side turns every negative number back into null.
int format_number(const VtkFileFormat* format) { return format ? vtk_format_number(format) : -1; }

// ---- arrays ----

// How an array travels.
enum ArrayClass : uint8_t {
    // These numbers are written into the directory, so the writing and the reading side have to
    // agree on them.
    kNoArray = 0,
    kValues = 1,   // a numeric array with its values
    kBits = 2,     // a bit array, its bits
    kOpaque = 3,   // any other array (strings, variants): its name and components only, no values
};

// The mappings that arrays use in place, each with the count of arrays
// (and rebuilds under way) that use it; the last one gone unmaps it.
struct Mapping {
    const char* base;
    size_t size;
    int64_t users;
};
// Guards g_mappings and the user counts in it. release_mapped takes the Unmapper's lock while it
// holds this one; the Unmapper's thread never takes this one, so the two can not wait for each
// other.
std::mutex g_mappings_lock;
std::vector<Mapping> g_mappings;

// Finds the mapping by its exact start, unlike release_mapped, which is given a pointer somewhere
// inside it. An unknown base changes nothing.
void add_mapping_user(const char* base, int64_t n) {
    std::lock_guard<std::mutex> hold(g_mappings_lock);
    for (Mapping& m : g_mappings)
        if (m.base == base) m.users += n;
}

// Mappings that no array uses any more are unmapped on a thread of their
// own: giving back a step's pages (the page tables, the memory file's
// pages) takes milliseconds that the conversion's thread need not wait for.
class Unmapper {
public:
    // Hands the mapping over for unmapping. The caller must have dropped its last use, because the
    // pages may be gone as soon as the lock is released.
    void unmap(const char* base, size_t size) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!started_) {
                // The thread is started by the first mapping that goes. If the system refuses one,
                // started_ stays false, the mapping is unmapped by the caller below, and the next
                // call tries again.
                try {
                    std::thread([this] { run(); }).detach();
                    started_ = true;
                } catch (const std::system_error&) {
                }
            }
            if (started_) {
                // The thread may already run but waits for lock_ until this function lets go of
                // it, so it finds the entry in place. The user count of 0 is not looked at here.
                going_.push_back({base, size, 0});
                changed_.notify_one();
                return;
            }
        }
        munmap(const_cast<char*>(base), size);  // no thread: here
    }

private:
    // Lives as long as the process (the thread is never joined).
    [[noreturn]] void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            // The condition is tested before the first wait as well, so an entry queued before the
            // thread got here is not missed, and a wakeup without cause does no harm.
            changed_.wait(hold, [this] { return !going_.empty(); });
            std::vector<Mapping> now;
            // Takes the whole queue in one swap and unmaps it with the lock released; otherwise a
            // thread calling unmap() would wait for the very work that was moved away from it.
            now.swap(going_);
            hold.unlock();
            for (const Mapping& m : now) munmap(const_cast<char*>(m.base), m.size);
            hold.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Mapping> going_;
    bool started_ = false;
};

Unmapper& unmapper() {
    static Unmapper* one = new Unmapper;  // never destroyed: its thread outlives main
    return *one;
}

// Called by VTK when an array that uses a mapping lets its values go (and
// by a rebuild that is done): the mapping holding `p` loses a user.
void release_mapped(void* p) {
    const char* at = static_cast<const char*>(p);
    std::lock_guard<std::mutex> hold(g_mappings_lock);
    for (size_t i = 0; i < g_mappings.size(); ++i) {
        Mapping& m = g_mappings[i];
        if (at < m.base || at >= m.base + m.size) continue;
        if (--m.users == 0) {
            unmapper().unmap(m.base, m.size);
            g_mappings.erase(g_mappings.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return;
    }
}

// Writes the data sets' arrays' values into the memfd and their
// descriptions into the directory.
class ResultWriter {
public:
    explicit ResultWriter(int fd) : fd_(fd) {}
    Bytes& dir() { return dir_; }
    bool ok() const { return ok_; }
    uint64_t end() const { return end_; }

    // Describes one array in the directory and appends its values to the file. The order of the
    // fields is the one ResultReader::array reads: class, value type, components, tuples, name
    // flag, name, then offset and size of the values. A null array is the class byte alone, an
    // opaque one ends after the name.
    void array(vtkAbstractArray* a) {
        if (!a) {
            dir_.put<uint8_t>(kNoArray);
            return;
        }
        auto* data = vtkDataArray::SafeDownCast(a);
        // A vtkBitArray is a vtkDataArray too, so it has to be picked out before the rest is taken
        // as plain values: its tuples are packed into bits, not elements of a fixed size.
        const uint8_t cls = !data ? kOpaque : vtkBitArray::SafeDownCast(a) ? kBits : kValues;
        dir_.put<uint8_t>(cls);
        dir_.put<int32_t>(a->GetDataType());
        dir_.put<int32_t>(a->GetNumberOfComponents());
        // No values of an opaque array travel, so its tuple count is written as 0 to match the
        // empty array the reader makes.
        dir_.put<int64_t>(cls == kOpaque ? 0 : a->GetNumberOfTuples());
        // The flag keeps an array without a name apart from one whose name is empty; both write an
        // empty string.
        dir_.put<uint8_t>(a->GetName() ? 1 : 0);
        dir_.put_string(a->GetName() ? a->GetName() : "");
        if (cls == kOpaque) return;
        const uint64_t values = static_cast<uint64_t>(a->GetNumberOfTuples()) * a->GetNumberOfComponents();
        // Bits are rounded up to whole bytes: 10 bits take (10 + 7) / 8 = 2 bytes. For other
        // arrays, 100 tuples of 3 floats are 300 values and 1200 bytes. The reader computes the
        // same size again and compares.
        uint64_t bytes = cls == kBits ? (values + 7) / 8 : values * static_cast<uint64_t>(a->GetDataTypeSize());
        // Arrays that do not lie tuple after tuple in one block are laid out
        // so first.
        vtkSmartPointer<vtkDataArray> plain = data;
        if (cls == kValues && !data->HasStandardMemoryLayout()) {
            // CreateDataArray returns a reference that the caller owns; TakeReference adopts it
            // without adding another. `plain` keeps the copy alive until its values are written
            // below.
            plain.TakeReference(vtkDataArray::CreateDataArray(data->GetDataType()));
            plain->DeepCopy(data);
        }
        const void* from = bytes > 0 ? plain->GetVoidPointer(0) : nullptr;
        // Rounds up to the next multiple of 64. With 1200 bytes written from 64 on, end_ is 1264,
        // and (1264 + 63) / 64 * 64 puts the next array at 1280.
        const uint64_t at = (end_ + kAlignment - 1) / kAlignment * kAlignment;
        // A failed write is only remembered. The directory is still completed, and
        // vtk_write_result asks ok() once before it hands out the file.
        if (bytes > 0 && !write_all(fd_, from, static_cast<size_t>(bytes), at)) ok_ = false;
        if (bytes > 0) end_ = at + bytes;
        dir_.put<uint64_t>(bytes > 0 ? at : 0);
        dir_.put<uint64_t>(bytes);
    }

    // Writes the array count, the arrays in index order, and for each kind of attribute (scalars,
    // vectors and so on) the index of its active array or -1. Null attributes write no arrays and
    // -1 throughout, so the reader needs no special case.
    void attributes(vtkDataSetAttributes* d) {
        const int n = d ? d->GetNumberOfArrays() : 0;
        dir_.put<int32_t>(n);
        for (int i = 0; i < n; ++i) array(d->GetAbstractArray(i));
        int indices[vtkDataSetAttributes::NUM_ATTRIBUTES];
        std::fill(std::begin(indices), std::end(indices), -1);
        if (d) d->GetAttributeIndices(indices);
        for (int index : indices) dir_.put<int32_t>(index);
    }

    void cells(vtkCellArray* cells) {
        dir_.put<uint8_t>(cells ? 1 : 0);
        if (!cells) return;
        // The width comes before the arrays because the reader has to create arrays of the
        // matching class before it can fill them.
        dir_.put<uint8_t>(cells->IsStorage64Bit() ? 1 : 0);
        array(cells->GetOffsetsArray());
        array(cells->GetConnectivityArray());
    }

    void points(vtkPoints* points) { array(points ? points->GetData() : nullptr); }

    void extent(const int e[6]) {
        for (int i = 0; i < 6; ++i) dir_.put<int32_t>(e[i]);
    }

private:
    int fd_;
    Bytes dir_;
    uint64_t end_ = kHeaderBytes;
    bool ok_ = true;
};

// Writes the object type, the point and cell attributes, and then the structure that belongs to
// the class. The branches and the order of fields in each must stay the same as in read_dataset,
// since the directory has no tags to find a field by. A data set of a class without a branch
// writes no structure, and read_dataset refuses it.
void write_dataset(ResultWriter& w, vtkDataSet* dataset) {
    Bytes& dir = w.dir();
    dir.put<int32_t>(dataset->GetDataObjectType());
    w.attributes(dataset->GetPointData());
    w.attributes(dataset->GetCellData());
    if (auto* image = vtkImageData::SafeDownCast(dataset)) {
        // The extent and not the dimensions, so a piece that does not start at index 0 keeps its
        // place.
        w.extent(image->GetExtent());
        for (double v : {image->GetOrigin()[0], image->GetOrigin()[1], image->GetOrigin()[2]}) dir.put<double>(v);
        for (double v : {image->GetSpacing()[0], image->GetSpacing()[1], image->GetSpacing()[2]}) dir.put<double>(v);
        const double* m = image->GetDirectionMatrix()->GetData();
        for (int i = 0; i < 9; ++i) dir.put<double>(m[i]);
    } else if (auto* rgrid = vtkRectilinearGrid::SafeDownCast(dataset)) {
        w.extent(rgrid->GetExtent());
        w.array(rgrid->GetXCoordinates());
        w.array(rgrid->GetYCoordinates());
        w.array(rgrid->GetZCoordinates());
    } else if (auto* sgrid = vtkStructuredGrid::SafeDownCast(dataset)) {
        w.extent(sgrid->GetExtent());
        w.points(sgrid->GetPoints());
    } else if (auto* poly = vtkPolyData::SafeDownCast(dataset)) {
        w.points(poly->GetPoints());
        w.cells(poly->GetVerts());
        w.cells(poly->GetLines());
        w.cells(poly->GetPolys());
        w.cells(poly->GetStrips());
    } else if (auto* ugrid = vtkUnstructuredGrid::SafeDownCast(dataset)) {
        w.points(ugrid->GetPoints());
        w.array(ugrid->GetCellTypesArray());
        w.cells(ugrid->GetCells());
        // Only grids with polyhedra need face data; for others these may be null and then travel
        // as a single class byte each.
        w.array(ugrid->GetFaceLocations());
        w.array(ugrid->GetFaces());
    }
}

// Rebuilds arrays in a mapping.
class ResultReader {
public:
    // `base` and `size` describe the whole mapped file, against which the places of values are
    // checked; `dir` covers only the directory inside it.
    ResultReader(const char* base, size_t size, Cursor dir) : base_(base), size_(size), dir_(dir) {}
    Cursor& dir() { return dir_; }
    bool ok() const { return ok_; }
    int64_t users() const { return users_; }
    // Marks the whole read as failed and returns false, so that a caller can fail and return in
    // one statement. Once cleared, ok_ is never set again.
    bool fail() { return ok_ = false; }

    // The next array; null for none (and on a failure, with ok() false).
    // `into`, when given, is the array to fill, of the array's value type
    // (the cell arrays' offsets and connectivity are of VTK's fixed-width
    // classes).
    vtkSmartPointer<vtkAbstractArray> array(vtkSmartPointer<vtkDataArray> into = nullptr) {
        uint8_t cls = 0;
        if (!dir_.get(cls)) return fail(), nullptr;
        if (cls == kNoArray) return nullptr;
        int32_t type = 0, ncomp = 0;
        int64_t ntuples = 0;
        uint8_t named = 0;
        std::string name;
        // At least one component is required here because the overflow test further down divides
        // by ncomp.
        if (!dir_.get(type) || !dir_.get(ncomp) || !dir_.get(ntuples) || !dir_.get(named) || !dir_.get_string(name) ||
            ncomp < 1 || ntuples < 0)
            return fail(), nullptr;
        vtkSmartPointer<vtkAbstractArray> out;
        if (cls == kOpaque) {
            out = vtkSmartPointer<vtkStringArray>::New();
            out->SetNumberOfComponents(ncomp);
        } else {
            uint64_t at = 0, bytes = 0;
            if (!dir_.get(at) || !dir_.get(bytes)) return fail(), nullptr;
            vtkSmartPointer<vtkDataArray> data = into;
            if (data && data->GetDataType() != type) return fail(), nullptr;
            if (!data) data.TakeReference(vtkDataArray::CreateDataArray(type));
            // Ties the class to the value type: bits must meet a bit array and plain values must
            // not, as the two differ in how their size is computed and how they are filled.
            if (!data || (cls == kBits) != (vtkBitArray::SafeDownCast(data) != nullptr)) return fail(), nullptr;
            data->SetNumberOfComponents(ncomp);
            const uint64_t values = static_cast<uint64_t>(ntuples) * static_cast<uint64_t>(ncomp);
            const uint64_t expected =
                cls == kBits ? (values + 7) / 8 : values * static_cast<uint64_t>(data->GetDataTypeSize());
            // The division finds a product that wrapped: 2^62 tuples of 4 components give 0 in 64
            // bits, and 0 / 4 is not 2^62. `at` is compared with size_ before the subtraction,
            // which could otherwise wrap as well.
            if (values / static_cast<uint64_t>(ncomp) != static_cast<uint64_t>(ntuples) || bytes != expected ||
                (bytes > 0 && (at % kAlignment != 0 || at > size_ || bytes > size_ - at)))
                return fail(), nullptr;
            // An empty array has no place in the file, so it does not become a user of the
            // mapping.
            if (bytes == 0) {
                data->SetNumberOfTuples(0);
            } else if (cls == kBits) {
                data->SetNumberOfTuples(ntuples);
                // Copied into memory of the array's own, so a bit array does not keep the mapping
                // alive.
                std::memcpy(data->GetVoidPointer(0), base_ + at, static_cast<size_t>(bytes));
            } else {
                // The values where they lie; the array gives its share of
                // the mapping back when VTK lets it go.
                data->SetVoidArray(const_cast<char*>(base_ + at), static_cast<vtkIdType>(values), 0,
                                   vtkAbstractArray::VTK_DATA_ARRAY_USER_DEFINED);
                data->SetArrayFreeFunction(&release_mapped);
                ++users_;
                // Counted as soon as the array has its free function, because from then on letting
                // the array go calls release_mapped, even when the rebuild fails later.
                add_mapping_user(base_, 1);
            }
            out = data;
        }
        if (named) out->SetName(name.c_str());
        return out;
    }

    // For places that need numbers: an opaque array is a failure here, while an absent one stays
    // null with ok() unchanged.
    vtkSmartPointer<vtkDataArray> data_array(vtkSmartPointer<vtkDataArray> into = nullptr) {
        vtkSmartPointer<vtkAbstractArray> a = array(into);
        auto* d = vtkDataArray::SafeDownCast(a);
        if (a && !d) fail();
        return d;
    }

    void attributes(vtkDataSetAttributes* d) {
        int32_t n = 0;
        if (!dir_.get(n) || n < 0) return (void)fail();
        for (int32_t i = 0; i < n && ok_; ++i) {
            vtkSmartPointer<vtkAbstractArray> a = array();
            // Arrays are added in the order they were written, since the active attributes below
            // refer to them by index. An opaque array is added too, though empty, and so keeps its
            // place.
            if (a) d->AddArray(a);
        }
        for (int type = 0; type < vtkDataSetAttributes::NUM_ATTRIBUTES; ++type) {
            int32_t index = -1;
            if (!dir_.get(index)) return (void)fail();
            // An index outside the arrays, -1 included, leaves that attribute without an active
            // array.
            if (index >= 0 && index < d->GetNumberOfArrays()) d->SetActiveAttribute(index, type);
        }
    }

    vtkSmartPointer<vtkCellArray> cells() {
        uint8_t present = 0, wide = 0;
        if (!dir_.get(present)) return fail(), nullptr;
        if (!present) return nullptr;
        if (!dir_.get(wide)) return fail(), nullptr;
        auto fixed_width = [wide]() -> vtkSmartPointer<vtkDataArray> {
            // SetData below takes VTK's fixed-width classes. An array created from the type number
            // alone would be of the plain class for that type, and the casts to the fixed-width
            // class would give null.
            if (wide) return vtkSmartPointer<vtkTypeInt64Array>::New();
            return vtkSmartPointer<vtkTypeInt32Array>::New();
        };
        vtkSmartPointer<vtkDataArray> offsets = data_array(fixed_width());
        vtkSmartPointer<vtkDataArray> connectivity = data_array(fixed_width());
        // The cells were announced as present, so a missing offsets or connectivity array is a
        // failure and not an empty cell array.
        if (!ok_ || !offsets || !connectivity) return fail(), nullptr;
        auto out = vtkSmartPointer<vtkCellArray>::New();
        if (wide) {
            auto* o = vtkTypeInt64Array::SafeDownCast(offsets);
            auto* c = vtkTypeInt64Array::SafeDownCast(connectivity);
            if (!o || !c) return fail(), nullptr;
            out->SetData(o, c);
        } else {
            auto* o = vtkTypeInt32Array::SafeDownCast(offsets);
            auto* c = vtkTypeInt32Array::SafeDownCast(connectivity);
            if (!o || !c) return fail(), nullptr;
            out->SetData(o, c);
        }
        return out;
    }

    vtkSmartPointer<vtkPoints> points() {
        vtkSmartPointer<vtkDataArray> data = data_array();
        if (!data) return nullptr;
        // vtkPoints holds x, y and z for each point; other component counts can not be
        // coordinates.
        if (data->GetNumberOfComponents() != 3) return fail(), nullptr;
        auto out = vtkSmartPointer<vtkPoints>::New();
        out->SetData(data);
        return out;
    }

    bool extent(int e[6]) {
        for (int i = 0; i < 6; ++i)
            if (!dir_.get(e[i])) return fail();
        return true;
    }

private:
    const char* base_;
    size_t size_;
    Cursor dir_;
    bool ok_ = true;
    int64_t users_ = 0;
};

// Creates an empty object of the written type and fills it in the order write_dataset used. Every
// failure gives null with r.ok() false; arrays already built are then let go and give back their
// share of the mapping.
vtkSmartPointer<vtkDataSet> read_dataset(ResultReader& r) {
    int32_t type = 0;
    if (!r.dir().get(type)) return r.fail(), nullptr;
    vtkSmartPointer<vtkDataObject> object;
    // An unknown type number or one of an object that is no data set ends in the null check below.
    // `object` owns the new reference and `dataset` adds its own, so the object survives the
    // return.
    object.TakeReference(vtkDataObjectTypes::NewDataObject(type));
    vtkSmartPointer<vtkDataSet> dataset = vtkDataSet::SafeDownCast(object);
    if (!dataset) return r.fail(), nullptr;
    r.attributes(dataset->GetPointData());
    r.attributes(dataset->GetCellData());
    if (!r.ok()) return nullptr;
    int e[6];
    if (auto* image = vtkImageData::SafeDownCast(dataset)) {
        double origin[3], spacing[3], direction[9];
        if (!r.extent(e)) return nullptr;
        for (double* values : {origin, spacing})
            for (int i = 0; i < 3; ++i)
                if (!r.dir().get(values[i])) r.fail();
        for (double& v : direction)
            if (!r.dir().get(v)) r.fail();
        image->SetExtent(e);
        image->SetOrigin(origin);
        image->SetSpacing(spacing);
        image->SetDirectionMatrix(direction);
    } else if (auto* rgrid = vtkRectilinearGrid::SafeDownCast(dataset)) {
        if (!r.extent(e)) return nullptr;
        rgrid->SetExtent(e);
        // Declarators are evaluated from left to right, so x, y and z are read in the order they
        // were written. As arguments of one call their order would not be fixed.
        vtkSmartPointer<vtkDataArray> x = r.data_array(), y = r.data_array(), z = r.data_array();
        rgrid->SetXCoordinates(x);
        rgrid->SetYCoordinates(y);
        rgrid->SetZCoordinates(z);
    } else if (auto* sgrid = vtkStructuredGrid::SafeDownCast(dataset)) {
        if (!r.extent(e)) return nullptr;
        sgrid->SetExtent(e);
        sgrid->SetPoints(r.points());
    } else if (auto* poly = vtkPolyData::SafeDownCast(dataset)) {
        poly->SetPoints(r.points());
        vtkSmartPointer<vtkCellArray> verts = r.cells(), lines = r.cells(), polys = r.cells(), strips = r.cells();
        // An absent cell array leaves what the new vtkPolyData has by itself.
        if (verts) poly->SetVerts(verts);
        if (lines) poly->SetLines(lines);
        if (polys) poly->SetPolys(polys);
        if (strips) poly->SetStrips(strips);
    } else if (auto* ugrid = vtkUnstructuredGrid::SafeDownCast(dataset)) {
        ugrid->SetPoints(r.points());
        vtkSmartPointer<vtkDataArray> types = r.data_array();
        vtkSmartPointer<vtkCellArray> cells = r.cells();
        vtkSmartPointer<vtkDataArray> locations = r.data_array();
        vtkSmartPointer<vtkDataArray> faces = r.data_array();
        auto* types_u8 = vtkUnsignedCharArray::SafeDownCast(types);
        // Cell types are unsigned chars and need cells to go with them; face data has to be of
        // VTK's id type. The casts give null for any other class, so each is tested against an
        // array that is present.
        if ((types && !types_u8) || (types_u8 && !cells) || (locations && !vtkIdTypeArray::SafeDownCast(locations)) ||
            (faces && !vtkIdTypeArray::SafeDownCast(faces)))
            return r.fail(), nullptr;
        if (types_u8 && cells)
            ugrid->SetCells(types_u8, cells, vtkIdTypeArray::SafeDownCast(locations),
                            vtkIdTypeArray::SafeDownCast(faces));
    } else {
        return r.fail(), nullptr;
    }
    // Some reads above only mark the failure and go on; this last test keeps a partly filled data
    // set from getting out.
    return r.ok() ? dataset : nullptr;
}

// ---- the description of an input (--info) ----

void put_description(Bytes& b, const tools::InputDescription& d) {
    b.put_string(d.parameter_file);
    b.put_string(d.format);
    b.put_string(d.reader);
    b.put_strings(d.files);
    b.put<uint64_t>(d.blocks.size());
    for (const tools::InputBlock& block : d.blocks) {
        b.put_string(block.name);
        b.put_string(block.kind);
        b.put<int64_t>(block.points);
        b.put<int64_t>(block.cells);
        b.put<uint64_t>(block.cell_types.size());
        for (const tools::InputCellCount& t : block.cell_types) {
            b.put_string(t.type);
            b.put<int64_t>(t.count);
            b.put<uint8_t>(t.converted ? 1 : 0);
        }
    }
    b.put<int64_t>(d.points);
    b.put<int64_t>(d.cells);
    b.put<uint64_t>(d.arrays.size());
    for (const tools::InputArray& a : d.arrays) {
        b.put_string(a.name);
        b.put<uint8_t>(a.cell ? 1 : 0);
        b.put<int32_t>(a.components);
        b.put_doubles(a.min);
        b.put_doubles(a.max);
    }
    b.put<int64_t>(d.first_step);
    b.put<int64_t>(d.last_step);
    b.put<int64_t>(d.time_steps);
    b.put_doubles(d.times);
    b.put<uint8_t>(d.has_box ? 1 : 0);
    for (double v : d.box) b.put(v);
    b.put_strings(d.notes);
}

bool get_description(Cursor& c, tools::InputDescription& d) {
    uint64_t nblocks = 0, narrays = 0;
    // A block takes at least 40 bytes: two empty strings (16), points and cells (16) and the count
    // of its cell types (8). The bound has to stay at or below the smallest real item, or valid
    // input would be refused.
    if (!c.get_string(d.parameter_file) || !c.get_string(d.format) || !c.get_string(d.reader) ||
        !c.get_strings(d.files) || !c.get_count(nblocks, 40))
        return false;
    d.blocks.resize(static_cast<size_t>(nblocks));
    for (tools::InputBlock& block : d.blocks) {
        uint64_t ntypes = 0;
        // 17 is the least for a cell type: an empty name (8), the count (8) and the flag (1).
        if (!c.get_string(block.name) || !c.get_string(block.kind) || !c.get(block.points) || !c.get(block.cells) ||
            !c.get_count(ntypes, 17))
            return false;
        block.cell_types.resize(static_cast<size_t>(ntypes));
        for (tools::InputCellCount& t : block.cell_types) {
            uint8_t converted = 0;
            if (!c.get_string(t.type) || !c.get(t.count) || !c.get(converted)) return false;
            t.converted = converted != 0;
        }
    }
    // 29 is the least for an array: an empty name (8), the cell flag (1), the components (4) and
    // two empty lists of doubles (16).
    if (!c.get(d.points) || !c.get(d.cells) || !c.get_count(narrays, 29)) return false;
    d.arrays.resize(static_cast<size_t>(narrays));
    for (tools::InputArray& a : d.arrays) {
        // Read as a byte and then compared with 0, because a bool given any other bit pattern than
        // 0 or 1 has no defined value.
        uint8_t cell = 0;
        if (!c.get_string(a.name) || !c.get(cell) || !c.get(a.components) || !c.get_doubles(a.min) ||
            !c.get_doubles(a.max))
            return false;
        a.cell = cell != 0;
    }
    uint8_t has_box = 0;
    if (!c.get(d.first_step) || !c.get(d.last_step) || !c.get(d.time_steps) || !c.get_doubles(d.times) ||
        !c.get(has_box))
        return false;
    d.has_box = has_box != 0;
    for (double& v : d.box)
        if (!c.get(v)) return false;
    return c.get_strings(d.notes);
}

}  // namespace

// Doubles the buffer while the path does not fit. Any other error, such as a directory that has
// been removed, gives ".", and a chdir to that stays where the process is.
std::string vtk_working_directory() {
    std::vector<char> buffer(PATH_MAX);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The order and widths here are the ones vtk_decode_request expects. That function reads as many
// bytes as the type of each request field has, so changing the type of a field in VtkReadRequest
// means changing the put here too.
std::string vtk_encode_request(const VtkReadRequest& request) {
    Bytes b;
    b.put<uint64_t>(kRequestMagic);
    b.put<int32_t>(request.what);
    b.put_string(vtk_working_directory());
    b.put_string(request.naming.dir);
    b.put_string(request.naming.vtk_file);
    b.put_string(request.naming.in_prefix);
    b.put_string(request.naming.in_suffix);
    b.put<int64_t>(request.start_step);
    b.put<int64_t>(request.end_step);
    b.put_strings(request.arrays);
    b.put<int32_t>(request.step_number);
    b.put_strings(request.step.files);
    b.put_string(request.step.name);
    b.put<int32_t>(format_number(request.step.listed_by));
    b.put<int32_t>(request.step.time_index);
    b.put_strings(request.step.arrays);
    b.put<int32_t>(request.kind);
    b.put<int32_t>(request.piece);
    b.put<int32_t>(request.pieces);
    b.put<uint8_t>(request.values_only);
    // text() returns a reference to the member; without the move the whole request would be
    // copied.
    return std::move(b.text());
}

// Fills the request and also changes the working directory of the whole process. On false the
// request may be partly filled. Bytes behind the last field are not looked at.
bool vtk_decode_request(const std::string& bytes, VtkReadRequest& request) {
    Cursor c(bytes.data(), bytes.size());
    uint64_t magic = 0;
    std::string cwd;
    int32_t listed_by = -1;
    if (!c.get(magic) || magic != kRequestMagic || !c.get(request.what) || !c.get_string(cwd) ||
        !c.get_string(request.naming.dir) || !c.get_string(request.naming.vtk_file) ||
        !c.get_string(request.naming.in_prefix) || !c.get_string(request.naming.in_suffix) ||
        !c.get(request.start_step) || !c.get(request.end_step) || !c.get_strings(request.arrays) ||
        !c.get(request.step_number) || !c.get_strings(request.step.files) || !c.get_string(request.step.name) ||
        !c.get(listed_by) || !c.get(request.step.time_index) || !c.get_strings(request.step.arrays) ||
        !c.get(request.kind) || !c.get(request.piece) || !c.get(request.pieces) || !c.get(request.values_only))
        return false;
    // Done after every field has been read, so listed_by is the number that was sent; the number
    // is looked up in this process's own formats.
    request.step.listed_by = listed_by < 0 ? nullptr : vtk_format_numbered(listed_by);
    // The worker works where the converter does: file names are relative
    // to it.
    return chdir(cwd.c_str()) == 0;
}

bool vtk_read_request(int fd, VtkReadRequest& request) {
    std::string bytes;
    return read_all(fd, bytes) && vtk_decode_request(bytes, request);
}

// Returns a descriptor that the caller has to close, or -1 with errno kept from the failure. Array
// values go straight into the file while the directory grows in memory, because its place and size
// are known only after the last array.
int vtk_write_result(const VtkReadResult& result) {
    const int fd = memfd_create("zolk-vtk-result", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    ResultWriter w(fd);
    Bytes& dir = w.dir();
    dir.put<uint8_t>(result.ok ? 1 : 0);
    dir.put<int32_t>(result.thrown);
    dir.put_string(result.thrown_text);
    dir.put<int32_t>(result.kind);
    dir.put<int32_t>(format_number(result.listing));
    dir.put_string(result.steps.path);
    dir.put<uint64_t>(result.steps.steps.size());
    for (const auto& files : result.steps.steps) dir.put_strings(files);
    dir.put<uint8_t>(result.steps.in_file ? 1 : 0);
    dir.put_doubles(result.steps.times);
    put_description(dir, result.description);
    dir.put_string(result.name);
    dir.put<uint8_t>(result.in_pieces ? 1 : 0);
    dir.put<int64_t>(result.points);
    dir.put<int64_t>(result.cells);
    dir.put<uint8_t>(result.dataset ? 1 : 0);
    if (result.dataset) write_dataset(w, result.dataset);
    // The directory follows the last value without alignment; Cursor copies each field out and
    // does not need it.
    const uint64_t dir_at = w.end();
    uint64_t header[3] = {kResultMagic, dir_at, dir.text().size()};
    // The header is written after everything it points to, so a writer that dies earlier leaves a
    // file without the magic number. The seals then fix contents and size: the reader uses the
    // values where they lie, and a file cut short under its mapping would make it fault. Sealing
    // works only because the file was created with MFD_ALLOW_SEALING.
    if (!w.ok() || !write_all(fd, dir.text().data(), dir.text().size(), dir_at) ||
        !write_all(fd, header, sizeof header, 0) ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        // close may set errno itself, so the value is put aside for the caller.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Maps the file and rebuilds the result in it. RC_OK says only that the result could be read;
// whether the VTK read behind it went well is in result.ok. On RC_ERROR `why` has the reason and
// other fields of the result may be partly filled. The descriptor is left open for the caller; the
// mapping does not depend on it.
Status vtk_read_result(int fd, VtkReadResult& result, std::string& why) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderBytes)) {
        why = "it holds no result";
        return RC_ERROR;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        why = std::string("can not map it: ") + std::strerror(errno);
        return RC_ERROR;
    }
    const char* base = static_cast<const char*>(map);
    {
        std::lock_guard<std::mutex> hold(g_mappings_lock);
        // Without this use, an array let go in the middle of a failed rebuild could bring the
        // count to 0 and unmap the directory while it is still being read.
        g_mappings.push_back({base, size, 1});  // the rebuild's own use
    }
    uint64_t header[3];
    std::memcpy(header, base, sizeof header);
    Status rc = RC_ERROR;
    // Written as a subtraction so that corrupt numbers can not wrap: with a size of 1000 and a
    // directory at 900, at most 100 bytes of directory are accepted.
    if (header[0] == kResultMagic && header[1] <= size && header[2] <= size - header[1]) {
        ResultReader r(base, size, Cursor(base + header[1], static_cast<size_t>(header[2])));
        Cursor& dir = r.dir();
        uint8_t ok = 0, has_dataset = 0, in_file = 0, in_pieces = 0;
        int32_t listing = -1;
        uint64_t nsteps = 0;
        // The chain stops at the first field that fails. A step count above the file's size can
        // not be true, and is refused before the resize below.
        bool read = dir.get(ok) && dir.get(result.thrown) && dir.get_string(result.thrown_text) &&
                    dir.get(result.kind) && dir.get(listing) && dir.get_string(result.steps.path) && dir.get(nsteps) &&
                    nsteps <= size;
        if (read) {
            result.steps.steps.resize(static_cast<size_t>(nsteps));
            // Once a list fails, the && skips the reads of all that follow.
            for (auto& files : result.steps.steps) read = read && dir.get_strings(files);
            read = read && dir.get(in_file) && dir.get_doubles(result.steps.times) &&
                   get_description(dir, result.description) && dir.get_string(result.name) && dir.get(in_pieces) &&
                   dir.get(result.points) && dir.get(result.cells) && dir.get(has_dataset);
            result.steps.in_file = in_file != 0;
            result.in_pieces = in_pieces != 0;
        }
        // A result may have no data set; result.dataset is then not set here.
        if (read && has_dataset) {
            result.dataset = read_dataset(r);
            read = r.ok() && result.dataset;
        }
        if (read) {
            result.ok = ok != 0;
            result.listing = listing < 0 ? nullptr : vtk_format_numbered(listing);
            // The size of the whole file, header and directory included, not of the array values
            // alone.
            result.bytes = size;
            rc = RC_OK;
        } else {
            result.dataset = nullptr;
            why = "it does not hold a result that can be read";
        }
    } else {
        why = "it does not hold a result";
    }
    // Has to come after the last access through `base`. If no array uses the mapping, this is the
    // last user and the mapping goes now; otherwise it stays until VTK frees the last of the
    // arrays.
    release_mapped(map);  // the rebuild is done: only the arrays use the mapping now
    return rc;
}

// Each record is a kind in one byte, a text length in 4 bytes and the text, so "abc" takes 8
// bytes. Records are added in file order. A record cut off at the end is dropped while those
// before it are kept, and a file that can not be read adds nothing.
void vtk_read_journal(int fd, MessageBatch& messages) {
    std::string bytes;
    if (!read_all(fd, bytes)) return;
    size_t at = 0;
    while (bytes.size() - at >= 5) {
        const int kind = static_cast<unsigned char>(bytes[at]);
        uint32_t n = 0;
        std::memcpy(&n, bytes.data() + at + 1, sizeof n);
        // Keeps `at` from passing the end, which the unsigned subtraction in the loop condition
        // relies on.
        if (n > bytes.size() - at - 5) break;
        messages.add(kind, bytes.substr(at + 5, n));
        at += 5 + n;
    }
}
