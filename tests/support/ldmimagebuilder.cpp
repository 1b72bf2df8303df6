/*
 * Builds the disks of a Windows dynamic disk group (LDM) in memory and saves them as image files.
 * The Add methods record the layout; WriteVolume and StampVolume then put volume data on the disks
 * as a sparse map of 512-byte sectors, with mirror copies and RAID-5 parity. Sectors() copies one
 * disk's map and lays the partition tables, the PRIVHEADs, the TOCBLOCKs and the group's database
 * over it, and WriteImage saves that. Disks come first, then volumes, then their data, because
 * each step refers to the one before by index. The metadata is built anew at each call, so it
 * follows later changes to the layout.
 */
#include "support/ldmimagebuilder.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

namespace {

// Sectors in one chunk of a stripe, 64 KiB. The address arithmetic and the stripe size in the
// component record both use it, so the data and its description agree.
constexpr uint64_t kStripe = 128;
// The database area, 1 MiB: the last sectors of an MBR disk, or the metadata partition of a GPT
// disk.
constexpr uint64_t kPrivateSectors = 2048;
constexpr uint64_t kMbrDataStart = 63;
constexpr uint64_t kGptMetadataStart = 34;
// Clear of the metadata partition, which takes sectors 34 to 2081.
constexpr uint64_t kGptDataStart = 4096;
// Regions of the private area, relative to its start (as Windows lays them).
constexpr uint64_t kTocPrimary = 1;
constexpr uint64_t kTocSecondary = 2045;
constexpr uint64_t kConfigStart = 17;
// The regions abut: 17 + 1481 = 1498, the start of the log. A change to one has to move the other.
constexpr uint64_t kConfigSize = 1481;
constexpr uint64_t kLogStart = 1498;
constexpr uint64_t kLogSize = 224;
constexpr uint64_t kSecondaryPrivHead = 1856;
constexpr uint64_t kFixedFileTime = 133537392000000000ull;  // 2024-03-01 12:00 UTC

// Writes the low n bytes of v, n at most 8, and drops higher bits: 0x1234 with n = 4 becomes 00 00
// 12 34.
void PutBe(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[n - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Cuts the text at the width and adds no terminator or padding, so the field must be zeroed
// beforehand.
void PutText(uint8_t* p, const std::string& s, size_t width) {
    std::memcpy(p, s.data(), std::min(s.size(), width));
}
// Sum of every byte but the 4-byte checksum at 0x08, stored big-endian there.
void PutChecksum(uint8_t* sector, size_t size) {
    // Has to run after the other fields are filled in, as a later change to a summed byte would
    // leave the stored sum stale.
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        if (i < 8 || i >= 12) sum += sector[i];
    PutBe(sector + 8, sum, 4);
}
// A GUID's text as the mixed-endian bytes of GPT and Windows structures.
std::array<uint8_t, 16> MixedGuid(const std::string& text) {
    // Only the first three groups are reversed: 5808c8aa-7e8f-42e0 becomes aa c8 08 58 8f 7e e0
    // 42, and the last eight bytes keep their order.
    std::array<uint8_t, 16> b = LdmImageBuilder::GuidBytes(text);
    std::reverse(b.begin(), b.begin() + 4);
    std::reverse(b.begin() + 4, b.begin() + 6);
    std::reverse(b.begin() + 6, b.begin() + 8);
    return b;
}
// The same arguments give the same id on every run, and different ones differ while b fits in 12
// hex digits. The text is 36 characters long, so the buffer has room for it and its terminator.
std::string MakeGuid(uint32_t a, uint64_t b) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-1d2c-4a8b-9e7f-%012llx", a, static_cast<unsigned long long>(b));
    return text;
}
void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& more) {
    out->insert(out->end(), more.begin(), more.end());
}
void AppendZeros(std::vector<uint8_t>* out, size_t n) { out->insert(out->end(), n, 0); }
void AppendBe64(std::vector<uint8_t>* out, uint64_t v) {
    uint8_t b[8];
    PutBe(b, v, 8);
    out->insert(out->end(), b, b + 8);
}

}  // namespace

// The number goes into the group's GUID, so two groups may share a name and still be told apart.
LdmImageBuilder::LdmImageBuilder(std::string groupName, uint64_t groupNumber)
    : m_groupName(std::move(groupName)), m_groupId(MakeGuid(0x6d70ab00, groupNumber)) {}

