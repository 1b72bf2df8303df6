// The one door to raw bytes read from a disk: bounds-checked little- and
// big-endian getters over a span. Nothing casts a buffer onto a struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

class ByteView {
public:
    ByteView() = default;
    ByteView(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}
    ByteView(std::span<const uint8_t> bytes) : m_data(bytes.data()), m_size(bytes.size()) {}

    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] const uint8_t* data() const { return m_data; }
    [[nodiscard]] bool empty() const { return m_size == 0; }

    // True when [off, off + len) lies inside the view; never overflows.
    [[nodiscard]] bool Has(size_t off, size_t len) const {
        return off <= m_size && len <= m_size - off;
    }

    // Sub-view; an out-of-range request gives an empty view.
    [[nodiscard]] ByteView Sub(size_t off, size_t len) const {
        return Has(off, len) ? ByteView(m_data + off, len) : ByteView();
    }
    [[nodiscard]] ByteView From(size_t off) const {
        return off <= m_size ? ByteView(m_data + off, m_size - off) : ByteView();
    }

    // Getters give 0 outside the view; callers that must tell check Has first.
    [[nodiscard]] uint8_t U8(size_t off) const { return Has(off, 1) ? m_data[off] : 0; }
    [[nodiscard]] uint16_t Le16(size_t off) const { return static_cast<uint16_t>(Le(off, 2)); }
    [[nodiscard]] uint32_t Le32(size_t off) const { return static_cast<uint32_t>(Le(off, 4)); }
    [[nodiscard]] uint64_t Le64(size_t off) const { return Le(off, 8); }
    [[nodiscard]] uint16_t Be16(size_t off) const { return static_cast<uint16_t>(Be(off, 2)); }
    [[nodiscard]] uint32_t Be32(size_t off) const { return static_cast<uint32_t>(Be(off, 4)); }
    [[nodiscard]] uint64_t Be64(size_t off) const { return Be(off, 8); }
    [[nodiscard]] int16_t LeS16(size_t off) const { return static_cast<int16_t>(Le16(off)); }
    [[nodiscard]] int32_t LeS32(size_t off) const { return static_cast<int32_t>(Le32(off)); }
    [[nodiscard]] int64_t LeS64(size_t off) const { return static_cast<int64_t>(Le64(off)); }

    // Little-endian unsigned value of 1 to 8 bytes (NTFS run fields, 48-bit references).
    [[nodiscard]] uint64_t Le(size_t off, size_t len) const {
        if (len > 8 || !Has(off, len)) return 0;
        uint64_t v = 0;
        for (size_t i = len; i-- > 0;) v = (v << 8) | m_data[off + i];
        return v;
    }
    [[nodiscard]] uint64_t Be(size_t off, size_t len) const {
        if (len > 8 || !Has(off, len)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < len; ++i) v = (v << 8) | m_data[off + i];
        return v;
    }

    // Whether the bytes at off equal the given ones exactly.
    [[nodiscard]] bool Equals(size_t off, const void* bytes, size_t len) const {
        return Has(off, len) && std::memcmp(m_data + off, bytes, len) == 0;
    }
    [[nodiscard]] bool Equals(size_t off, std::string_view text) const {
        return Equals(off, text.data(), text.size());
    }

    // Copies len bytes out; false (and nothing copied) when out of range.
    bool Copy(size_t off, void* out, size_t len) const {
        if (!Has(off, len)) return false;
        if (len) std::memcpy(out, m_data + off, len);
        return true;
    }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Writers for building saved records and test fixtures, same bounds rule.
class ByteWriter {
public:
    ByteWriter(void* data, size_t size) : m_data(static_cast<uint8_t*>(data)), m_size(size) {}
    [[nodiscard]] bool Has(size_t off, size_t len) const { return off <= m_size && len <= m_size - off; }
    bool Le(size_t off, uint64_t v, size_t len) {
        if (len > 8 || !Has(off, len)) return false;
        for (size_t i = 0; i < len; ++i) m_data[off + i] = static_cast<uint8_t>(v >> (8 * i));
        return true;
    }
    bool Be(size_t off, uint64_t v, size_t len) {
        if (len > 8 || !Has(off, len)) return false;
        for (size_t i = 0; i < len; ++i) m_data[off + len - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
        return true;
    }
    bool U8(size_t off, uint8_t v) { return Le(off, v, 1); }
    bool Le16(size_t off, uint16_t v) { return Le(off, v, 2); }
    bool Le32(size_t off, uint32_t v) { return Le(off, v, 4); }
    bool Le64(size_t off, uint64_t v) { return Le(off, v, 8); }
    bool Be16(size_t off, uint16_t v) { return Be(off, v, 2); }
    bool Be32(size_t off, uint32_t v) { return Be(off, v, 4); }
    bool Be64(size_t off, uint64_t v) { return Be(off, v, 8); }
    bool Bytes(size_t off, const void* src, size_t len) {
        if (!Has(off, len)) return false;
        if (len) std::memcpy(m_data + off, src, len);
        return true;
    }

private:
    uint8_t* m_data;
    size_t m_size;
};
