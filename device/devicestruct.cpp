#include "device/devicestruct.h"

#include <cstring>

#include "tools/api/byteview.h"
#include "tools/api/text.h"

static_assert(12 + DeviceStruct::kTextSize == DeviceStruct::kStoredSize);

std::array<uint8_t, DeviceStruct::kStoredSize> DeviceStruct::ToBytes() const {
    std::array<uint8_t, kStoredSize> out{};
    ByteWriter w(out.data(), out.size());
    w.Le32(0, m_device ? 1u : 0u);
    w.Le32(4, m_reserved);
    w.Le32(8, m_disk ? 1u : 0u);
    w.Bytes(12, m_text, kTextSize);
    return out;
}

DeviceStruct DeviceStruct::FromBytes(const uint8_t* bytes) {
    DeviceStruct d;
    ByteView v(bytes, kStoredSize);
    d.m_reserved = v.Le32(4);
    v.Copy(12, d.m_text, kTextSize);
    d.m_text[kTextSize - 1] = 0;
    return d;
}

void DeviceStruct::SetText(const std::string& text) {
    std::memset(m_text, 0, sizeof m_text);
    const std::string cut = CutUtf8(text, kTextSize - 1);
    std::memcpy(m_text, cut.data(), cut.size());
}

std::string DeviceStruct::GetText() const { return std::string(m_text, strnlen(m_text, kTextSize)); }
