// The binary-record layer: every binary input and output goes through it.
//
// Binary files of this system are streams of fixed-width numbers, either
// stored back to back or framed the way Fortran unformatted sequential
// files are, every record between two 4-byte length words:
//
//   +----------+---------------------+----------+
//   | L (4 B)  |  L bytes of data    | L (4 B)  |
//   +----------+---------------------+----------+
//
// Records longer than 2 GiB are split into sub-records, each framed alike;
// a negative leading word (its magnitude is the sub-record's length) says
// that another sub-record of the same record follows.
//
// RecordFile reads such files: whole records, runs of equal records, or the
// contents of one open record in pieces (begin_record ... end_record), and
// bare numbers of unframed files.  Every read is checked against the bytes
// the file holds, byte counts are computed with saturating arithmetic (so an
// absurd count compares as "more than the file holds" instead of
// overflowing), and numbers are converted from the file's byte order.
//
// BinaryWriter writes the outputs: buffered, every write and the final
// close checked, records framed when asked.  PositionalWriter writes
// stretches of files at positions computed beforehand, unbuffered, so that
// several threads can fill one file at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/filter_status.h"
#include "io/file_mapping.h"
#include "io/filter_interrupt.h"
#include "parallel/thread_team.h"

// ---- saturating size arithmetic ----

// a * b, or INT64_MAX when either is negative or the product overflows.
[[nodiscard]] int64_t saturating_mul(int64_t a, int64_t b);
// a + b, or INT64_MAX when either is negative or the sum overflows.
[[nodiscard]] int64_t saturating_add(int64_t a, int64_t b);

// Reverses the bytes within each of count elements of size bytes, in place.
void reverse_bytes(void* data, int size, int64_t count);