// Takes two hex digits at a time and skips the dashes, keeping the order of the text. A short text
// leaves zeros at the end, and one that does not start a pair with a hex digit makes std::stoi
// throw.
std::array<uint8_t, 16> LdmImageBuilder::GuidBytes(const std::string& text) {
    std::array<uint8_t, 16> out{};
    size_t n = 0;
    for (size_t i = 0; i + 1 < text.size() && n < 16;) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        out[n++] = static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// Returns the index by which extents and the other methods name the disk. The disk's GUID is
// derived from that index too, so it is unique in the group.
int LdmImageBuilder::AddDisk(uint64_t sectors, bool gpt) {
    Disk d;
    d.sectors = sectors;
    d.gpt = gpt;
    d.id = MakeGuid(0xd15c0000 + static_cast<uint32_t>(m_disks.size()), 0x100 + m_disks.size());
    m_disks.push_back(std::move(d));
    return static_cast<int>(m_disks.size() - 1);
}

uint64_t LdmImageBuilder::DataStart(int disk) const {
    return m_disks.at(static_cast<size_t>(disk)).gpt ? kGptDataStart : kMbrDataStart;
}

// On an MBR disk this counts back from the end, so the disk must hold more than the private area:
// 100000 sectors put the database at 97952.
uint64_t LdmImageBuilder::DatabaseStart(int disk) const {
    const Disk& d = m_disks.at(static_cast<size_t>(disk));
    return d.gpt ? kGptMetadataStart : d.sectors - kPrivateSectors;
}

// An empty name becomes one numbered from the volume's position, Volume1 for the first.
int LdmImageBuilder::AddVolume(Volume volume) {
    if (volume.name.empty()) volume.name = "Volume" + std::to_string(m_volumes.size() + 1);
    m_volumes.push_back(std::move(volume));
    return static_cast<int>(m_volumes.size() - 1);
}

// The start counts from the disk's data start, not from sector 0: start 0 on an MBR disk is sector
// 63. Component type 2 lays its extents end to end.
int LdmImageBuilder::AddSimple(int disk, uint64_t start, uint64_t size, uint8_t partitionType) {
    Volume v;
    v.partitionType = partitionType;
    v.size = size;
    v.components.push_back(Component{2, {Extent{disk, start, size, 0, 0}}});
    return AddVolume(std::move(v));
}

// The volumeOffset of the extents passed in is ignored and worked out from their order: sizes 100
// and 50 get offsets 0 and 100, and the volume has 150 sectors.
int LdmImageBuilder::AddSpanned(const std::vector<Extent>& extents, uint8_t partitionType) {
    Volume v;
    v.partitionType = partitionType;
    Component c{2, {}};
    uint64_t offset = 0;
    for (Extent e : extents) {
        e.volumeOffset = offset;
        offset += e.size;
        c.extents.push_back(e);
    }
    v.size = offset;
    v.components.push_back(std::move(c));
    return AddVolume(std::move(v));
}

// Component type 1: the extent's column number, not its offset, gives its place in the stripe.
// Mapped sectors stay inside a column when columnSectors is a multiple of kStripe.
int LdmImageBuilder::AddStriped(const std::vector<int>& disks, uint64_t start, uint64_t columnSectors,
                                uint8_t partitionType) {
    Volume v;
    v.partitionType = partitionType;
    v.size = columnSectors * disks.size();
    Component c{1, {}};
    for (size_t i = 0; i < disks.size(); ++i)
        c.extents.push_back(Extent{disks[i], start, columnSectors, 0, static_cast<uint32_t>(i)});
    v.components.push_back(std::move(c));
    return AddVolume(std::move(v));
}

int LdmImageBuilder::AddRaid5(const std::vector<int>& disks, uint64_t start, uint64_t columnSectors,
                              uint8_t partitionType) {
    Volume v;
    v.volumeType = 4;
    v.partitionType = partitionType;
    // One column's worth goes to parity: three disks with 1280 sectors each hold 2560 sectors of
    // data.
    v.size = columnSectors * (disks.size() - 1);
    Component c{3, {}};
    for (size_t i = 0; i < disks.size(); ++i)
        c.extents.push_back(Extent{disks[i], start, columnSectors, 0, static_cast<uint32_t>(i)});
    v.components.push_back(std::move(c));
    return AddVolume(std::move(v));
}

// Two components of one extent each make the mirror, and Map then returns a place in both. The
// size is that of the first plex, so the second should match it, and both should have volumeOffset
// 0.
int LdmImageBuilder::AddMirror(const Extent& plex1, const Extent& plex2, uint8_t partitionType) {
    Volume v;
    v.partitionType = partitionType;
    v.size = plex1.size;
    v.components.push_back(Component{2, {plex1}});
    v.components.push_back(Component{2, {plex2}});
    return AddVolume(std::move(v));
}

// Finds where one volume sector lies on the disks: one place for simple, spanned and striped
// volumes, one per plex for a mirror, and for RAID-5 the data sector without its parity. A sector
// outside the extents of a simple or spanned volume gives no place.
std::vector<LdmImageBuilder::Place> LdmImageBuilder::Map(const Volume& v, uint64_t sector) const {
    std::vector<Place> places;
    auto onDisk = [&](const Extent& e, uint64_t inExtent) {
        places.push_back(Place{e.disk, DataStart(e.disk) + e.start + inExtent});
    };
    const bool raid5 = v.volumeType == 4 || (!v.components.empty() && v.components[0].type == 3);
    for (const Component& c : v.components) {
        std::vector<Extent> ext = c.extents;
        if (c.type == 1 || raid5) {
            // Members are numbered by column, whatever order the extents were added in.
            std::stable_sort(ext.begin(), ext.end(), [](const Extent& a, const Extent& b) { return a.column < b.column; });
            const uint64_t n = ext.size();
            uint64_t row, member;
            if (raid5) {
                // A row holds n - 1 data chunks, so RAID-5 needs at least two extents; with one,
                // this would divide by zero.
                row = sector / (kStripe * (n - 1));
                const uint64_t d = (sector / kStripe) % (n - 1);
                // Parity starts on the last member and moves back by one each row: with three
                // members, rows 0 to 3 have it on 2, 1, 0 and 2.
                const uint64_t parity = n - 1 - row % n;
                // Data starts on the member after parity and wraps round. With three members,
                // sector 300 is in row 1, chunk d = 0; parity is on member 1, so the data is on
                // member 2, at member sector 128 + 44 = 172.
                member = (parity + 1 + d) % n;
            } else {
                row = sector / (kStripe * n);
                member = (sector / kStripe) % n;
            }
            // Each row takes one chunk on every member, so the row sets the chunk and the
            // remainder the sector in it.
            const uint64_t m = row * kStripe + sector % kStripe;
            onDisk(ext[member], m - ext[member].volumeOffset);
        } else {
            for (const Extent& e : ext)
                if (sector >= e.volumeOffset && sector < e.volumeOffset + e.size) onDisk(e, sector - e.volumeOffset);
        }
        if (raid5) break;
    }
    return places;
}

// Takes exactly 512 bytes. An absent sector stands for zeros throughout, so writing zeros over old
// data must remove the entry and not just skip the write.
void LdmImageBuilder::PutSector(int disk, uint64_t sector, const uint8_t* bytes) {
    SectorMap& data = m_disks.at(static_cast<size_t>(disk)).data;
    if (std::all_of(bytes, bytes + 512, [](uint8_t b) { return b == 0; })) {
        data.erase(sector);  // keeps the image sparse
        return;
    }
    data[sector].assign(bytes, bytes + 512);
}

// Writes the data first and the parity afterwards, from what the disks then hold. A write that
// covers part of a row therefore still gets a parity that includes the row's older data.
void LdmImageBuilder::WriteVolume(int volume, uint64_t firstSector, const uint8_t* bytes, uint64_t sectors) {
    const Volume& v = m_volumes.at(static_cast<size_t>(volume));
    const bool raid5 = v.volumeType == 4 || (!v.components.empty() && v.components[0].type == 3);
    std::set<uint64_t> rowsTouched;  // row * stripe + offset
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint64_t at = firstSector + i;
        for (const Place& p : Map(v, at)) PutSector(p.disk, p.sector, bytes + i * 512);
        if (raid5) {
            const uint64_t n = v.components[0].extents.size();
            // The key is the sector's offset inside its member, the m of Map. A set is used
            // because several data sectors share one parity sector: with three members, volume
            // sectors 0 and 128 both give key 0.
            rowsTouched.insert(at / (kStripe * (n - 1)) * kStripe + at % kStripe);
        }
    }
    if (!raid5) return;
    // Parity: the XOR of the row's data chunks, on the row's parity member.
    std::vector<Extent> ext = v.components[0].extents;
    // The same order as in Map, so that a member index means the same disk in both.
    std::stable_sort(ext.begin(), ext.end(), [](const Extent& a, const Extent& b) { return a.column < b.column; });
    const uint64_t n = ext.size();
    for (uint64_t key : rowsTouched) {
        const uint64_t row = key / kStripe;
        const uint64_t m = key;  // member sector of this row and offset
        const uint64_t parity = n - 1 - row % n;
        uint8_t x[512] = {};
        for (uint64_t i = 0; i < n; ++i) {
            if (i == parity) continue;
            const SectorMap& data = m_disks.at(static_cast<size_t>(ext[i].disk)).data;
            auto it = data.find(DataStart(ext[i].disk) + ext[i].start + m - ext[i].volumeOffset);
            // An absent sector is all zeros and leaves the XOR as it is.
            if (it == data.end()) continue;
            for (size_t k = 0; k < 512; ++k) x[k] ^= it->second[k];
        }
        PutSector(ext[parity].disk, DataStart(ext[parity].disk) + ext[parity].start + m - ext[parity].volumeOffset, x);
    }
}

