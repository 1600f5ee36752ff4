// A ring of equal blocks that carries decoded PCM from a decoder thread to
// the mixer: written and read in bytes, counted in whole blocks. A block
// becomes readable once the writer has filled it.
#pragma once

#include <cstdint>

class nRingBuffer {
public:
    nRingBuffer() = default;
    ~nRingBuffer() { Free(); }
    nRingBuffer(const nRingBuffer&) = delete;
    nRingBuffer& operator=(const nRingBuffer&) = delete;

    // Takes memory (kept by the caller) or allocates block_size x count
    // bytes; false with a logged error when that fails or the size is zero
    // or too large.
    bool Allocate(uint32_t block_size, uint32_t block_count, uint8_t* memory = nullptr);
    void Free();

    // Bytes that did not fit are left unwritten and counted in the result.
    // A null source consumes space without copying.
    uint32_t Write(const void* source, uint32_t count);
    // Fills the rest of the block being written with silence (zero bytes)
    // and makes it readable; nothing when no block is partly written.
    void PadBlock();
    // Bytes read; a null destination skips.
    uint32_t Read(void* destination, uint32_t count);

    uint32_t GetBlockSize() const { return m_block_size; }
    uint32_t GetBlockCount() const { return m_block_count; }
    uint32_t GetFreeBlocks() const { return m_free_blocks; }
    // Bytes in blocks that are full and not yet read through.
    uint32_t GetReadableBytes() const;
    // Bytes that can still be written before the ring is full.
    uint32_t GetWritableBytes() const;
    // Bytes written into the block that is not full yet.
    uint32_t GetPartialBytes() const { return m_write_offset; }
    uint32_t GetWritePosition() const { return m_block_size * m_write_block + m_write_offset; }
    uint32_t GetReadPosition() const { return m_block_size * m_read_block + m_read_offset; }

private:
    bool m_external = false;
    uint32_t m_write_block = 0;
    uint32_t m_read_block = 0;
    uint32_t m_free_blocks = 0;
    uint8_t* m_memory = nullptr;
    uint32_t m_block_size = 0;
    uint32_t m_block_count = 0;
    uint32_t m_write_offset = 0;
    uint32_t m_read_offset = 0;
};
