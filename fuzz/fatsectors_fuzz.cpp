// FAT boot sectors, directory sectors and table copies as the scan meets
// them loose on a disk: each reader sees only its own bytes, and none may
// read past them, loop, or answer with fields of a sector it refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "device/idevice.h"
#include "filesystem/fatbootsector.h"
#include "filesystem/fatdirentry.h"
#include "filesystem/fatevidence.h"
#include "filesystem/fatfoldersectorcheck.h"
#include "filesystem/fattable.h"
#include "fuzz/fuzzsupport.h"
#include "tools/api/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    const std::span<const uint8_t> all(data, size);

    // The boot sector: a refused sector answers zeros.
    const CFATBootSector boot(all);
    volatile uint64_t sink = boot.GetSectorsPerCluster() + boot.GetReservedSectors() + boot.GetReservedSectorsRaw() +
                             boot.GetNumberOfFATs() + boot.GetRootEntryCount() + boot.GetFATSize() +
                             boot.GetRootCluster() + boot.GetTotalSectors();
    if (boot.GetFATType() == 0 && boot.GetTotalSectors() + boot.GetFATSize() + boot.GetSectorsPerCluster() != 0)
        __builtin_trap();
    if (size < 512 && boot.GetFATType() != 0) __builtin_trap();
    (void)HasBootSignature(all);

    // Every 512-byte slice as directory data and as a table start; every
    // 32-byte slice as an entry, a short view included.
    for (size_t off = 0; off < size; off += 512) {
        const std::span<const uint8_t> sector = all.subspan(off, std::min<size_t>(512, size - off));
        CFATFolderSectorCheck check;
        const int kind = check.Check(sector);
        if (kind != 0 && sector.size() < 512) __builtin_trap();
        sink = sink + check.m_validEntries + check.m_dotCluster + check.m_dotDotCluster + check.m_largestCluster;
        sink = sink + IsFATTableSector(sector) + CFAT12Table::IsTableStart(sector) +
               CFAT16Table::IsTableStart(sector) + CFAT32Table::IsTableStart(sector);
    }
    std::u16string joined;
    for (size_t off = 0; off < size; off += 32) {
        const CFATDirEntry entry(all.subspan(off, std::min<size_t>(32, size - off)));
        sink = sink + entry.GetFirstCluster() + entry.GetSize() + entry.IsDirectory() + entry.IsDeleted() +
               entry.IsEnd() + entry.IsLongNameEntry() + entry.IsVolumeLabel() + entry.IsValid(true) +
               entry.IsValid(false);
        // Dates aside, the same verdict: what IsValid takes is well formed.
        if (entry.IsValid(false) && !entry.IsWellFormed()) __builtin_trap();
        const std::string shortName = entry.GetShortName(false);
        const std::string label = entry.GetShortName(true);
        if (shortName.size() > 12 * 3 || label.size() > 11 * 3) __builtin_trap();
        std::string part;
        if (entry.GetLongNamePart(part) && part.size() > 13 * 3) __builtin_trap();
        const std::u16string units = entry.GetLongNameUnits();
        if (units.size() > 13) __builtin_trap();
        if (joined.size() < 20 * 13) joined += units;
        (void)IsValidFileName(shortName);
        (void)HasValidShortNameChars(entry.Bytes());
    }
    (void)IsValidFileName(Utf16ToUtf8(joined));

    // The input as one table copy of each width, read through a device.
    CMemoryDevice device(fuzzsupport::SectorBytes(data, size, 512), 512);
    device.RefuseReadsPastTheEnd();
    const uint32_t sectors = static_cast<uint32_t>(device.GetSectorCount());
    for (int type = 1; type <= 3; ++type) {
        std::unique_ptr<IRealFATTable> table = CreateFATTable(&device, type, 0, sectors);
        if (!table) continue;
        const uint32_t n = table->GetEntryCount();
        for (uint32_t c = 0; c < n + 2 && c < 70000; c += 1 + c / 64) sink = sink + table->GetEntry(c);
        sink = sink + table->GetEntry(0xFFFFFFFFu);
        // Files whose first clusters and sizes are the input's first words:
        // each judged, none claiming more than the table holds.
        std::vector<FATFileChain> files;
        for (size_t at = 0; at + 4 <= size && files.size() < 16; at += 4)
            files.push_back({static_cast<uint32_t>(data[at] | data[at + 1] << 8), uint64_t{data[at + 2]} + 1});
        uint64_t claimed = 0;
        for (const FATChainClaim& claim : table->ClaimChains(files)) claimed += claim.claimed;
        if (claimed > n) __builtin_trap();
    }
    (void)sink;
    return 0;
}
