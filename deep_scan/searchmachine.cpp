#include "deep_scan/searchmachine.h"

#include <cstring>

#include "deep_scan/filesystemcontroller.h"
#include "deep_scan/partitionranking.h"
#include "deep_scan/scanslot.h"
#include "device/database.h"
#include "device/storagedevicewithcache.h"
#include "tools/api/isearch.h"
#include "tools/api/workerwait.h"

namespace {

bool IsSupportedSectorSize(uint32_t bps) { return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096; }

}  // namespace

CSearchMachine::CSearchMachine() : m_statistics(std::make_unique<CSearchStatistics>()) {}

CSearchMachine::~CSearchMachine() = default;

void CSearchMachine::AddController(iFilesystemController* controller) {
    if (controller) m_controllers.push_back(controller);
}

void CSearchMachine::SetDeviceAll(iDevice* device) {
    for (iFilesystemController* c : m_controllers) c->SetDevice(device);
}

void CSearchMachine::SetBlockSizeAll(int sectors) {
    for (iFilesystemController* c : m_controllers) c->SetBlockSize(sectors);
}

void CSearchMachine::BeginScanAll() {
    for (iFilesystemController* c : m_controllers) c->BeginScan();
}

void CSearchMachine::EndScanAll() {
    for (iFilesystemController* c : m_controllers) c->EndScan(m_progress);
}

int CSearchMachine::Search(iSearch* progress, SCAN_RANGE range) {
    CDataBase* db = CDataBase::GetInstance();
    m_progress = progress;
    m_range = range;
    m_scanDone = 0;
    // A scan or tree build already running keeps its list untouched.
    CScanSlot slot;
    if (!slot.Held()) return 0;
    // The records stay with the controllers that made them; they are listed
    // again by the collection below.
    db->m_foundPartitions.clear();
    if (!m_device || !IsSupportedSectorSize(db->m_bytesPerSector)) return 0;
    if (!TryRunWorkerAndWait([this] { ScanThread(); }, 1)) return 0;  // nothing ran

    for (iFilesystemController* c : m_controllers) c->CollectFoundPartitions(db->m_foundPartitions, m_device);
    ScoreFoundPartitions(db->m_foundPartitions);
    SortPartitionsByScore(db->m_foundPartitions);
    return 1;
}

void CSearchMachine::ScanThread() {
    CDataBase* db = CDataBase::GetInstance();

    // A fresh cache per run, sized for this run's sector size.
    m_cacheDevice = std::make_unique<CStorageDeviceWithCache>();
    m_cacheDevice->SetInner(m_device);
    m_cacheDevice->SetBlockSectors(kBlockSectors);
    m_cacheDevice->SetReadAheadMode(m_readAhead);

    SetDeviceAll(m_cacheDevice.get());
    SetBlockSizeAll(static_cast<int>(kBlockSectors));
    BeginScanAll();  // still sees m_scanPaused of the previous run

    // Blocks lie on multiples of 1000 sectors of the device. A range scan
    // covers exactly [first, end): its first and last blocks are cut to the
    // range, and nothing past the device's last sector is read.
    const uint64_t deviceSectors = m_device->GetSectorCount();
    uint64_t first = 0;
    uint64_t end = deviceSectors;
    if (m_range.rangeOnly) {
        first = m_range.firstSector;
        end = first;
        if (first < deviceSectors)
            end = first + (m_range.sectorCount < deviceSectors - first ? m_range.sectorCount : deviceSectors - first);
    }
    m_runFirst = first;
    m_runEnd = end;
    const uint64_t b0 = first / kBlockSectors;
    const uint64_t blocks = end > first ? (end - 1) / kBlockSectors + 1 - b0 : 0;
    const bool wholeDevice = m_range.rangeOnly == 0;

    db->m_progressBlocks = blocks;
    if (m_progress) {
        db->m_progressMax = blocks + 2 * (blocks / 5);
        m_progress->SetRange(0, db->m_progressMax);
        m_progress->SetPaused(false);
    }
    db->m_scanPaused = 0;

    for (uint64_t i = db->m_resumeBlock; i < blocks; ++i) {
        if (m_progress) {
            if (m_progress->IsPaused()) {
                db->m_scanPaused = 1;
                db->m_resumeBlock = i;
                db->m_pausedAtSector = i * kBlockSectors;
                if (wholeDevice) m_progress->SetProgress(blocks, 1);
                break;
            }
            if (m_progress->IsStopped()) {
                db->m_scanStopped = 1;
                break;
            }
        }
        const uint64_t blockStart = (b0 + i) * kBlockSectors;
        const uint64_t sector = blockStart > first ? blockStart : first;
        const uint64_t stop = end - blockStart < kBlockSectors ? end : blockStart + kBlockSectors;
        // The next block may be read while the controllers work on this one
        // (see the cache). A pause or stop seen before it leaves at most that
        // one block read and unused.
        m_cacheDevice->LoadBlock(b0 + i, i + 1 < blocks ? b0 + i + 1 : CStorageDeviceWithCache::kNoBlock);
        ProcessBlock(sector, stop - sector, m_statistics.get());

        if (m_progress) {
            uint64_t position = i;
            if (wholeDevice && !db->m_manyNtfsCandidates) {
                // Single precision as the bar has always had it; the last
                // fifth of the scan's share is left to the NTFS evaluation.
                const float x = static_cast<float>(i);
                const float r = static_cast<float>(blocks / 5) / static_cast<float>(blocks);
                position = static_cast<uint64_t>(x + x * r);
            }
            m_progress->SetProgress(position, 0);
            if (wholeDevice) m_progress->SetStatistics(*m_statistics);
        }
    }

    m_cacheDevice->StopReadAhead();  // nothing is read past the loop
    EndScanAll();
    // The cache device dies with this run: no controller may keep it.
    SetDeviceAll(nullptr);
    if (!db->m_scanPaused) db->m_resumeBlock = 0;
    db->m_progressBlocks = db->m_progressBlocks + db->m_progressBlocks / 5;
    if (m_progress) m_progress->SetProgress(db->m_progressBlocks, 1);
    m_cacheDevice.reset();
    m_scanDone = 1;
}

