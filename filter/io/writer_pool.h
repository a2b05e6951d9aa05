// Writers for the many small per-sub-volume files.  A fresh BinaryWriter
// allocates its 1 MiB buffer for every file; a pool hands out writers whose
// buffers are kept, and takes them back closed.
//
// The pool knows the writers by name only (io/binary_records.h defines
// them), so that what holds a pool -- the writers' output context of a
// conversion -- does not bring the binary-record layer along.
#pragma once

#include <memory>
#include <vector>

class BinaryWriter;

class WriterPool {
public:
    WriterPool();
    ~WriterPool();
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;

    [[nodiscard]] std::unique_ptr<BinaryWriter> take();
    void give_back(std::unique_ptr<BinaryWriter> writer);

private:
    std::vector<std::unique_ptr<BinaryWriter>> free_;
};

// A writer taken from a pool for one file; a file that an error path left
// open is closed (without a message) when it goes back.
class PooledWriter {
public:
    explicit PooledWriter(WriterPool& pool);
    ~PooledWriter();
    PooledWriter(const PooledWriter&) = delete;
    PooledWriter& operator=(const PooledWriter&) = delete;
    BinaryWriter& operator*() { return *writer_; }
    BinaryWriter* operator->() { return writer_.get(); }

private:
    WriterPool& pool_;
    std::unique_ptr<BinaryWriter> writer_;
};
