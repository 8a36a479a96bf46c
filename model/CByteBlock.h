#pragma once
// A view of bytes (CByteBlock) and an owning byte buffer (CByteBuffer).

#include <cstdint>
#include <memory>

class CByteBlock {
public:
    CByteBlock() = default;
    CByteBlock(const std::uint8_t* data, std::int32_t length)
        : m_data(const_cast<std::uint8_t*>(data)), m_length(length) {}
    virtual ~CByteBlock() = default;

    std::uint8_t* m_data = nullptr; // not owned by a plain block
    std::int32_t m_length = 0;
};

class CByteBuffer : public CByteBlock {
public:
    CByteBuffer() = default;
    ~CByteBuffer() override { Release(); }
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // Replaces the data by n zeroed bytes; the buffer stays empty when n is negative or memory runs out.
    void Allocate(std::int32_t n);
    // Frees the data: null pointer, length 0.
    void Release();

private:
    std::unique_ptr<std::uint8_t[]> m_owned;
};
