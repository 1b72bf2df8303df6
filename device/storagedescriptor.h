// The 1304-byte descriptor of a disk: bus type and five texts. Stored byte for
// byte inside the disk fingerprint of a saved scan, so its layout is fixed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct StorageDescriptor {
    static constexpr size_t kTextSize = 260;
    static constexpr size_t kSize = 1304;

    int32_t busType = 0;
    char vendor[kTextSize] = {};
    char product[kTextSize] = {};
    char revision[kTextSize] = {};
    char serial[kTextSize] = {};
    char busName[kTextSize] = {};

    // Offset | Size | Field: 0|4 bus type, 4|260 vendor, 264|260 product,
    // 524|260 revision, 784|260 serial, 1044|260 bus name.
    [[nodiscard]] std::array<uint8_t, kSize> ToBytes() const;
    static StorageDescriptor FromBytes(const uint8_t* bytes);  // kSize bytes

    // Copies at most 259 bytes and keeps the rest of the field zero.
    static void SetText(char (&field)[kTextSize], const std::string& text);
};

// Bus name shown for a bus type: "USB Device" for 7, empty for types without a name.
const char* GetBusName(int32_t busType);
