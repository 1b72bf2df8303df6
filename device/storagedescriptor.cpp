#include "device/storagedescriptor.h"

#include <cstring>

#include "tools/api/byteview.h"
#include "tools/api/text.h"

namespace {
constexpr size_t kVendorOff = 4;
constexpr size_t kProductOff = 264;
constexpr size_t kRevisionOff = 524;
constexpr size_t kSerialOff = 784;
constexpr size_t kBusNameOff = 1044;
}  // namespace

std::array<uint8_t, StorageDescriptor::kSize> StorageDescriptor::ToBytes() const {
    std::array<uint8_t, kSize> out{};
    ByteWriter w(out.data(), out.size());
    w.Le32(0, static_cast<uint32_t>(busType));
    w.Bytes(kVendorOff, vendor, kTextSize);
    w.Bytes(kProductOff, product, kTextSize);
    w.Bytes(kRevisionOff, revision, kTextSize);
    w.Bytes(kSerialOff, serial, kTextSize);
    w.Bytes(kBusNameOff, busName, kTextSize);
    return out;
}

StorageDescriptor StorageDescriptor::FromBytes(const uint8_t* bytes) {
    StorageDescriptor d;
    ByteView v(bytes, kSize);
    d.busType = v.LeS32(0);
    v.Copy(kVendorOff, d.vendor, kTextSize);
    v.Copy(kProductOff, d.product, kTextSize);
    v.Copy(kRevisionOff, d.revision, kTextSize);
    v.Copy(kSerialOff, d.serial, kTextSize);
    v.Copy(kBusNameOff, d.busName, kTextSize);
    // Whatever the stored bytes, every text ends inside its field.
    d.vendor[kTextSize - 1] = d.product[kTextSize - 1] = d.revision[kTextSize - 1] = 0;
    d.serial[kTextSize - 1] = d.busName[kTextSize - 1] = 0;
    return d;
}

void StorageDescriptor::SetText(char (&field)[kTextSize], const std::string& text) {
    std::memset(field, 0, kTextSize);
    const std::string cut = CutUtf8(text, kTextSize - 1);
    std::memcpy(field, cut.data(), cut.size());
}

const char* GetBusName(int32_t busType) {
    switch (busType) {
        case 1: return "SCSI Disk Device";
        case 2: return "ATAPI Bus";
        case 3: return "ATA Bus";
        case 4: return "1394 Disk Device";
        case 5: return "SSA Disk Device";
        case 6: return "FIBER Disk Device";
        case 7: return "USB Device";
        case 8: return "RAID Disk Device";
        default: return "";
    }
}