// Fills the volume so that every 8 bytes tell which volume and sector they belong to: the tag in
// the top 16 bits, the sector below. Tag 2 and sector 5 give 0x0002000000000005, in the machine's
// byte order. The whole volume is held in memory meanwhile, so it should be small.
void LdmImageBuilder::StampVolume(int volume, uint64_t tag) {
    const uint64_t size = m_volumes.at(static_cast<size_t>(volume)).size;
    std::vector<uint8_t> bytes(static_cast<size_t>(size * 512));
    for (uint64_t s = 0; s < size; ++s) {
        const uint64_t v = (tag << 48) | s;
        for (size_t k = 0; k < 512; k += 8) std::memcpy(bytes.data() + s * 512 + k, &v, 8);
    }
    WriteVolume(volume, 0, bytes.data(), size);
}

// A length byte, then the value big-endian in as few bytes as it needs: 300 becomes 02 01 2C. The
// do loop gives zero one byte as well, 01 00.
std::vector<uint8_t> LdmImageBuilder::Var(uint64_t value) {
    std::vector<uint8_t> out;
    do {
        out.insert(out.begin(), static_cast<uint8_t>(value));
        value >>= 8;
    } while (value);
    out.insert(out.begin(), static_cast<uint8_t>(out.size()));
    return out;
}

