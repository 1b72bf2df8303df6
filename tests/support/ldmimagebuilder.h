// Writes dynamic disks for tests, since no Debian tool writes the dynamic-disk
// (LDM) database: a table that marks the disk dynamic (an MBR entry of type
// 0x42, or a GPT whose first entry is the "LDM metadata partition"), the
// PRIVHEAD copies, the tables of contents, the VMDB and the VBLK records of
// the group's disk group, disks, volumes, components and partitions, and the
// volumes' data laid out as their layouts lay it (stripes, RAID-5 parity,
// both plexes of a mirror). Layouts are in docs/formats/ldm.md.
//
// Every disk of a group carries the same records, as on Windows. Images are
// kept as sparse sector maps and written as sparse files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LdmImageBuilder {
public:
    using Block = std::array<uint8_t, 128>;
    using SectorMap = std::map<uint64_t, std::vector<uint8_t>>;

    // One extent of a component on one disk; start is relative to the disk's
    // data area.
    struct Extent {
        int disk = 0;
        uint64_t start = 0;
        uint64_t size = 0;
        uint64_t volumeOffset = 0;
        uint32_t column = 0;
    };
    // Component types: 1 striped, 2 concatenated, 3 RAID-5.
    struct Component {
        uint8_t type = 2;
        std::vector<Extent> extents;
    };
    struct Volume {
        std::string name;
        uint8_t volumeType = 3;  // 3 plain, 4 RAID-5
        uint8_t partitionType = 0x07;
        uint64_t size = 0;
        std::vector<Component> components;
    };

    // groupNumber tells disk groups apart by their GUID; disks are numbered
    // alike in every group, so the disks of two groups share identities, as
    // a disk moved to another group keeps its own.
    explicit LdmImageBuilder(std::string groupName = "TestDg0", uint64_t groupNumber = 1);

    // A disk of the group; returns its index. The data area starts at sector
    // 63 (MBR) or 4096 (GPT); the database fills the last 2048 sectors (MBR)
    // or the metadata partition at sectors 34 to 2081 (GPT).
    int AddDisk(uint64_t sectors, bool gpt = false);
    // The disk's record gives its identity as 16 raw bytes (type 0x44).
    void SetGuidDiskRecord(int disk, bool raw) { m_disks.at(static_cast<size_t>(disk)).guidRecord = raw; }
    // The committed (and pending) sequence the VMDB carries; by default the
    // sequence of the last record. A member that missed the group's later
    // changes carries a lower one.
    void SetSequence(uint64_t sequence) { m_sequence = sequence; }

    int AddVolume(Volume volume);
    int AddSimple(int disk, uint64_t start, uint64_t size, uint8_t partitionType = 0x07);
    int AddSpanned(const std::vector<Extent>& extents, uint8_t partitionType = 0x07);
    // One column of columnSectors per disk, each at start on its disk.
    int AddStriped(const std::vector<int>& disks, uint64_t start, uint64_t columnSectors,
                   uint8_t partitionType = 0x07);
    int AddRaid5(const std::vector<int>& disks, uint64_t start, uint64_t columnSectors,
                 uint8_t partitionType = 0x07);
    // Two simple plexes of the same size.
    int AddMirror(const Extent& plex1, const Extent& plex2, uint8_t partitionType = 0x07);

    // Writes volume sectors through the volume's layout.
    void WriteVolume(int volume, uint64_t firstSector, const uint8_t* bytes, uint64_t sectors);
    // Every sector v of the volume holds the 8-byte value (tag << 48) | v.
    void StampVolume(int volume, uint64_t tag);

    [[nodiscard]] int DiskCount() const { return static_cast<int>(m_disks.size()); }
    [[nodiscard]] std::string DiskId(int disk) const { return m_disks.at(static_cast<size_t>(disk)).id; }
    [[nodiscard]] uint64_t DataStart(int disk) const;
    [[nodiscard]] uint64_t DatabaseStart(int disk) const;
    [[nodiscard]] uint64_t DiskSectors(int disk) const { return m_disks.at(static_cast<size_t>(disk)).sectors; }
    [[nodiscard]] const Volume& GetVolume(int volume) const { return m_volumes.at(static_cast<size_t>(volume)); }

    // The whole disk: tables, database and volume data.
    [[nodiscard]] SectorMap Sectors(int disk) const;
    // The same as a sparse file of the disk's size.
    bool WriteImage(int disk, const std::string& path) const;
    // The database's VBLK blocks in the order written.
    [[nodiscard]] std::vector<Block> Blocks() const;

    // Encoders of the record fields and of one record as its blocks.
    static std::vector<uint8_t> Var(uint64_t value);
    static std::vector<uint8_t> Text(const std::string& text);
    static std::vector<Block> EncodeVblk(uint32_t group, uint32_t firstSequence, uint8_t type, uint8_t flags,
                                         const std::vector<uint8_t>& data);
    // A GUID's text as 16 bytes in text order.
    static std::array<uint8_t, 16> GuidBytes(const std::string& text);

private:
    struct Disk {
        uint64_t sectors = 0;
        bool gpt = false;
        bool guidRecord = false;
        std::string id;
        SectorMap data;  // volume data written so far
    };

    // Where volume sector v lies: disk and disk sector, for each copy.
    struct Place {
        int disk;
        uint64_t sector;
    };
    std::vector<Place> Map(const Volume& volume, uint64_t sector) const;
    void PutSector(int disk, uint64_t sector, const uint8_t* bytes);
    std::vector<Block> BuildBlocks(uint64_t* lastSequence) const;
    void WritePrivHead(int disk, uint8_t* sector, uint64_t primaryLba) const;

    std::string m_groupName;
    std::string m_groupId;
    std::vector<Disk> m_disks;
    std::vector<Volume> m_volumes;
    uint64_t m_sequence = 0;  // 0: the last record's
};