enum class ByteOrder { little, big };

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile() { close(); }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens a regular file for reading; false when it cannot be opened
    // (nothing is logged: the caller names the file in its own message).
    [[nodiscard]] bool open(const std::string& path);
    void close();
    [[nodiscard]] bool is_open() const { return file_ != nullptr; }

    void set_framed(bool framed) { framed_ = framed; }
    [[nodiscard]] bool framed() const { return framed_; }
    void set_byte_order(ByteOrder order) { swap_ = order == ByteOrder::big; }
    [[nodiscard]] bool swapped() const { return swap_; }
    // Failures are then only recorded, not logged: for readers whose own
    // messages name the failure in their terms.
    void set_quiet(bool quiet) { quiet_ = quiet; }
    // What a file whose framing disagrees is not ("an AVS UCD binary step
    // file"), for the message.
    void set_layout_name(const char* name) { layout_name_ = name; }

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] int64_t size() const { return size_; }
    [[nodiscard]] int64_t position() const { return pos_; }
    [[nodiscard]] int64_t left() const { return size_ - pos_; }

    // Bytes that `records` records of `payload` bytes each take in this
    // file (with their length words when framed); saturates.
    [[nodiscard]] int64_t bytes_of(int64_t records, int64_t payload) const;
    // Fails with "<path>: <what> does not fit in the file: N bytes needed,
    // M bytes left ..." when `needed` bytes are not left.
    Status ensure_left(int64_t needed, const char* what);

    // Reads the first 4-byte word and goes back to the start of the file.
    Status peek_first_word(int32_t& word);
    // Moves to an absolute position.
    Status seek(int64_t position, const char* what);

    // ---- whole records ----

    // One record of exactly `bytes` bytes into dest (null: passed over).
    // Unframed files simply give the next `bytes` bytes.  Large payloads
    // are read in pieces of piece_bytes.
    Status record(void* dest, int64_t bytes, const char* what, int64_t piece_bytes = INT64_MAX);
    // The same record mapped into memory instead of read (file_mapping.h),
    // for numbers used in place: when the file's byte order is the
    // machine's and the record is one piece (no sub-records).  The payload
    // starts wherever the file puts it, not necessarily at a multiple of
    // its numbers' size.  The length words are checked as record() checks
    // them.  false, with the position unchanged and nothing logged, when
    // the record is not such a record or cannot be mapped: record() then
    // reads it, and reports what is wrong with it.
    [[nodiscard]] bool map_record(int64_t bytes, FileMapping& out);
    Status read_i32(int32_t& v, const char* what) { return record_of_values(&v, 1, what); }
    Status read_f32(float& v, const char* what) { return record_of_values(&v, 1, what); }

    // A run of `count` records of `payload` bytes each, read in large pieces
    // rather than one by one; visit(record bytes, index) sees each payload
    // (framed records of a run have no sub-records).
    template <typename Visit>
    Status record_run(int64_t count, int64_t payload_bytes, const char* what, Visit visit);
    // Passes over such a run: one seek when unframed; framed runs are read
    // so that their length words are checked.
    Status skip_run(int64_t count, int64_t payload_bytes, const char* what);

    // ---- the same on the threads ----
    //
    // Large runs and records are read by the threads at once, a piece of the
    // file each (pread), with the checks and the messages of the reads
    // above: a failure is reported for the first record (or piece) in file
    // order that fails, as a read front to back would find it.  The visits
    // run on worker threads in no particular order and must only write
    // places of their own; numbers reach them in the file's byte order.

    // record_run: visit(record bytes, index) for each of `count` records.
    template <typename Visit>
    Status parallel_record_run(int64_t count, int64_t payload_bytes, const char* what, Visit&& visit);
    // The same a piece at a time, for work that spans the records of a
    // piece: visit(first payload, stride, index of the first, records), the
    // payload of record first + i at first payload + i * stride.  A piece
    // is visited once all its length words are found right.
    template <typename Visit>
    Status parallel_record_run_pieces(int64_t count, int64_t payload_bytes, const char* what, Visit&& visit);
    // record: visit(bytes, offset in the payload, length) for the pieces of
    // one record of exactly `bytes` bytes, a record of numbers of
    // `number_bytes` bytes each: every piece holds whole numbers (offset and
    // length are multiples of number_bytes).  A number that the end of a
    // sub-record cuts in two (writers split records of 2 GiB or more at
    // lengths that need not be multiples of a number) is joined and visited
    // alone.
    template <typename Visit>
    Status parallel_record(int64_t bytes, const char* what, Visit&& visit, int64_t number_bytes = 4);
    // record into dest, numbers converted from the file's byte order.
    template <typename T>
    Status parallel_record_of(T* dest, int64_t count, const char* what);

    // ---- the contents of one record, in pieces ----

    // Framed files: reads the leading length word and returns the record's
    // length (of its first sub-record when it has several).  Unframed files:
    // nothing, length 0.
    Status begin_record(int64_t& length, const char* what);
    // The next `bytes` bytes of the open record (or of an unframed file);
    // dest may be null to pass over them.  Crosses sub-record boundaries.
    Status read_in_record(void* dest, int64_t bytes, const char* what);
    // Numbers of the file's byte order into the machine's.
    template <typename T>
    Status read_values(T* dest, int64_t count, const char* what) {
        if (!read_in_record(dest, saturating_mul(count, static_cast<int64_t>(sizeof(T))), what)) return false;
        if (swap_) reverse_bytes(dest, sizeof(T), count);
        return true;
    }
    // Framed files: the whole record must have been read, and the trailing
    // length word must repeat the leading one.
    Status end_record(const char* what);
    [[nodiscard]] bool record_open() const { return in_record_; }
    // Bytes of the open record not yet read (INT64_MAX when no record is
    // open or the file is unframed).
    [[nodiscard]] int64_t record_left() const;

    // ---- the failure recorded last (also in quiet mode) ----
    enum class Failure { none, short_file, marker, no_record };
    [[nodiscard]] Failure last_failure() const { return failure_; }
    // For marker failures: the length found and the length expected.
    [[nodiscard]] int64_t failure_found() const { return failure_found_; }
    [[nodiscard]] int64_t failure_expected() const { return failure_expected_; }