// The length goes into a single byte, so the text can have at most 255 bytes.
std::vector<uint8_t> LdmImageBuilder::Text(const std::string& text) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Splits one record over as many 128-byte blocks as it needs. The blocks share the group number,
// and each has its own sequence number, its index and the count, from which a reader can join them
// again.
std::vector<LdmImageBuilder::Block> LdmImageBuilder::EncodeVblk(uint32_t group, uint32_t firstSequence, uint8_t type,
                                                                uint8_t flags, const std::vector<uint8_t>& data) {
    // The first block has 104 bytes of room after its longer header, later ones 112. The 111
    // rounds up: 105 bytes need two blocks, 217 bytes need three.
    const size_t more = data.size() > 104 ? (data.size() - 104 + 111) / 112 : 0;
    const size_t count = 1 + more;
    std::vector<Block> blocks(count);
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) {
        Block& b = blocks[i];
        b.fill(0);
        std::memcpy(b.data(), "VBLK", 4);
        PutBe(b.data() + 0x04, firstSequence + i, 4);
        PutBe(b.data() + 0x08, group, 4);
        PutBe(b.data() + 0x0C, i, 2);
        PutBe(b.data() + 0x0E, count, 2);
        // Only the first block carries the type, the flags and the total length, so its data
        // starts 8 bytes later.
        const size_t at = i == 0 ? 0x18 : 0x10;
        if (i == 0) {
            b[0x12] = flags;
            b[0x13] = type;
            PutBe(b.data() + 0x14, data.size(), 4);
        }
        const size_t n = std::min(data.size() - taken, 128 - at);
        std::memcpy(b.data() + at, data.data() + taken, n);
        taken += n;
    }
    return blocks;
}

