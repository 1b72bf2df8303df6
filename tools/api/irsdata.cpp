#include "tools/api/irsdata.h"

#include "tools/api/byteview.h"

std::array<uint8_t, 16> RSGuid::Bytes() const {
    std::array<uint8_t, 16> out{};
    ByteWriter w(out.data(), out.size());
    w.Le32(0, data1);
    w.Le16(4, data2);
    w.Le16(6, data3);
    w.Bytes(8, data4, 8);
    return out;
}

namespace {
RSGuid GuidFromBytes(ByteView v) {
    RSGuid g{};
    g.data1 = v.Le32(0);
    g.data2 = v.Le16(4);
    g.data3 = v.Le16(6);
    v.Copy(8, g.data4, 8);
    return g;
}
}  // namespace

RSGuid ParseRSGuid(std::span<const uint8_t> bytes) { return GuidFromBytes(ByteView(bytes)); }

bool CRSFileHeader::Parse(std::span<const uint8_t> bytes) {
    const ByteView v(bytes);
    if (!v.Has(0, RS_FILE_HEADER_SIZE)) return false;
    magic = GuidFromBytes(v.Sub(0, 16));
    version = v.LeS32(16);
    descriptionLength = v.LeS32(20);
    v.Copy(24, description, RS_MAX_DESCRIPTION);
    return true;
}

std::array<uint8_t, RS_FILE_HEADER_SIZE> CRSFileHeader::Serialize() const {
    std::array<uint8_t, RS_FILE_HEADER_SIZE> out{};
    ByteWriter w(out.data(), out.size());
    const auto m = magic.Bytes();
    w.Bytes(0, m.data(), m.size());
    w.Le32(16, static_cast<uint32_t>(version));
    w.Le32(20, static_cast<uint32_t>(descriptionLength));
    w.Bytes(24, description, RS_MAX_DESCRIPTION);
    return out;
}

bool CRSSectionHeader::Parse(std::span<const uint8_t> bytes) {
    const ByteView v(bytes);
    if (!v.Has(0, RS_SECTION_HEADER_SIZE)) return false;
    magic = GuidFromBytes(v.Sub(0, 16));
    guid = GuidFromBytes(v.Sub(16, 16));
    length = v.Le32(32);
    return true;
}

std::array<uint8_t, RS_SECTION_HEADER_SIZE> CRSSectionHeader::Serialize() const {
    std::array<uint8_t, RS_SECTION_HEADER_SIZE> out{};
    ByteWriter w(out.data(), out.size());
    const auto m = magic.Bytes();
    const auto g = guid.Bytes();
    w.Bytes(0, m.data(), m.size());
    w.Bytes(16, g.data(), g.size());
    w.Le32(32, length);
    return out;
}