private:
    // The bytes [start, start + bytes) of the file in pieces of piece_bytes
    // (the last may be shorter): visit(piece data, piece index, piece bytes)
    // on the threads.  Moves the position behind them.  false (nothing
    // logged) when the file is shorter.
    // With dest, piece i is read straight into dest + i piece_bytes (and the
    // visit gets that place).
    template <typename Visit>
    [[nodiscard]] bool read_pieces(int64_t start, int64_t bytes, int64_t piece_bytes, Visit&& visit, char* dest = nullptr);

    template <typename T>
    Status record_of_values(T* dest, int64_t count, const char* what) {
        if (!record(dest, saturating_mul(count, static_cast<int64_t>(sizeof(T))), what)) return false;
        if (swap_) reverse_bytes(dest, sizeof(T), count);
        return true;
    }
    // The sub-records of one framed record of exactly `bytes` bytes (a
    // negative leading length word says that another sub-record follows):
    // each one's length words checked, piece(length, offset in the record)
    // reads its payload.
    template <typename Piece>
    Status subrecords(int64_t bytes, const char* what, Piece&& piece);
    // The length words around one record of a run, in the file's order;
    // false when either differs from the payload's length.
    [[nodiscard]] static bool run_markers_fit(const char* record, int64_t payload_bytes, bool swap, int32_t& head,
                                              int32_t& tail) {
        std::memcpy(&head, record, 4);
        std::memcpy(&tail, record + 4 + payload_bytes, 4);
        if (swap) {
            reverse_bytes(&head, 4, 1);
            reverse_bytes(&tail, 4, 1);
        }
        return head == payload_bytes && tail == payload_bytes;
    }
    Status word(int32_t& v, const char* what);
    Status payload(void* dest, int64_t bytes, const char* what, int64_t piece_bytes);
    Status fail_short(const char* what, int64_t bytes);
    Status fail_marker(const char* what, int64_t found, int64_t expected);
    Status next_subrecord(const char* what);

    std::FILE* file_ = nullptr;
    std::string path_;
    int64_t size_ = -1;
    int64_t pos_ = 0;
    bool framed_ = false;
    bool swap_ = false;
    bool quiet_ = false;
    const char* layout_name_ = "a file of the layout this reader expects";
    // The open record: bytes left in its current sub-record, that
    // sub-record's length, and whether more sub-records follow.
    // parallel_record_of: where the record's payload goes.
    char* direct_ = nullptr;
    bool in_record_ = false;
    int64_t sub_left_ = 0;
    int64_t sub_length_ = 0;
    bool more_subrecords_ = false;
    Failure failure_ = Failure::none;
    int64_t failure_found_ = 0, failure_expected_ = 0;
};

template <typename Visit>
Status RecordFile::record_run(int64_t count, int64_t payload_bytes, const char* what, Visit visit) {
    const int64_t stride = payload_bytes + (framed_ ? 8 : 0);
    if (!ensure_left(bytes_of(count, payload_bytes), what)) return false;
    const int64_t per_piece = stride > 0 ? (int64_t{1} << 22) / stride + 1 : 1;
    std::vector<char> piece;
    for (int64_t first = 0; first < count; first += per_piece) {
        const int64_t n = count - first < per_piece ? count - first : per_piece;
        piece.resize(static_cast<size_t>(n * stride));
        if (!payload(piece.data(), n * stride, what, INT64_MAX)) return false;
        for (int64_t i = 0; i < n; ++i) {
            const char* rec = piece.data() + i * stride;
            if (framed_) {
                int32_t head, tail;
                if (!run_markers_fit(rec, payload_bytes, swap_, head, tail))
                    return fail_marker(what, head != payload_bytes ? head : tail, payload_bytes);
                rec += 4;
            }
            if (!visit(rec, first + i)) return false;
        }
    }
    return true;
}

// Pieces of this size are what one thread reads at a time: large enough
// that a system call per piece costs nothing, small enough that a piece
// buffer per thread does not weigh on memory.
inline constexpr int64_t kParallelPieceBytes = int64_t{1} << 18;

// Reads exactly `bytes` at `offset` of fd; false on a short read or error.
[[nodiscard]] bool pread_exact(int fd, void* dest, int64_t bytes, int64_t offset);

template <typename Visit>
bool RecordFile::read_pieces(int64_t start, int64_t bytes, int64_t piece_bytes, Visit&& visit, char* dest) {
    const int64_t pieces = bytes > 0 ? (bytes + piece_bytes - 1) / piece_bytes : 0;
    const int fd = fileno(file_);
    std::atomic<bool> short_read{false};
    // Threads when the bytes are worth them and there are two pieces at least.
    const int team = pieces > 1 ? team_for(bytes) : 1;
#pragma omp parallel num_threads(team) if (team > 1)
    {
        std::vector<char> piece;
#pragma omp for schedule(dynamic, 1)
        for (int64_t i = 0; i < pieces; ++i) {
            if (short_read.load(std::memory_order_relaxed) || interrupt_signal() != 0) continue;
            const int64_t at = i * piece_bytes;
            const int64_t n = bytes - at < piece_bytes ? bytes - at : piece_bytes;
            char* into = dest ? dest + at : nullptr;
            if (!into) {
                piece.resize(static_cast<size_t>(n));  // the last piece may be short, the only one too
                into = piece.data();
            }
            if (!pread_exact(fd, into, n, start + at)) {
                short_read = true;
                continue;
            }
            visit(into, i, n);
        }
    }
    stop_if_interrupted();
    if (short_read || fseeko(file_, static_cast<off_t>(start + bytes), SEEK_SET) != 0) return false;
    pos_ = start + bytes;
    return true;
}

