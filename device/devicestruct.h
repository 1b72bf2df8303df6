// One disk row of the page host. The first 62 bytes are stored in a saved scan.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class iDevice;
class CDevice;

struct DeviceStruct {
    static constexpr size_t kStoredSize = 62;
    static constexpr size_t kTextSize = 50;

    // Offset | Size | Field
    iDevice* m_device = nullptr;  //  0 |  4 | the disk as a sector device (pointer, not kept)
    uint32_t m_reserved = 0;      //  4 |  4 | 0
    CDevice* m_disk = nullptr;    //  8 |  4 | the same disk (pointer, not kept)
    char m_text[kTextSize] = {};  // 12 | 50 | vendor, product and bus, NUL-terminated, at most 49 bytes

    // A non-null pointer is stored as 1.
    [[nodiscard]] std::array<uint8_t, kStoredSize> ToBytes() const;
    static DeviceStruct FromBytes(const uint8_t* bytes);

    void SetText(const std::string& text);
    [[nodiscard]] std::string GetText() const;
};
