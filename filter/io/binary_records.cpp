/*
 * Reads and writes streams of fixed-width numbers, either bare or framed between 4-byte length
 * words. On the reading side, the stdio position and pos_ advance together; reads go through
 * payload(), which compares the request with the bytes left, and failures are kept in failure_
 * even when quiet_ suppresses the message. A framed record is read either whole or piecemeal, the
 * latter as begin_record, read_in_record, end_record in that order. The buffered writer holds data
 * back until its buffer fills or close() runs, so its result is known only after close(). The
 * positional writer hands data straight to the system and keeps no buffer.
 */
#include "io/binary_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "io/filter_interrupt.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

// Negative input counts as too large, so a nonsense count taken from a file later fails the
// comparison with left() instead of wrapping to a small number. Zero times anything non-negative
// stays 0.
int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t out = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &out)) return INT64_MAX;
    return out;
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &out)) return INT64_MAX;
    return out;
}

// For size 4 the swaps are bytes 0 and 3, then 1 and 2; an odd size leaves its middle byte in
// place, and size 1 changes nothing.
void reverse_bytes(void* data, int size, int64_t count) {
    auto* p = static_cast<unsigned char*>(data);
    for (int64_t e = 0; e < count; ++e, p += size)
        for (int a = 0, b = size - 1; a < b; ++a, --b) std::swap(p[a], p[b]);
}

// pread takes its own offset and leaves the descriptor's position alone, so several threads can
// share fd and the stdio stream does not notice.
bool pread_exact(int fd, void* dest, int64_t bytes, int64_t offset) {
    char* p = static_cast<char*>(dest);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, static_cast<size_t>(bytes), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // 0 means the end of the file came before the requested bytes; without this exit the loop
        // would repeat forever.
        if (n <= 0) return false;
        p += n;
        offset += n;
        bytes -= n;
    }
    return true;
}

// ---------------------------------------------------------------------------
// RecordFile
// ---------------------------------------------------------------------------

bool RecordFile::open(const std::string& path) {
    // Framing, byte order, quiet mode and layout name are not reset here: they carry over from one
    // opened file to the next.
    close();
    path_ = path;
    pos_ = 0;
    failure_ = Failure::none;
    in_record_ = false;
    // The bounds checks depend on a size known beforehand, which a pipe or device does not give.
    if (!is_regular_file(path)) return false;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    // setvbuf has to come before any other operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    size_ = file_size(file_);
    if (size_ < 0) {
        close();
        return false;
    }
    return true;
}

void RecordFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    in_record_ = false;
}

// The limit of INT64_MAX - 8 keeps payload + 8 from overflowing before the multiplication. Ten
// framed records of 12 bytes give 10 * 20 = 200; unframed they give 120.
int64_t RecordFile::bytes_of(int64_t records, int64_t payload) const {
    if (records < 0 || payload < 0 || payload > INT64_MAX - 8) return INT64_MAX;
    return saturating_mul(records, payload + (framed_ ? 8 : 0));
}

// Nothing is read and the position stays put, so callers can reject a wrong count before they
// allocate memory or start reading.
Status RecordFile::ensure_left(int64_t needed, const char* what) {
    if (needed <= left()) return true;
    failure_ = Failure::short_file;
    if (!quiet_)
        log_message(LOG_ERROR,
                    "%s: %s does not fit in the file: %lld bytes needed, %lld bytes left (truncated file or "
                    "wrong count).\n",
                    path_.c_str(), what, static_cast<long long>(needed), static_cast<long long>(left()));
    return false;
}

// The word is returned as the machine reads it, without regard to swap_, so a caller can compare
// it in both byte orders before choosing one.
Status RecordFile::peek_first_word(int32_t& word) {
    if (size_ < 4 || !read_exact(file_, &word, 4)) return fail_short("the first word", 4);
    std::rewind(file_);
    pos_ = 0;
    return true;
}

Status RecordFile::seek(int64_t position, const char* what) {
    if (position < 0 || position > size_ || fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0)
        return fail_short(what, position - pos_);
    pos_ = position;
    return true;
}

Status RecordFile::word(int32_t& v, const char* what) {
    if (!payload(&v, 4, what, INT64_MAX)) return false;
    if (swap_) reverse_bytes(&v, 4, 1);
    return true;
}