template <typename Visit>
Status RecordFile::parallel_record_run_pieces(int64_t count, int64_t payload_bytes, const char* what, Visit&& visit) {
    const int64_t stride = payload_bytes + (framed_ ? 8 : 0);
    if (!ensure_left(bytes_of(count, payload_bytes), what)) return false;
    if (count == 0 || stride == 0) return true;
    const int64_t per_piece = kParallelPieceBytes / stride > 0 ? kParallelPieceBytes / stride : 1;
    // The first record (in file order) whose length words are wrong.
    std::mutex lock;
    int64_t bad = INT64_MAX, bad_found = 0;
    const bool framed = framed_, swap = swap_;
    const bool read = read_pieces(pos_, count * stride, per_piece * stride, [&](const char* data, int64_t piece, int64_t n) {
        const int64_t first = piece * per_piece, records = n / stride;
        if (framed)
            for (int64_t i = 0; i < records; ++i) {
                int32_t head, tail;
                if (!run_markers_fit(data + i * stride, payload_bytes, swap, head, tail)) {
                    std::lock_guard<std::mutex> hold(lock);
                    if (first + i < bad) {
                        bad = first + i;
                        bad_found = head != payload_bytes ? head : tail;
                    }
                    return;
                }
            }
        visit(data + (framed ? 4 : 0), stride, first, records);
    });
    if (!read) return fail_short(what, count * stride);
    if (bad != INT64_MAX) return fail_marker(what, bad_found, payload_bytes);
    return true;
}

template <typename Visit>
Status RecordFile::parallel_record_run(int64_t count, int64_t payload_bytes, const char* what, Visit&& visit) {
    return parallel_record_run_pieces(count, payload_bytes, what,
                                      [&visit](const char* payload, int64_t stride, int64_t first, int64_t records) {
        // Locals, not the captures: the visit's stores could alias those,
        // and the loop would reload them (and divide) record after record.
        const int64_t step = stride, begin = first, n = records;
        for (int64_t i = 0; i < n; ++i) visit(payload + i * step, begin + i);
    });
}

template <typename Visit>
Status RecordFile::parallel_record(int64_t bytes, const char* what, Visit&& visit, int64_t number_bytes) {
    stop_if_interrupted();  // a record boundary: the place to stop for a signal
    if (number_bytes < 1 || number_bytes > 16 || bytes % number_bytes != 0) number_bytes = 1;
    char cut[16];           // the bytes so far of a number a sub-record's end cut
    int64_t cut_bytes = 0;
    auto pieces = [&](int64_t length, int64_t offset) {
        if (length > left()) return static_cast<bool>(fail_short(what, length));
        int64_t at = 0;  // bytes of this sub-record taken
        if (cut_bytes > 0) {
            at = std::min(number_bytes - cut_bytes, length);
            if (!payload(cut + cut_bytes, at, what, at)) return false;
            cut_bytes += at;
            if (cut_bytes == number_bytes) {
                const int64_t number_at = offset + at - number_bytes;
                char* place = direct_ ? direct_ + number_at : cut;
                if (direct_) std::memcpy(place, cut, static_cast<size_t>(number_bytes));
                visit(place, number_at, number_bytes);
                cut_bytes = 0;
            }
        }
        const int64_t whole = (length - at) / number_bytes * number_bytes;
        const bool ok = read_pieces(pos_, whole, kParallelPieceBytes, [&](const char* data, int64_t piece, int64_t n) {
            visit(data, offset + at + piece * kParallelPieceBytes, n);
        }, direct_ ? direct_ + offset + at : nullptr);
        if (!ok) return static_cast<bool>(fail_short(what, length - at));
        const int64_t rest = length - at - whole;
        if (rest > 0) {
            if (!payload(cut, rest, what, rest)) return false;
            cut_bytes = rest;
        }
        return true;
    };
    if (!framed_) return pieces(bytes, 0);
    return subrecords(bytes, what, pieces);
}