// Encodes the whole group, the same for each of its disks. Object ids are given out while walking
// volume by volume, and records refer to their parents by these ids: a component names its volume,
// a partition names its component and its disk. One disk with one simple volume gets ids 1 for the
// group, 2 for the disk, 3 for the volume, 4 for the component and 5 for the partition.
std::vector<LdmImageBuilder::Block> LdmImageBuilder::BuildBlocks(uint64_t* lastSequence) const {
    std::vector<Block> blocks;
    uint32_t group = 0;
    uint32_t sequence = 4;  // 0 to 3 are the VMDB
    // The group number goes up once per record, the sequence once per block, so a record of two
    // blocks uses two sequence numbers.
    auto add = [&](uint8_t type, uint8_t flags, const std::vector<uint8_t>& data) {
        for (const Block& b : EncodeVblk(++group, sequence, type, flags, data)) {
            blocks.push_back(b);
            ++sequence;
        }
    };
    uint64_t nextId = 1;
    const uint64_t groupObject = nextId++;
    {
        std::vector<uint8_t> d = Var(groupObject);
        Append(&d, Text(m_groupName));
        Append(&d, Text(m_groupId));
        AppendZeros(&d, 4);
        add(0x35, 0, d);
    }
    std::vector<uint64_t> diskObject;
    for (size_t i = 0; i < m_disks.size(); ++i) {
        diskObject.push_back(nextId++);
        std::vector<uint8_t> d = Var(diskObject.back());
        Append(&d, Text("Disk" + std::to_string(i + 1)));
        // Two forms of disk record: type 0x44 holds the GUID as 16 raw bytes, type 0x34 as text.
        // Both come from the id that the disk's PRIVHEAD carries, by which a disk is matched to
        // its record.
        if (m_disks[i].guidRecord) {
            const auto g = GuidBytes(m_disks[i].id);
            d.insert(d.end(), g.begin(), g.end());
            AppendZeros(&d, 4);
            add(0x44, 0, d);
        } else {
            Append(&d, Text(m_disks[i].id));
            Append(&d, Text(""));
            AppendZeros(&d, 4);
            add(0x34, 0, d);
        }
    }
    struct Pending {
        uint8_t type;
        uint8_t flags;
        std::vector<uint8_t> data;
    };
    // Held back so that the records come out by kind, after all volumes, although their ids are
    // taken in the order of the walk.
    std::vector<Pending> components, partitions;
    std::vector<int> extentCount(m_disks.size(), 0);
    for (size_t vi = 0; vi < m_volumes.size(); ++vi) {
        const Volume& v = m_volumes[vi];
        const uint64_t volumeObject = nextId++;
        std::vector<uint8_t> d = Var(volumeObject);
        Append(&d, Text(v.name));
        Append(&d, Text(v.volumeType == 4 ? "raid5" : "gen"));
        d.push_back(0);  // a var of no bytes
        uint8_t state[14] = {};
        std::memcpy(state, "ACTIVE", 6);
        d.insert(d.end(), state, state + 14);
        d.push_back(v.volumeType);
        d.push_back(0);
        d.push_back(1);
        AppendZeros(&d, 3);
        d.push_back(0);
        Append(&d, Var(v.components.size()));
        AppendZeros(&d, 16);
        Append(&d, Var(v.size));
        AppendZeros(&d, 4);
        d.push_back(v.partitionType);
        // A volume GUID made from the index: A0 to AF for the first volume, B0 to BF for the
        // second. It repeats after sixteen volumes.
        for (int k = 0; k < 16; ++k) d.push_back(static_cast<uint8_t>(0xA0 + vi * 16 + k));
        add(0x51, 0, d);
        for (size_t ci = 0; ci < v.components.size(); ++ci) {
            const Component& c = v.components[ci];
            const uint64_t componentObject = nextId++;
            // Striped and RAID-5 components carry extra fields, and the flags must announce them:
            // 0x10 for the stripe size and column count here, 0x08 for the column number in the
            // partition record. A field without its flag, or the reverse, would make the record
            // read wrongly.
            const bool columns = c.type != 2;
            std::vector<uint8_t> cd = Var(componentObject);
            Append(&cd, Text(v.name + "-0" + std::to_string(ci + 1)));
            Append(&cd, Text("ACTIVE"));
            cd.push_back(c.type);
            AppendZeros(&cd, 4);
            Append(&cd, Var(c.extents.size()));
            AppendZeros(&cd, 16);
            Append(&cd, Var(volumeObject));
            cd.push_back(0);
            if (columns) {
                Append(&cd, Var(kStripe));
                Append(&cd, Var(c.extents.size()));
            }
            components.push_back(Pending{0x32, static_cast<uint8_t>(columns ? 0x10 : 0), cd});
            for (const Extent& e : c.extents) {
                std::vector<uint8_t> pd = Var(nextId++);
                // Counts partitions per disk over all volumes, so the names on a disk run
                // Disk1-01, Disk1-02 and so on.
                const int n = ++extentCount[static_cast<size_t>(e.disk)];
                Append(&pd, Text("Disk" + std::to_string(e.disk + 1) + "-0" + std::to_string(n)));
                AppendZeros(&pd, 12);
                AppendBe64(&pd, e.start);
                AppendBe64(&pd, e.volumeOffset);
                Append(&pd, Var(e.size));
                Append(&pd, Var(componentObject));
                Append(&pd, Var(diskObject.at(static_cast<size_t>(e.disk))));
                if (columns) Append(&pd, Var(e.column));
                partitions.push_back(Pending{0x33, static_cast<uint8_t>(columns ? 0x08 : 0), pd});
            }
        }
    }
    for (const Pending& p : components) add(p.type, p.flags, p.data);
    for (const Pending& p : partitions) add(p.type, p.flags, p.data);
    // The counter already stands one past the last block.
    if (lastSequence) *lastSequence = sequence - 1;
    return blocks;
}