// The common path for reading and for passing over bytes. pos_ grows piece by piece, so that a
// failure message computes the bytes left from the point actually reached.
Status RecordFile::payload(void* dest, int64_t bytes, const char* what, int64_t piece_bytes) {
    stop_if_interrupted();  // a record boundary: the place to stop for a signal
    // Needed ahead of the seek below in particular, because fseeko accepts positions past the end
    // of a file. A saturated byte count of INT64_MAX also ends here.
    if (bytes < 0 || bytes > left()) return fail_short(what, bytes);
    if (!dest) {
        if (bytes > 0 && fseeko(file_, static_cast<off_t>(bytes), SEEK_CUR) != 0) return fail_short(what, bytes);
        pos_ += bytes;
        return true;
    }
    char* out = static_cast<char*>(dest);
    // A piece size of zero or less would keep the loop from advancing.
    const int64_t piece = std::max<int64_t>(piece_bytes, 4);
    for (int64_t done = 0; done < bytes;) {
        const int64_t n = std::min(piece, bytes - done);
        if (!read_exact(file_, out + done, static_cast<size_t>(n))) return fail_short(what, bytes - done);
        done += n;
        pos_ += n;
    }
    return true;
}

Status RecordFile::record(void* dest, int64_t bytes, const char* what, int64_t piece_bytes) {
    if (!framed_) return payload(dest, bytes, what, piece_bytes);
    // The offset is the sum of the earlier sub-records' lengths, so their payloads land in dest
    // without gaps and without the length words between them.
    return subrecords(bytes, what, [&](int64_t length, int64_t offset) {
        return payload(dest ? static_cast<char*>(dest) + offset : nullptr, length, what, piece_bytes);
    });
}

bool RecordFile::map_record(int64_t bytes, FileMapping& out) {
    stop_if_interrupted();  // a record boundary, as for record()
    const int64_t head = framed_ ? 4 : 0;
    const int64_t start = pos_ + head;
    // Swapped files are refused because mapped numbers are used in place, with no step that could
    // turn their bytes. An open record is refused because pos_ then lies inside a payload, not at
    // a leading length word.
    if (!file_ || swap_ || in_record_ || bytes <= 0 || saturating_add(bytes, 2 * head) > left()) return false;
    const int fd = fileno(file_);
    if (framed_) {
        // A record of 2 GiB or more has sub-records: its leading word
        // cannot be the payload's length.
        int32_t lead = 0, tail = 0;
        // With pos_ 100 and 40 framed bytes, the leading word is at 100, the payload at 104 and
        // the trailing word at 144; the position afterwards is 148. Using pread leaves the
        // stream's position unchanged if the words do not match.
        if (!pread_exact(fd, &lead, 4, pos_) || !pread_exact(fd, &tail, 4, start + bytes) || lead != bytes ||
            tail != bytes)
            return false;
    }
    if (!out.map(fd, path_, start, bytes)) return false;
    if (fseeko(file_, static_cast<off_t>(start + bytes + head), SEEK_SET) != 0) {
        // The mapping is given up too, so that false means the caller holds nothing and can fall
        // back on record().
        out.reset();
        return false;
    }
    pos_ = start + bytes + head;
    return true;
}

Status RecordFile::skip_run(int64_t count, int64_t payload_bytes, const char* what) {
    if (!ensure_left(bytes_of(count, payload_bytes), what)) return false;
    // The product cannot overflow here: bytes_of would have saturated and ensure_left refused the
    // run.
    if (!framed_) return payload(nullptr, count * payload_bytes, what, INT64_MAX);
    return record_run(count, payload_bytes, what, [](const char*, int64_t) { return true; });
}

Status RecordFile::begin_record(int64_t& length, const char* what) {
    length = 0;
    if (!framed_) return true;
    if (in_record_) {
        failure_ = Failure::no_record;
        if (!quiet_) log_message(LOG_ERROR, "%s: %s: a record is already open.\n", path_.c_str(), what);
        return false;
    }
    int32_t head = 0;
    if (!word(head, what)) return false;
    // The value is widened before it is negated, since the most negative 32-bit number has no
    // positive counterpart in 32 bits. A leading word of -100 gives a sub-record of 100 bytes with
    // another one to follow.
    sub_length_ = head < 0 ? -static_cast<int64_t>(head) : head;
    more_subrecords_ = head < 0;
    sub_left_ = sub_length_;
    in_record_ = true;
    length = sub_length_;
    return true;
}