template <typename Piece>
Status RecordFile::subrecords(int64_t bytes, const char* what, Piece&& piece) {
    int64_t got = 0;
    for (;;) {
        int32_t head = 0, tail = 0;
        if (!word(head, what)) return false;
        const int64_t len = head < 0 ? -static_cast<int64_t>(head) : head;
        if (got + len > bytes) return fail_marker(what, len, bytes);
        if (!piece(len, got)) return false;
        if (!word(tail, what)) return false;
        const int64_t tail_len = tail < 0 ? -static_cast<int64_t>(tail) : tail;
        if (tail_len != len) return fail_marker(what, tail_len, len);
        got += len;
        if (head >= 0) break;
    }
    if (got != bytes) return fail_marker(what, got, bytes);
    return true;
}

template <typename T>
Status RecordFile::parallel_record_of(T* dest, int64_t count, const char* what) {
    char* out = reinterpret_cast<char*>(dest);
    const bool swap = swap_;
    // The pieces are read straight into their places: the visit only turns
    // the byte order.
    direct_ = out;
    const Status ok = parallel_record(saturating_mul(count, static_cast<int64_t>(sizeof(T))), what,
                                      [&](const char*, int64_t offset, int64_t n) {
                                          if (swap) reverse_bytes(out + offset, sizeof(T), n / static_cast<int64_t>(sizeof(T)));
                                      }, static_cast<int64_t>(sizeof(T)));
    direct_ = nullptr;
    return ok;
}

// Binary output through a buffer; every write and the final close are
// checked.  On the first failure it writes "can not write %s.\n" with the
// path to the error file, and every later call returns false.
class BinaryWriter {
public:
    BinaryWriter() = default;
    ~BinaryWriter();
    BinaryWriter(const BinaryWriter&) = delete;
    BinaryWriter& operator=(const BinaryWriter&) = delete;

    // mode is "wb", "ab" or "w". On failure writes "can not open %s.\n".
    Status open(const std::string& path, const char* mode);
    Status write(const void* data, size_t bytes);
    Status write_i32(int32_t v) { return write(&v, sizeof v); }
    Status write_f32(float v) { return write(&v, sizeof v); }
    // n numbers; nothing for n 0 (an empty vector's data may be null).
    Status write_i32s(const int32_t* v, size_t n) { return n == 0 || write(v, n * sizeof *v); }
    Status write_f32s(const float* v, size_t n) { return n == 0 || write(v, n * sizeof *v); }
    // The same without a result, for writers of many small records: a
    // failure is kept and reported by close(), whose result they check.
    void put(const void* data, size_t bytes) { (void)write(data, bytes); }
    void put_i32(int32_t v) { (void)write_i32(v); }
    void put_f32(float v) { (void)write_f32(v); }
    void put_f32s(const float* v, size_t n) { (void)write_f32s(v, n); }
    // A record: framed with its length words when the writer frames.
    void set_framed(bool framed) { framed_ = framed; }
    Status write_record(const void* data, size_t bytes);
    // Flushes and closes; false when any write or the close failed.
    Status close();
    [[nodiscard]] bool is_open() const { return file_ != nullptr; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    Status flush_buffer();
    Status fail();

    std::FILE* file_ = nullptr;
    std::string path_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
    bool framed_ = false;
};

// Output written at positions computed beforehand (output_placement.h):
// every call is one system call, and several writers may fill different
// stretches of one file at the same time.  Failures write "can not open
// %s.\n" and "can not write %s.\n" with the path (once), like BinaryWriter.
// Nothing here throws or stops for a signal: the writers run on worker
// threads, whose callers look at interrupts between tasks.
class PositionalWriter {
public:
    enum class Open {
        create,    // a new, empty file (truncated when it exists)
        append,    // written behind what the file holds
        existing,  // stretches of a file made beforehand; created when missing
    };
    PositionalWriter() = default;
    ~PositionalWriter();
    PositionalWriter(const PositionalWriter&) = delete;
    PositionalWriter& operator=(const PositionalWriter&) = delete;

    Status open(const std::string& path, Open how);
    // bytes at a position of the file.
    Status write_at(int64_t offset, const void* data, size_t bytes);
    // bytes behind what was written last (create and append).
    Status write(const void* data, size_t bytes);
    // false when any write or the close failed.
    Status close();
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] const std::string& path() const { return path_; }
    // The bytes the open file holds now; -1 when that cannot be told.
    [[nodiscard]] int64_t size() const;

private:
    Status fail();

    int fd_ = -1;
    std::string path_;
    bool failed_ = false;
};
