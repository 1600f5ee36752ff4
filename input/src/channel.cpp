#include "input/channel.h"

void nInterfaceChannel::Reset() {
    m_bounce_filter = false;
    m_last_pushed_non_zero = false;
    m_head = 0;
    m_count = 0;
    for (int32_t& value : m_values) value = 0;
}

bool nInterfaceChannel::Push(int32_t value) {
    if (m_bounce_filter) {
        if (value != 0 && m_last_pushed_non_zero) return false;
        m_last_pushed_non_zero = value != 0;
    }
    m_head = (m_head + 1) % kSize;
    m_values[m_head] = value;
    if (m_count < kSize) ++m_count;
    return true;
}

bool nInterfaceChannel::Pull(int32_t* value, bool consume) {
    if (m_count == 0) return false;
    if (value) *value = m_values[m_head];
    if (consume) {
        m_head = (m_head + kSize - 1) % kSize;
        --m_count;
    }
    return true;
}

bool nInterfaceChannel::Contains(int32_t value) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (m_values[(m_head + kSize - i) % kSize] == value) return true;
    return false;
}
