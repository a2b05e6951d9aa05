// Message log: the error file (kind 0) and the log file (kind 1).
//
// Every record is one blank followed by the formatted message; the message
// brings its own line feeds.  The files are named "<base>.%04d" with
// message_rank, where the base comes from FILTER_ERRFILE / FILTER_LOGFILE or
// defaults to ./zolk_filter.err / ./zolk_filter.log.  Files are only ever
// appended to.
#pragma once

#include <cstdint>
#include <string>

extern int32_t message_rank;

enum : int { LOG_ERROR = 0, LOG_INFO = 1 };

// Appends one record to the error file (kind 0) or the log file (kind 1).
// A log record that cannot be written is dropped; an error record that
// cannot be written goes to standard error instead.  Returns 0.
int log_message(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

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
