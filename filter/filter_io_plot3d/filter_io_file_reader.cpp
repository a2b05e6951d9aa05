/*
 * Fills caller-owned memory with numbers from a PLOT3D file, going through RecordFile for binary
 * input and through a word scanner over a stdio stream for text. filter_io_open must succeed
 * first, since it picks the branch that the later calls test in reader.binary. In a framed binary
 * file, reads sit between fblock_open and fblock_close, and the room left in the open record is
 * checked before bytes are taken. Bad framing ends the conversion through FILTER_ABORT, while
 * short or malformed data comes back as an error code that the caller must handle.
 */
#include "filter_io_file_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "io/filter_abort.h"
#include "io/filter_log.h"
#include "io/filter_util.h"

namespace {

// The size drives element steps, limit checks and byte reversal. The conversion string is message
// text here; text numbers are converted by parse_word, not by a scanf call.
struct NumberType {
    int size;
    const char* conversion;
};

// Indexed by Plot3dNumberType.
constexpr NumberType kNumberTypes[4] = {
    {4, "%d"},
    {8, "%ld"},
    {4, "%f"},
    {8, "%lf"},
};

// Guards the table lookups: a type outside the four codes gets size 0, which the read functions
// treat as a failure.
bool valid_type(int type) { return type >= P3D_INT32 && type <= P3D_DOUBLE; }

// Result of scanning one text number, as the formatted scan would count it:
// 1 converted, 0 a word that is no number, -1 the end of the file.
enum ScanResult : int { SCAN_EOF = -1, SCAN_NONE = 0, SCAN_ONE = 1 };

// Reads the next blank-separated word of a text file.
ScanResult next_word(std::FILE* file, std::string& word) {
    // Cleared before the scan so that a word still empty afterwards means end of file;
    // filter_io_readBuffer_ASCII relies on this for its message.
    word.clear();
    int c;
    do {
        // The unlocked call avoids taking the stream lock for each character, so no other thread
        // may use this stream during the scan.
        c = getc_unlocked(file);
    } while (c != EOF && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'));
    if (c == EOF) return SCAN_EOF;
    // End of file also ends a word, so a last number without a newline still counts. The blank
    // after a word is consumed with it, which moves the file position one past the word.
    while (c != EOF && !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
        word += static_cast<char>(c);
        c = getc_unlocked(file);
    }
    return SCAN_ONE;
}

// Converts a whole word to the number type; false when the word is not
// exactly one number of that type (or does not fit it).
bool parse_word(const std::string& word, void* dest, int type) {
    const char* begin = word.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would
    // reject a good number.
    errno = 0;
    switch (type) {
    case P3D_INT32: {
        long long v = std::strtoll(begin, &end, 10);
        // The test on *end rejects words with a leftover tail: "12.5" stops at the point and fails
        // as an integer. The range test is needed because 3000000000 fits long long but not
        // int32_t.
        if (errno || end == begin || *end || v < std::numeric_limits<int32_t>::min() ||
            v > std::numeric_limits<int32_t>::max())
            return false;
        int32_t out = static_cast<int32_t>(v);
        std::memcpy(dest, &out, sizeof out);
        return true;
    }
    case P3D_INT64: {
        long long v = std::strtoll(begin, &end, 10);
        if (errno || end == begin || *end) return false;
        int64_t out = v;
        std::memcpy(dest, &out, sizeof out);
        return true;
    }
    default: {
        // Fortran writes double-precision exponents as 1.5D+02.
        std::string number = word;
        // Works on a copy, so the caller's word keeps its spelling for messages. "1.5D+02" becomes
        // "1.5e+02" and yields 150.
        for (char& ch : number)
            if (ch == 'D' || ch == 'd') ch = 'e';
        begin = number.c_str();
        if (type == P3D_FLOAT) {
            float out = std::strtof(begin, &end);
            if (end == begin || *end) return false;
            std::memcpy(dest, &out, sizeof out);
        } else {
            double out = std::strtod(begin, &end);
            if (end == begin || *end) return false;
            std::memcpy(dest, &out, sizeof out);
        }
        return true;  // out-of-range values become +-inf or 0, as a formatted scan gives them
    }
    }
}

// The word is consumed even when it does not convert, so another call goes on with the following
// word. It stays in the caller's string for use in a message.
ScanResult scan_number(filter_io_reader& reader, void* dest, int type, std::string& word) {
    ScanResult r = next_word(reader.text.get(), word);
    if (r != SCAN_ONE) return r;
    return parse_word(word, dest, type) ? SCAN_ONE : SCAN_NONE;
}

[[noreturn]] void framing_failure(int64_t end_at, int64_t expected) {
    log_message(LOG_ERROR, "##ERROR: !! FBLOCK: SIZE INCORRECT !!( End at %lld, but expected:%lld)\n",
                static_cast<long long>(end_at), static_cast<long long>(expected));
    FILTER_ABORT("Incorrect FBLOCK size, verify _mode_usebytecount settings");
}

// A read that would run past the end of the open record means the record
// framing does not match the settings: nothing after it can be trusted.
void check_record_room(filter_io_reader& reader, int64_t bytes) {
    // A room of the int64 maximum stands for no known limit and passes. Otherwise, with 8 bytes
    // left at position 100, a 12-byte read fails with end 112 against expected 108.
    const int64_t room = reader.records.record_left();
    if (room == std::numeric_limits<int64_t>::max() || bytes <= room) return;
    const int64_t pos = filter_io_tell(reader);
    framing_failure(saturating_add(pos, bytes), pos + room);
}

}  // namespace

int plot3d_type_size(int type) { return valid_type(type) ? kNumberTypes[type].size : 0; }

const char* plot3d_type_conversion(int type) { return valid_type(type) ? kNumberTypes[type].conversion : "?"; }

bool filter_io_open(filter_io_reader& reader, const std::string& path, int binary, uint8_t swap,
                    uint8_t use_bytecount, int type) {
    // Both sources are dropped first, so a reader can be reused for another file of either kind
    // without keeping the earlier one open.
    reader.records.close();
    reader.text.reset();
    reader.path = path;
    reader.binary = binary ? 1 : 0;
    reader.use_bytecount = use_bytecount;
    reader.type = type;
    if (reader.binary) {
        if (!reader.records.open(path)) return false;
        reader.records.set_quiet(true);  // failures are reported below, in PLOT3D's terms
        reader.records.set_framed(use_bytecount != 0);
        reader.records.set_byte_order(swap ? ByteOrder::big : ByteOrder::little);
        reader.file_bytes = reader.records.size();
        return true;
    }
    // On Linux, fopen in read mode can succeed on a directory, so the file kind is tested
    // beforehand.
    if (!is_regular_file(path)) return false;
    reader.text.reset(std::fopen(path.c_str(), "r"));
    if (!reader.text) return false;
    reader.file_bytes = file_size(reader.text.get());
    return true;
}

bool fblock_framed(const filter_io_reader& reader) { return reader.binary && reader.use_bytecount; }

// A return of 0 is ambiguous: it covers unframed input, an unreadable marker and an empty record.
int64_t fblock_open(filter_io_reader& reader) {
    if (!fblock_framed(reader)) return 0;
    if (reader.records.record_open()) {
        log_message(LOG_ERROR, "##ERROR:!! FBLOCK ALREADY OPEN!!!\n");
        FILTER_ABORT("FBLOCK already open");
    }
    int64_t length = 0;
    // A marker that cannot be read is reported by fblock_close, whose
    // position check then fails.
    if (!reader.records.begin_record(length, "a record")) return 0;
    return length;
}

void fblock_close(filter_io_reader& reader) {
    if (!fblock_framed(reader)) return;
    RecordFile& r = reader.records;
    // Reached when fblock_open could not begin the record. The expected position is set 4 bytes
    // ahead, the width of a marker, so the message shows a mismatch.
    if (!r.record_open()) framing_failure(filter_io_tell(reader), filter_io_tell(reader) + 4);
    // Room and position are taken before end_record so that the messages describe where the caller
    // stopped reading.
    const int64_t room = r.record_left();
    const int64_t at = filter_io_tell(reader);
    if (r.end_record("a record")) return;
    // All promised bytes were consumed and only the markers disagree, so the message shows the two
    // lengths; the positions would be equal here.
    if (room == 0 && r.last_failure() == RecordFile::Failure::marker) {
        log_message(LOG_ERROR, "##ERROR: !! FBLOCK: trailing marker %lld differs from leading marker %lld in %s !!\n",
                    static_cast<long long>(r.failure_found()), static_cast<long long>(r.failure_expected()),
                    reader.path.c_str());
        FILTER_ABORT("Incorrect FBLOCK size, verify _mode_usebytecount settings");
    }
    if (room == std::numeric_limits<int64_t>::max()) {
        // A record of sub-records (negative markers) that goes on past
        // the values it should hold: its end is not known, only that it is
        // not here.
        log_message(LOG_ERROR,
                    "##ERROR: !! FBLOCK: the record of %s that should end at %lld goes on in further "
                    "sub-records !!\n",
                    reader.path.c_str(), static_cast<long long>(at));
        FILTER_ABORT("Incorrect FBLOCK size, verify _mode_usebytecount settings");
    }
    // Stopping at 104 with 8 bytes unread reports an end at 104 against an expected 112.
    framing_failure(at, at + room);
}

int readTuple(filter_io_reader& reader, void* dest, int type) {
    int size = plot3d_type_size(type);
    if (reader.binary) {
        bool got = false;
        if (size > 0) {
            // Comes before the read because a number crossing the record's end must end the
            // conversion, not return -1.
            check_record_room(reader, size);
            got = static_cast<bool>(reader.records.read_in_record(dest, size, "a number"));
        }
        if (!got) {
            log_message(LOG_ERROR, "##ERROR: readTuple - Expected 1 object of size %i, but was only able to read %ld \n",
                        size, 0L);
            return -1;
        }
        // Bytes arrive in file order and are reversed in place when that differs from the
        // machine's order.
        if (reader.records.swapped()) reverse_bytes(dest, size, 1);
        return 0;
    }
    std::string word;
    int r = valid_type(type) ? scan_number(reader, dest, type, word) : SCAN_NONE;
    if (r != SCAN_ONE) {
        log_message(LOG_ERROR, "##ERROR: readTuple - Expected 1 object of type %s, but was only able to read %i \n",
                    plot3d_type_conversion(type), r);
        return 255;
    }
    return 0;
}

// For binary input, a count of zero or less succeeds without touching dest, even with an invalid
// type; text input rejects the type first.
Status filter_io_readBuffer(filter_io_reader& reader, void* dest, int64_t count, int type) {
    if (!reader.binary) return filter_io_readBuffer_ASCII(reader, dest, count, type);
    int size = plot3d_type_size(type);
    if (count <= 0) return RC_OK;
    if (size == 0) return RC_ERROR;
    // Keeps count * size from overflowing. A larger count is passed on as the int64 maximum, which
    // exceeds any known room, and filter_io_can_hold refuses it otherwise, so the product below is
    // within range.
    const int64_t max_count = std::numeric_limits<int64_t>::max() / size;
    check_record_room(reader, count > max_count ? std::numeric_limits<int64_t>::max() : count * size);
    if (!filter_io_can_hold(reader, count, type)) {
        // Stop before reading what the file cannot hold.
        log_message(LOG_ERROR,
                    "##ERROR: filter_io_readBuffer - Expected %lld objects of size %d, but %s holds only %lld bytes more \n",
                    static_cast<long long>(count), size, reader.path.c_str(),
                    static_cast<long long>(filter_io_bytes_left(reader)));
        return RC_ERROR;
    }
    if (!reader.records.read_in_record(dest, count * size, "numbers")) {
        log_message(LOG_ERROR,
                    "##ERROR: filter_io_readBuffer - Expected %lld objects of size %d, but was only able to read %lld \n",
                    static_cast<long long>(count), size, 0LL);
        return RC_ERROR;
    }
    if (reader.records.swapped()) reverse_bytes(dest, size, count);
    return RC_OK;
}

// On failure, the elements before the bad word are already stored in dest and the file position is
// past that word.
Status filter_io_readBuffer_ASCII(filter_io_reader& reader, void* dest, int64_t count, int type) {
    int size = plot3d_type_size(type);
    if (size == 0) return RC_ERROR;
    auto* out = static_cast<unsigned char*>(dest);
    std::string word;
    for (int64_t i = 0; i < count; ++i) {
        if (scan_number(reader, out + i * size, type, word) != SCAN_ONE) {
            log_message(LOG_INFO, "##WARN: break at index %lld in filter_io_readBuffer_ASCII\n", static_cast<long long>(i));
            // A short text array would leave the rest of the array undefined:
            // the read fails rather than passing the gap on as values.
            log_message(LOG_ERROR,
                        "##ERROR: filter_io_readBuffer_ASCII - Expected %lld numbers of type %s in %s, but only %lld could "
                        "be read (%s) \n",
                        static_cast<long long>(count), plot3d_type_conversion(type), reader.path.c_str(),
                        static_cast<long long>(i), word.empty() ? "end of file" : ("found '" + word.substr(0, 40) + "'").c_str());
            return RC_ERROR;
        }
    }
    return RC_OK;
}

Status filter_io_skip_ASCII(filter_io_reader& reader, int64_t count, int type) {
    // Eight bytes hold the widest number type. Skipped words are still converted, so a malformed
    // one stops the skip with an error.
    unsigned char scratch[8];
    for (int64_t i = 0; i < count; ++i)
        if (filter_io_readBuffer_ASCII(reader, scratch, 1, type) != RC_OK) return RC_ERROR;
    return RC_OK;
}

int64_t filter_io_tell(filter_io_reader& reader) {
    return reader.binary ? reader.records.position() : static_cast<int64_t>(ftello(reader.text.get()));
}

int64_t filter_io_bytes_left(filter_io_reader& reader) {
    int64_t pos = filter_io_tell(reader);
    // -1 means the size or position is unknown, as opposed to 0 for nothing left;
    // filter_io_can_hold refuses both for a positive count.
    if (reader.file_bytes < 0 || pos < 0) return -1;
    return reader.file_bytes > pos ? reader.file_bytes - pos : 0;
}

bool filter_io_seek(filter_io_reader& reader, int64_t position) {
    if (reader.binary) return static_cast<bool>(reader.records.seek(position, "a block"));
    return fseeko(reader.text.get(), static_cast<off_t>(position), SEEK_SET) == 0;
}

bool filter_io_can_hold(filter_io_reader& reader, int64_t count, int type) {
    if (count <= 0) return true;
    int64_t left = filter_io_bytes_left(reader);
    if (left < 0) return false;
    // Each number needs a digit and a separator, except that the last needs no separator. With 5
    // characters left the limit is 2 + 1 = 3, as in "1 2 3". It is only an upper bound, since
    // longer numbers take more.
    if (!reader.binary) return count <= left / 2 + left % 2;
    int size = plot3d_type_size(type);
    if (size == 0 || count > std::numeric_limits<int64_t>::max() / size) return false;
    return count * size <= left;
}

// Replaces earlier contents with zeros. n must not be negative, because the cast to size_t would
// turn it into a huge size.
void Plot3dArray::allocate(int number_type, int64_t n) {
    type = number_type;
    count = n;
    bytes.assign(static_cast<size_t>(n) * static_cast<size_t>(plot3d_type_size(number_type)), 0);
}

float Plot3dArray::value(int64_t i) const {
    // The index is not checked against count. The value is copied out with memcpy because the
    // storage is a plain byte array, and doubles lose precision in the narrowing to float.
    const unsigned char* p = bytes.data() + static_cast<size_t>(i) * static_cast<size_t>(plot3d_type_size(type));
    if (type == P3D_DOUBLE) {
        double d;
        std::memcpy(&d, p, sizeof d);
        return static_cast<float>(d);
    }
    // The other types deliver their first four bytes as a float (only
    // meaningful for single-precision arrays).
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

// Allocation comes before the read, so an unchecked count from a damaged file could request a huge
// block. After a failed read, array still reports the full count, so the status must be tested
// before using the values.
Status read_plot3d_array(filter_io_reader& reader, Plot3dArray& array, int64_t count, int type) {
    array.allocate(type, count);
    return filter_io_readBuffer(reader, array.data(), count, type);
}