std::vector<LdmImageBuilder::Block> LdmImageBuilder::Blocks() const { return BuildBlocks(nullptr); }

// Fills one copy of the PRIVHEAD. The copies of a disk differ only in primaryLba, the place
// written into each, and in the checksum that follows from it.
void LdmImageBuilder::WritePrivHead(int disk, uint8_t* s, uint64_t primaryLba) const {
    const Disk& d = m_disks.at(static_cast<size_t>(disk));
    std::memset(s, 0, 512);
    std::memcpy(s, "PRIVHEAD", 8);
    PutBe(s + 0x0C, 2, 2);
    PutBe(s + 0x0E, 12, 2);
    PutBe(s + 0x10, kFixedFileTime, 8);
    PutBe(s + 0x18, 1, 8);
    PutBe(s + 0x20, primaryLba, 8);
    PutBe(s + 0x28, kSecondaryPrivHead, 8);
    PutText(s + 0x30, d.id, 64);
    PutText(s + 0x70, MakeGuid(0x4057, 7), 64);
    PutText(s + 0xB0, m_groupId, 64);
    PutText(s + 0xF0, m_groupName, 31);
    PutBe(s + 0x10F, 512, 4);
    const uint64_t dataStart = DataStart(disk);
    const uint64_t dbStart = DatabaseStart(disk);
    // The data area ends before the backup GPT or before the database. With 100000 sectors that is
    // 95870 sectors on a GPT disk and 97889 on an MBR disk.
    const uint64_t dataSize = d.gpt ? d.sectors - 34 - dataStart : dbStart - dataStart;
    PutBe(s + 0x11B, dataStart, 8);
    PutBe(s + 0x123, dataSize, 8);
    PutBe(s + 0x12B, dbStart, 8);
    PutBe(s + 0x133, kPrivateSectors, 8);
    PutBe(s + 0x13B, kTocPrimary, 8);
    PutBe(s + 0x143, kTocSecondary, 8);
    PutBe(s + 0x14B, 1, 4);
    PutBe(s + 0x14F, 1, 4);
    PutBe(s + 0x153, kConfigSize, 8);
    PutBe(s + 0x15B, kLogSize, 8);
    // The same signature as Sectors() writes at byte 440 of the MBR; a GPT disk has zero.
    PutBe(s + 0x163, d.gpt ? 0 : 0x5EED0000u + static_cast<uint32_t>(disk), 4);
    const auto set = GuidBytes(MakeGuid(0x5e7, 9));
    std::memcpy(s + 0x167, set.data(), 16);
    std::memcpy(s + 0x177, set.data(), 16);
    PutChecksum(s, 512);
}