void CSearchMachine::ProcessBlock(uint64_t firstSector, uint64_t sectorCount, CSearchStatistics* stats) {
    if (sectorCount == 0 || sectorCount > kBlockSectors || !m_device) return;
    const uint32_t bps = CDataBase::GetInstance()->m_bytesPerSector;
    if (!IsSupportedSectorSize(bps)) return;

    // Hand the controllers the cached block itself; only a block the cache
    // could not load is read again, sector by sector.
    const uint8_t* data = nullptr;
    if (m_cacheDevice) {
        uint64_t cached = 0;
        const uint8_t* block = m_cacheDevice->GetBlockData(&cached);
        const uint64_t k = m_cacheDevice->GetCachedBlock();
        if (block && k == firstSector / kBlockSectors) {
            const uint64_t offset = firstSector - k * kBlockSectors;
            if (offset <= cached && sectorCount <= cached - offset) data = block + offset * bps;
        }
    }
    if (!data) data = ReadBlockBySector(firstSector, sectorCount, bps);
    if (!data) return;
    for (iFilesystemController* c : m_controllers) c->ProcessSectors(data, firstSector, sectorCount, stats);
}

const uint8_t* CSearchMachine::ReadBlockBySector(uint64_t firstSector, uint64_t sectorCount, uint32_t bps) {
    // The cache's buffer is free while it holds no block; the next block is
    // being read into its other one.
    uint8_t* out = m_cacheDevice && m_cacheDevice->GetBlockSectors() >= sectorCount
                       ? m_cacheDevice->GetIdleBuffer(bps)
                       : nullptr;
    if (!out) {
        if (!m_blockBuffer || m_blockBufferBytesPerSector != bps) {
            m_blockBuffer = platform::MakeReadBlock(static_cast<size_t>(kBlockSectors) * bps, true);
            m_blockBufferBytesPerSector = m_blockBuffer ? bps : 0;
            if (!m_blockBuffer) return nullptr;
        }
        out = m_blockBuffer.get();
    }
    if (m_device->Read(out, firstSector, sectorCount, bps)) return out;
    for (uint64_t j = 0; j < sectorCount; ++j) {
        uint8_t* sector = out + j * bps;
        if (!m_device->Read(sector, firstSector + j, 1, bps)) {
            std::memset(sector, 0, bps);
            ++m_unreadableSectors;
        }
    }
    return out;
}
