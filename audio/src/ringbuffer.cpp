#include "audio/ringbuffer.h"

#include "foundation/log.h"

#include <cstdlib>
#include <cstring>

bool nRingBuffer::Allocate(uint32_t block_size, uint32_t block_count, uint8_t* memory) {
    Free();
    const uint64_t bytes = static_cast<uint64_t>(block_size) * block_count;
    // Positions are 32-bit byte offsets, so the ring must fit in them.
    if (bytes == 0 || bytes > 0x7FFFFFFFu) {
        *g_log << "[!] "
               << "Failed to allocate ring buffer.\n";
        return false;
    }
    if (memory) {
        m_memory = memory;
        m_external = true;
    } else {
        m_memory = static_cast<uint8_t*>(std::malloc(bytes));
        m_external = false;
        if (!m_memory) {
            *g_log << "[!] "
                   << "Failed to allocate ring buffer.\n";
            return false;
        }
    }
    m_block_size = block_size;
    m_block_count = block_count;
    m_free_blocks = block_count;
    m_write_block = m_read_block = 0;
    m_write_offset = m_read_offset = 0;
    *g_log << "Allocate " << static_cast<uint32_t>(bytes / 1024) << "kb ring buffer ("
           << block_count << "*" << block_size << " bytes)\n";
    return true;
}

void nRingBuffer::Free() {
    if (m_memory && !m_external) std::free(m_memory);
    m_memory = nullptr;
    m_external = false;
    m_block_size = m_block_count = m_free_blocks = 0;
    m_write_block = m_read_block = 0;
    m_write_offset = m_read_offset = 0;
}

uint32_t nRingBuffer::Write(const void* source, uint32_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(source);
    while (count > 0 && m_free_blocks > 0) {
        const uint32_t room = m_block_size - m_write_offset;
        const uint32_t n = count < room ? count : room;
        if (from) {
            std::memcpy(m_memory + m_block_size * m_write_block + m_write_offset, from, n);
            from += n;
        }
        count -= n;
        m_write_offset += n;
        if (m_write_offset == m_block_size) {
            --m_free_blocks;
            m_write_offset = 0;
            m_write_block = (m_write_block + 1) % m_block_count;
        }
    }
    return count;
}

void nRingBuffer::PadBlock() {
    if (m_write_offset == 0) return;
    const uint32_t rest = m_block_size - m_write_offset;
    // Zeroed rather than skipped: a skipped range keeps the bytes of the
    // block's earlier turn.
    std::memset(m_memory + m_block_size * m_write_block + m_write_offset, 0, rest);
    Write(nullptr, rest);
}

uint32_t nRingBuffer::Read(void* destination, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    while (count > 0 && m_free_blocks < m_block_count) {
        const uint32_t left = m_block_size - m_read_offset;
        const uint32_t n = count < left ? count : left;
        if (to) {
            std::memcpy(to, m_memory + m_block_size * m_read_block + m_read_offset, n);
            to += n;
        }
        count -= n;
        done += n;
        m_read_offset += n;
        if (m_read_offset == m_block_size) {
            ++m_free_blocks;
            m_read_offset = 0;
            m_read_block = (m_read_block + 1) % m_block_count;
        }
    }
    return done;
}

uint32_t nRingBuffer::GetReadableBytes() const {
    return (m_block_count - m_free_blocks) * m_block_size - m_read_offset;
}

uint32_t nRingBuffer::GetWritableBytes() const {
    return m_free_blocks * m_block_size - (m_free_blocks ? m_write_offset : 0);
}