// Works on a copy, so the stored volume data stays as written and the call can be repeated.
// Metadata is laid over the copy and wins where the two meet.
LdmImageBuilder::SectorMap LdmImageBuilder::Sectors(int disk) const {
    const Disk& d = m_disks.at(static_cast<size_t>(disk));
    SectorMap out = d.data;
    auto sector = [&](uint64_t at) -> uint8_t* {
        auto& v = out[at];
        // Clears the sector, so the code below fills in only what is not zero. Asking for the same
        // sector twice would wipe what was put there.
        v.assign(512, 0);
        return v.data();
    };
    const uint64_t p = DatabaseStart(disk);
    if (d.gpt) {
        uint8_t* mbr = sector(0);
        mbr[446 + 4] = 0xEE;
        PutLe(mbr + 446 + 8, 1, 4);
        // The field has 32 bits, so a larger disk gets the greatest value that fits.
        PutLe(mbr + 446 + 12, std::min<uint64_t>(d.sectors - 1, 0xFFFFFFFFu), 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        // 128 entries of 128 bytes, which is 32 sectors.
        std::vector<uint8_t> entries(32 * 512, 0);
        auto entry = [&](size_t i, const char* type, uint64_t first, uint64_t last, const char* name) {
            uint8_t* e = entries.data() + i * 128;
            const auto t = MixedGuid(type);
            std::memcpy(e, t.data(), 16);
            const auto u = MixedGuid(MakeGuid(0x9a470000 + static_cast<uint32_t>(i), 0x200 + disk));
            std::memcpy(e + 16, u.data(), 16);
            PutLe(e + 32, first, 8);
            PutLe(e + 40, last, 8);
            // ASCII to UTF-16LE: the high byte of each character stays zero.
            for (size_t k = 0; name[k]; ++k) e[56 + 2 * k] = static_cast<uint8_t>(name[k]);
        };
        entry(0, "5808c8aa-7e8f-42e0-85d2-e1e90434cfb3", kGptMetadataStart, kGptMetadataStart + kPrivateSectors - 1,
              "LDM metadata partition");
        // The last sector is inclusive, so the partition covers exactly the data area given in the
        // PRIVHEAD.
        entry(1, "af9b60a0-1431-4f62-bc68-3311714a69ad", kGptDataStart, d.sectors - 35, "LDM data partition");
        // Taken over the full table, empty entries included, and after both entries are in place;
        // the headers below store it.
        const uint32_t entriesCrc = static_cast<uint32_t>(crc32(0, entries.data(), static_cast<uInt>(entries.size())));
        auto header = [&](uint64_t at, uint64_t mine, uint64_t other, uint64_t entriesAt) {
            uint8_t* h = sector(at);
            std::memcpy(h, "EFI PART", 8);
            PutLe(h + 8, 0x00010000, 4);
            PutLe(h + 12, 92, 4);
            PutLe(h + 24, mine, 8);
            PutLe(h + 32, other, 8);
            PutLe(h + 40, 34, 8);
            PutLe(h + 48, d.sectors - 34, 8);
            const auto g = MixedGuid(MakeGuid(0x9d150000, 0x300 + disk));
            std::memcpy(h + 56, g.data(), 16);
            PutLe(h + 72, entriesAt, 8);
            PutLe(h + 80, 128, 4);
            PutLe(h + 84, 128, 4);
            PutLe(h + 88, entriesCrc, 4);
            // The header's CRC is computed with its own field still zero, so it must be the last
            // thing written.
            PutLe(h + 16, static_cast<uint32_t>(crc32(0, h, 92)), 4);
        };
        // Two entries fill 256 bytes, so just the first sector of the table is stored, at sector 2
        // and again in the backup table 33 sectors before the end. The rest stays absent and reads
        // as zeros.
        for (uint64_t i = 0; i < 32; ++i) {
            if (std::all_of(entries.begin() + i * 512, entries.begin() + (i + 1) * 512, [](uint8_t b) { return !b; }))
                continue;
            std::memcpy(sector(2 + i), entries.data() + i * 512, 512);
            std::memcpy(sector(d.sectors - 33 + i), entries.data() + i * 512, 512);
        }
        // Each header names itself and the other one, and its own copy of the table.
        header(1, 1, d.sectors - 1, 2);
        header(d.sectors - 1, d.sectors - 1, 1, d.sectors - 33);
        // On GPT the first copy is in the last sector of the metadata partition, 34 + 2047 = 2081.
        WritePrivHead(disk, sector(p + kPrivateSectors - 1), kPrivateSectors - 1);
    } else {
        uint8_t* mbr = sector(0);
        PutLe(mbr + 440, 0x5EED0000u + static_cast<uint32_t>(disk), 4);
        mbr[446 + 4] = 0x42;
        PutLe(mbr + 446 + 8, kMbrDataStart, 4);
        PutLe(mbr + 446 + 12, std::min<uint64_t>(d.sectors - kMbrDataStart, 0xFFFFFFFFu), 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        // An MBR disk has this copy outside the private area, and a further one in the last sector
        // of the disk, which is also the last of the private area.
        WritePrivHead(disk, sector(6), 6);
        WritePrivHead(disk, sector(d.sectors - 1), kPrivateSectors - 1);
    }
    WritePrivHead(disk, sector(p + kSecondaryPrivHead), kSecondaryPrivHead);

    uint64_t lastSequence = 0;
    const std::vector<Block> blocks = BuildBlocks(&lastSequence);
    // Two pairs of equal copies, at sectors 1 and 2 and at 2045 and 2046 of the private area.
    for (uint64_t toc : {kTocPrimary, kTocPrimary + 1, kTocSecondary, kTocSecondary + 1}) {
        uint8_t* t = sector(p + toc);
        std::memcpy(t, "TOCBLOCK", 8);
        PutBe(t + 0x0C, 1, 8);
        // Describes one region, with its start relative to the private area.
        auto region = [&](uint8_t* r, const char* name, uint64_t start, uint64_t size) {
            PutText(r, name, 8);
            PutBe(r + 0x0A, start, 8);
            PutBe(r + 0x12, size, 8);
            PutBe(r + 0x1A, 6, 2);
            PutBe(r + 0x1C, 1, 2);
        };
        region(t + 0x24, "config", kConfigStart, kConfigSize);
        region(t + 0x46, "log", kLogStart, kLogSize);
        PutChecksum(t, 512);
    }
    // The config region: the VMDB, then the VBLKs, block k at byte 128 k.
    std::vector<uint8_t> config(static_cast<size_t>(kConfigSize * 512), 0);
    uint8_t* vmdb = config.data();
    std::memcpy(vmdb, "VMDB", 4);
    PutBe(vmdb + 0x04, lastSequence, 4);
    PutBe(vmdb + 0x08, 128, 4);
    PutBe(vmdb + 0x0C, 512, 4);
    PutBe(vmdb + 0x10, 1, 2);
    PutBe(vmdb + 0x12, 4, 2);
    PutBe(vmdb + 0x14, 10, 2);
    PutText(vmdb + 0x16, m_groupName, 31);
    PutText(vmdb + 0x35, m_groupId, 64);
    // A non-zero m_sequence replaces the committed sequence number, so a test can set it apart
    // from the one the blocks give. Both committed fields get the same value.
    const uint64_t committed = m_sequence ? m_sequence : lastSequence;
    PutBe(vmdb + 0x75, committed, 8);
    PutBe(vmdb + 0x7D, committed, 8);
    // These totals count the same objects that BuildBlocks turns into records, so the header and
    // the records agree.
    size_t components = 0, partitions = 0;
    for (const Volume& v : m_volumes) {
        components += v.components.size();
        for (const Component& c : v.components) partitions += c.extents.size();
    }
    // Committed records by kind: volumes, components, partitions, disks.
    PutBe(vmdb + 0x85, m_volumes.size(), 4);
    PutBe(vmdb + 0x89, components, 4);
    PutBe(vmdb + 0x8D, partitions, 4);
    PutBe(vmdb + 0x91, m_disks.size(), 4);
    PutBe(vmdb + 0xBD, kFixedFileTime, 8);
    // Block i has sequence number 4 + i and lies at byte 128 * (4 + i), right after the 512 bytes
    // of the VMDB. The bound keeps the copy inside the region.
    for (size_t i = 0; i < blocks.size() && 512 + (i + 1) * 128 <= config.size(); ++i)
        std::memcpy(config.data() + 512 + i * 128, blocks[i].data(), 128);
    for (uint64_t s = 0; s * 512 < config.size(); ++s) {
        const uint8_t* from = config.data() + s * 512;
        // Sectors of zeros stay out of the map, as in PutSector.
        if (std::all_of(from, from + 512, [](uint8_t b) { return b == 0; })) continue;
        std::memcpy(sector(p + kConfigStart + s), from, 512);
    }
    return out;
}

// Returns true only when sizing, every write and the close succeed. After a failure the file stays
// behind, incomplete.
bool LdmImageBuilder::WriteImage(int disk, const std::string& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Gives the file the disk's full size first, so the sectors not in the map read as zeros
    // without being written.
    bool ok = ::ftruncate(fd, static_cast<off_t>(DiskSectors(disk) * 512)) == 0;
    for (const auto& [at, bytes] : Sectors(disk))
        ok = ok && ::pwrite(fd, bytes.data(), 512, static_cast<off_t>(at * 512)) == 512;
    // The close comes first in the expression so that it runs even after a failed write.
    return ::close(fd) == 0 && ok;
}