// Expects the current sub-record to be used up: it reads that one's trailing word, then the
// leading word of the next. Only the magnitude of the trailing word is compared, so its sign does
// not matter.
Status RecordFile::next_subrecord(const char* what) {
    int32_t tail = 0, head = 0;
    if (!word(tail, what)) return false;
    const int64_t tail_len = tail < 0 ? -static_cast<int64_t>(tail) : tail;
    if (tail_len != sub_length_) return fail_marker(what, tail_len, sub_length_);
    if (!word(head, what)) return false;
    sub_length_ = head < 0 ? -static_cast<int64_t>(head) : head;
    more_subrecords_ = head < 0;
    sub_left_ = sub_length_;
    return true;
}

Status RecordFile::read_in_record(void* dest, int64_t bytes, const char* what) {
    if (!framed_) return payload(dest, bytes, what, INT64_MAX);
    if (!in_record_) {
        failure_ = Failure::no_record;
        if (!quiet_) log_message(LOG_ERROR, "%s: %s is read outside a record.\n", path_.c_str(), what);
        return false;
    }
    char* out = static_cast<char*>(dest);
    while (bytes > 0) {
        // A boundary is crossed only when more bytes are wanted. For sub-records of 8 and 4 bytes,
        // a read of 12 takes 8, steps over the two length words between them, then takes 4. The
        // last trailing word is left for end_record.
        if (sub_left_ == 0) {
            // Past the end of the record: the framing does not match the
            // layout the reader expects.
            if (!more_subrecords_) return fail_marker(what, sub_length_, sub_length_ + bytes);
            if (!next_subrecord(what)) return false;
            continue;
        }
        const int64_t n = std::min(bytes, sub_left_);
        if (!payload(out, n, what, INT64_MAX)) return false;
        // A null destination stays null, so payload() keeps seeking over the bytes.
        if (out) out += n;
        bytes -= n;
        sub_left_ -= n;
    }
    return true;
}

Status RecordFile::end_record(const char* what) {
    if (!framed_) return true;
    if (!in_record_) {
        failure_ = Failure::no_record;
        if (!quiet_) log_message(LOG_ERROR, "%s: %s: no record is open.\n", path_.c_str(), what);
        return false;
    }
    // Cleared before the checks, so the record counts as closed even when one of them fails.
    in_record_ = false;
    if (sub_left_ != 0 || more_subrecords_) return fail_marker(what, sub_length_ - sub_left_, sub_length_);
    int32_t tail = 0;
    if (!word(tail, what)) return false;
    const int64_t tail_len = tail < 0 ? -static_cast<int64_t>(tail) : tail;
    if (tail_len != sub_length_) return fail_marker(what, tail_len, sub_length_);
    return true;
}

int64_t RecordFile::record_left() const {
    if (!framed_ || !in_record_) return INT64_MAX;
    // While more sub-records follow, the total is unknown, because their lengths stand in leading
    // words not yet read.
    return more_subrecords_ ? INT64_MAX : sub_left_;
}

Status RecordFile::fail_short(const char* what, int64_t bytes) {
    failure_ = Failure::short_file;
    if (!quiet_)
        log_message(LOG_ERROR, "%s: the file ends early in %s: %lld bytes expected, %lld bytes available.\n",
                    path_.c_str(), what, static_cast<long long>(bytes), static_cast<long long>(left()));
    return false;
}

Status RecordFile::fail_marker(const char* what, int64_t found, int64_t expected) {
    failure_ = Failure::marker;
    failure_found_ = found;
    failure_expected_ = expected;
    if (!quiet_)
        log_message(LOG_ERROR,
                    "%s: the record length word of %s says %lld bytes where the layout has %lld bytes; the file "
                    "is not laid out as %s.\n",
                    path_.c_str(), what, static_cast<long long>(found), static_cast<long long>(expected),
                    layout_name_);
    return false;
}

// ---------------------------------------------------------------------------
// BinaryWriter
// ---------------------------------------------------------------------------

BinaryWriter::~BinaryWriter() {
    // Closes the stream but does not write out buffer_; close() must be called first for the
    // buffered bytes to reach the file.
    if (file_) std::fclose(file_);
}

Status BinaryWriter::open(const std::string& path, const char* mode) {
    if (file_) (void)close();
    stop_if_interrupted();  // between files: the place to stop for a signal
    path_ = path;
    failed_ = false;
    used_ = 0;
    file_ = std::fopen(path.c_str(), mode);
    if (!file_) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return false;
    }
    return true;
}

// failed_ keeps the message to one per opened file and makes later writes return at once; open()
// clears it.
Status BinaryWriter::fail() {
    if (!failed_) log_message(LOG_ERROR, "can not write %s.\n", path_.c_str());
    failed_ = true;
    return false;
}

