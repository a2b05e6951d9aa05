// Message log: the error file (kind 0) and the log file (kind 1).
//
// Every record is one blank followed by the formatted message; the message
// brings its own line feeds.  The files are named "<base>.%04d" with
// message_rank, where the base comes from FILTER_ERRFILE / FILTER_LOGFILE or
// defaults to ./zolk_filter.err / ./zolk_filter.log.  Files are only ever
// appended to.
//
// Work done on several threads keeps the log in the order of the work, not
// of the threads: each piece of work collects its records in a
// MessageBatch (CaptureMessages sends every record of the current thread
// there), and the batches are appended in the order of the pieces.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern int32_t message_rank;

enum : int { LOG_ERROR = 0, LOG_INFO = 1 };

// Appends one record to the error file (kind 0) or the log file (kind 1),
// or to the batch that captures the calling thread's records.  A log
// record that cannot be written is dropped; an error record that cannot be
// written goes to standard error instead.  Returns 0.
int log_message(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes a message of its own (it brings its line feed) to the error file
// and gives false: a check that fails returns log_failure("... error.\n").
[[nodiscard]] bool log_failure(const char* message);

// Records kept for later, in the order they were made.
class MessageBatch {
public:
    void add(int kind, std::string text) {
        if (tap_) tap_(tap_context_, kind, text);
        records_.push_back({kind, std::move(text)});
    }
    void add(int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Moves the records of another batch behind these.
    void take(MessageBatch& other);
    [[nodiscard]] bool empty() const { return records_.empty(); }
    void clear() { records_.clear(); }
    // Drops the records of one kind, keeping the others in order.
    void drop(int kind);
    // A function that sees every record as it is added, before anything
    // else happens (the VTK reading workers write each record where their
    // crash can not lose it).
    using Tap = void (*)(void* context, int kind, const std::string& text);
    void set_tap(Tap tap, void* context) {
        tap_ = tap;
        tap_context_ = context;
    }
    struct Record {
        int kind;
        std::string text;  // the message, without the leading blank
    };
    // The records, in order (a tool shows the errors on its own stream).
    [[nodiscard]] const std::vector<Record>& records() const { return records_; }

private:
    friend void log_batch(const MessageBatch& batch);
    std::vector<Record> records_;
    Tap tap_ = nullptr;
    void* tap_context_ = nullptr;
};

// Appends a batch's records to their files, in order.  Records of the same
// file that follow each other are written with one system call: the file
// gains them all at once, each whole, as if each had been logged alone.
void log_batch(const MessageBatch& batch);

// While it lives, every record the constructing thread logs goes into the
// batch instead of the files (captures nest: the innermost one wins).
class CaptureMessages {
public:
    explicit CaptureMessages(MessageBatch& batch);
    ~CaptureMessages();
    // The batch the calling thread's records go to now; nullptr when they
    // go to the files.
    [[nodiscard]] static MessageBatch* current();
    CaptureMessages(const CaptureMessages&) = delete;
    CaptureMessages& operator=(const CaptureMessages&) = delete;

private:
    MessageBatch* outer_;
};

// Ends the calling thread's captures and writes what the innermost one
// held to the files; its records go to the files from then on.  For a
// thread that ends the program where it stands (a reader that calls exit()
// in the middle of a read), so that what it said is not lost.
void release_captured_messages();

// Holds back every record the constructing thread logs, so that records
// whose text is only known later take their place among them: the log of a
// conversion by several processes that read a mesh in shares says what a
// serial reading of the whole says, with figures the processes find
// together after the lines before them were made (held_mesh.h).  The
// records are written in order at release() (or when the object goes).
class HeldMessages {
public:
    HeldMessages();
    ~HeldMessages() { release(); }
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;
    // Writes what is held, each later record made now, and stops holding.
    // Without keep_info only the error records are written (the reading
    // they describe was given up and is done again another way).
    void release(bool keep_info = true);

private:
    friend void log_later(int kind, std::function<std::string()> make);
    struct Later {
        int kind;
        std::function<std::string()> make;
    };
    // parts_[i] is held before later_[i]; the last part takes the records.
    std::deque<MessageBatch> parts_;
    std::vector<Later> later_;
    std::optional<CaptureMessages> capture_;
    HeldMessages* outer_;
};

// A record whose text `make` gives: made and logged at once, or, while a
// HeldMessages holds the calling thread's records, made when it releases
// them, in its place among them.  An empty text makes no record.
void log_later(int kind, std::function<std::string()> make);

// True when an error record went to standard error because the error file
// could not be written (since the message files were last closed).
[[nodiscard]] bool error_file_failed();

// The path that messages of this kind currently go to ("<base>.0000").
std::string message_file_path(int kind);

// Drops every record from now on (true) or writes them again (false).
void discard_messages(bool discard);

// Closes the cached log and error files (tests call this between runs; the
// files are reopened on the next message) and forgets error_file_failed.
void close_message_files();
