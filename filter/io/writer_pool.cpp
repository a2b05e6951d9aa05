/*
 * Hands out the writer returned last, or a new one when the free list is empty; PooledWriter's
 * destructor returns its writer, so the pool must outlive it.
 */
#include "io/writer_pool.h"

#include "io/binary_records.h"

// Defined here because destroying the vector's unique_ptrs needs the complete BinaryWriter.
WriterPool::WriterPool() = default;
WriterPool::~WriterPool() = default;

std::unique_ptr<BinaryWriter> WriterPool::take() {
    if (free_.empty()) return std::make_unique<BinaryWriter>();
    std::unique_ptr<BinaryWriter> w = std::move(free_.back());
    free_.pop_back();
    return w;
}

void WriterPool::give_back(std::unique_ptr<BinaryWriter> writer) {
    if (!writer) return;
    if (writer->is_open()) (void)writer->close();
    free_.push_back(std::move(writer));
}

PooledWriter::PooledWriter(WriterPool& pool) : pool_(pool), writer_(pool.take()) {}

PooledWriter::~PooledWriter() { pool_.give_back(std::move(writer_)); }
