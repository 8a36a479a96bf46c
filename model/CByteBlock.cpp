/*
 * Replaces or frees the buffer's memory and keeps the inherited pointer and length in step with
 * it.
 */
#include "model/CByteBlock.h"

#include <new>

void CByteBuffer::Allocate(std::int32_t n) {
    Release();
    if (n < 0)
        return;
    // Zero bytes still allocate one, so an empty success has a non-null pointer, unlike a failure.
    m_owned.reset(new (std::nothrow) std::uint8_t[n > 0 ? n : 1]());
    if (!m_owned)
        return;
    m_data = m_owned.get();
    m_length = n;
}

void CByteBuffer::Release() {
    m_owned.reset();
    m_data = nullptr;
    m_length = 0;
}