Status BinaryWriter::flush_buffer() {
    if (used_ == 0) return true;
    size_t pending = used_;
    // The buffer is emptied before the result is known: after a failed write its bytes are
    // dropped, not tried again.
    used_ = 0;
    if (std::fwrite(buffer_.data(), 1, pending, file_) != pending) return fail();
    return true;
}

Status BinaryWriter::write(const void* data, size_t bytes) {
    if (!file_ || failed_) return false;
    const char* p = static_cast<const char*>(data);
    // The buffer grows with what is written, up to its full size: a small
    // file does not cost a megabyte of zeroed memory.
    constexpr size_t kBufferBytes = size_t{1} << 20;
    // Successive 4-byte writes grow the buffer to 4, 8, then 16 bytes, doubling up to 1 MiB.
    if (used_ + bytes > buffer_.size() && buffer_.size() < kBufferBytes)
        buffer_.resize(std::min(kBufferBytes, std::max(2 * buffer_.size(), used_ + bytes)));
    // Still too small means the buffer has reached its full size. Flushing first keeps the bytes
    // in order, after which a block of at least 1 MiB goes directly to the file without a copy.
    if (used_ + bytes > buffer_.size()) {
        if (!flush_buffer()) return false;
        if (bytes >= buffer_.size()) {
            if (std::fwrite(p, 1, bytes, file_) != bytes) return fail();
            return true;
        }
    }
    std::memcpy(buffer_.data() + used_, p, bytes);
    used_ += bytes;
    return true;
}

Status BinaryWriter::write_record(const void* data, size_t bytes) {
    if (!framed_) return bytes == 0 || write(data, bytes);
    // Sub-records are not produced here, so the length must fit a positive 32-bit word. An empty
    // record is valid and consists of two zero words.
    if (bytes > static_cast<size_t>(INT32_MAX)) {
        log_message(LOG_ERROR, "%s: a record of %zu bytes is too long for one length word.\n", path_.c_str(), bytes);
        return fail();
    }
    const int32_t len = static_cast<int32_t>(bytes);
    return write_i32(len) && (bytes == 0 || write(data, bytes)) && write_i32(len);
}

Status BinaryWriter::close() {
    if (!file_) return !failed_;
    bool ok = !failed_ && flush_buffer();
    // fwrite may only have filled stdio's own buffer, so errors such as a full disk can first show
    // up in fflush or fclose. The stream is closed even after an earlier failure.
    if (std::fflush(file_) != 0 && ok) ok = static_cast<bool>(fail());
    if (std::fclose(file_) != 0 && ok) ok = static_cast<bool>(fail());
    file_ = nullptr;
    return ok;
}

// ---------------------------------------------------------------------------
// PositionalWriter
// ---------------------------------------------------------------------------

PositionalWriter::~PositionalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Status PositionalWriter::open(const std::string& path, Open how) {
    if (fd_ >= 0) (void)close();
    path_ = path;
    failed_ = false;
    // Open::existing adds neither flag below, so stretches already written by others survive.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (how == Open::create) flags |= O_TRUNC;
    if (how == Open::append) flags |= O_APPEND;
    do {
        fd_ = ::open(path.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        log_message(LOG_ERROR, "can not open %s.\n", path.c_str());
        return false;
    }
    return true;
}

Status PositionalWriter::fail() {
    if (!failed_) log_message(LOG_ERROR, "can not write %s.\n", path_.c_str());
    failed_ = true;
    return false;
}

// Not for files opened with append: on Linux, pwrite on an O_APPEND descriptor ignores the offset
// and writes at the end.
Status PositionalWriter::write_at(int64_t offset, const void* data, size_t bytes) {
    if (fd_ < 0 || failed_) return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail();
        p += n;
        // The system may accept only part of the data, so the rest is sent to the matching later
        // offset.
        offset += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

Status PositionalWriter::write(const void* data, size_t bytes) {
    if (fd_ < 0 || failed_) return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail();
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

int64_t PositionalWriter::size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    // Because nothing is buffered in this class, the size includes the bytes of writes that have
    // already returned.
    return static_cast<int64_t>(st.st_size);
}

Status PositionalWriter::close() {
    if (fd_ < 0) return !failed_;
    bool ok = !failed_;
    if (::close(fd_) != 0 && ok) ok = static_cast<bool>(fail());
    // Forgotten even when closing failed, because the number may already belong to another file
    // and must not be closed twice.
    fd_ = -1;
    return ok;
}
