#include "deep_scan/rawsearchcontroller.h"

#include <cstring>

#include "deep_scan/rawsectorwindow.h"
#include "device/database.h"
#include "device/idevice.h"
#include "filesystem/knownfiletypes.h"
#include "filesystem/rawfileinfo.h"
#include "filesystem/rawfileinfolist.h"

void CRAWSearchController::BeginScan() {
    (void)GetRawFileAnalysers();
    m_pollStop = CDataBase::GetInstance()->m_scanStopped == 0;
}

std::atomic<uint64_t>* CRAWSearchController::GetCategoryCounter(int type) {
    CDataBase* db = CDataBase::GetInstance();
    switch (type) {
        case RAW_FILE_TYPE_3GP: case RAW_FILE_TYPE_AVI: case RAW_FILE_TYPE_FLV: case RAW_FILE_TYPE_MOV:
        case RAW_FILE_TYPE_MP3: case RAW_FILE_TYPE_MP4: case RAW_FILE_TYPE_OGG: case RAW_FILE_TYPE_WMV:
        case RAW_FILE_TYPE_WMA:
            return &db->m_videoCount;
        case RAW_FILE_TYPE_BMP: case RAW_FILE_TYPE_DWG: case RAW_FILE_TYPE_DXF: case RAW_FILE_TYPE_ICO:
        case RAW_FILE_TYPE_JPG: case RAW_FILE_TYPE_JPG_CAMERA: case RAW_FILE_TYPE_PNG: case RAW_FILE_TYPE_PSD:
        case RAW_FILE_TYPE_ARW: case RAW_FILE_TYPE_CR2: case RAW_FILE_TYPE_NEF: case RAW_FILE_TYPE_RAF:
        case RAW_FILE_TYPE_DNG_PENTAX: case RAW_FILE_TYPE_DNG: case RAW_FILE_TYPE_PEF:
            return &db->m_pictureCount;
        case RAW_FILE_TYPE_DBX: case RAW_FILE_TYPE_PST:
            return &db->m_mailCount;
        case RAW_FILE_TYPE_DOC: case RAW_FILE_TYPE_PPT: case RAW_FILE_TYPE_RTF: case RAW_FILE_TYPE_XLS:
        case RAW_FILE_TYPE_XLSX: case RAW_FILE_TYPE_PPTX: case RAW_FILE_TYPE_DOCX:
            return &db->m_documentCount;
        case RAW_FILE_TYPE_GZ: case RAW_FILE_TYPE_RAR: case RAW_FILE_TYPE_TAR: case RAW_FILE_TYPE_ZIP:
            return &db->m_archiveCount;
        default:
            return nullptr;
    }
}

int CRAWSearchController::ProcessSectors(const uint8_t* buffer, uint64_t firstSector, uint64_t sectorCount,
                                         CSearchStatistics* stats) {
    (void)stats;
    if (!buffer || GetRawFileAnalysers().empty()) return 1;
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t bps = db->m_bytesPerSector;
    // Whole 512-byte units per sector; other sizes have no units to test.
    if (bps == 0 || bps % kRawUnitBytes != 0) return 1;

    CWalkStopScope stopScope(m_pollStop ? &db->m_scanStopped : nullptr);
    const uint64_t deviceSectors = m_device ? m_device->GetSectorCount() : 0;
    for (uint64_t i = 0; i < sectorCount; ++i) {
        // Only the first unit of each sector can start a file.
        const uint8_t* unit = buffer + i * bps;
        uint32_t head;
        std::memcpy(&head, unit, 4);
        if (head == 0) continue;

        // A fresh candidate per unit: nothing a failed attempt left can leak
        // into the next one.
        CRawFileInfo candidate;
        if (!m_analyser.Identify(unit, &candidate)) continue;
        candidate.m_startSector = firstSector + i;
        if (candidate.m_size == 0) {
            if (!m_device || !m_analyser.ComputeSize(&candidate, m_device)) continue;
            if (IsWalkStopped()) return 1;  // the driver sees the flag before the next block
        }
        // A header or walk may claim more than the device holds from here:
        // the file is cut by the device's end, and where it ends is not
        // known (the tree lists it up to the next start, marked).
        if (deviceSectors > candidate.m_startSector) {
            const uint64_t room = deviceSectors - candidate.m_startSector;
            if (room <= UINT64_MAX / bps && candidate.m_size > room * bps) candidate.m_size = 0;
        }
        if (!m_rawFileList) continue;
        m_rawFileList->Add(new CRawFileInfo(candidate));
        db->m_fileCount += 1;
        if (std::atomic<uint64_t>* counter = GetCategoryCounter(candidate.m_type)) *counter += 1;
    }
    return 1;
}
