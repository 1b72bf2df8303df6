#include "app/scanmodeselectpage.h"

#include <QPainter>
#include <QProgressBar>

#include <cstdio>

#include "app/devicelistpage.h"
#include "app/messageboxplus.h"
#include "app/page.h"
#include "app/searchingdevicedlg.h"
#include "app/workscope.h"
#include "device/device.h"
#include "device/devicestruct.h"
#include "device/devicetext.h"
#include "device/dynamicdevice.h"
#include "device/partitionstruct.h"
#include "device/storagedescriptor.h"
#include "platform/disks.h"
#include "recovery/resultfile.h"
#include "tools/api/api.h"
#include "tools/api/filesystemcode.h"
#include "tools/api/workerwait.h"
#include "tools/buttonex/buttonex.h"
#include "tools/uiapi/drawing.h"
#include "tools/uiapi/resourceimages.h"
#include "ui/devicedisplayctrl.h"
#include "ui/devicelistctrl.h"

namespace {

// Longest file-system text a partition row keeps.
constexpr size_t kFileSystemTextSize = 21;

}  // namespace

CScanModeSelectPage::CScanModeSelectPage(QWidget* parent) : CPagePlus(PAGE_SCAN_MODE, parent) { OnCreate(); }

CScanModeSelectPage::~CScanModeSelectPage() {
    // The enumerator goes with the page: nothing may point at its devices
    // and records afterwards.
    CDataBase* db = CDataBase::GetInstance();
    db->m_currentDevice = nullptr;
    db->m_selectedPartition = nullptr;
    db->m_selectedDevice = nullptr;
    m_enumerator.ClearLists();
}

void CScanModeSelectPage::OnCreate() {
    m_btnLostPartition = new CButtonEx(168, 169, 168, 0, this);
    m_btnLostFile = new CButtonEx(170, 171, 170, 0, this);
    m_btnScanResultList = new CButtonEx(174, 175, 174, 0, this);
    m_btnLostPartition->setObjectName(QString::number(IDC_LOST_PARTITION_RECOVERY));
    m_btnLostFile->setObjectName(QString::number(IDC_LOST_FILE_RECOVERY));
    m_btnScanResultList->setObjectName(QString::number(IDC_SCAN_RESULT_LIST));
    connect(m_btnLostPartition, &QAbstractButton::clicked, this, &CScanModeSelectPage::OnLostPartitionRecovery);
    connect(m_btnLostFile, &QAbstractButton::clicked, this, &CScanModeSelectPage::OnLostFileRecovery);
    connect(m_btnScanResultList, &QAbstractButton::clicked, this, &CScanModeSelectPage::OnScanResultList);
    m_banner = CResourceImages::Bitmap(260);
    m_fileTypes = CResourceImages::Bitmap(253);
}

void CScanModeSelectPage::Layout() {
    const int w = width() / 2;
    m_btnLostFile->SizeToBitmap(w - 355, 122);
    m_btnLostPartition->SizeToBitmap(w - 85, 125);
    m_btnScanResultList->SizeToBitmap(w + 185, 120);
}

void CScanModeSelectPage::DrawPage(QPainter& dc) {
    const int w = width() / 2;
    DrawTransparentBitmap(dc, m_banner, w - 270, 0, Qt::white);
    DrawTransparentBitmap(dc, m_fileTypes, w - 240, height() - 120, Qt::white);
    DrawExtra(dc);
}

void CScanModeSelectPage::DrawExtra(QPainter&) {}

void CScanModeSelectPage::OnNext() {
    Cpage* host = Cpage::GetInstance();
    host->m_deviceListPage->SetPrevPage(this);
    host->SwitchToPage(PAGE_DEVICE_LIST);
}

void CScanModeSelectPage::OnBack() {}

void CScanModeSelectPage::OnEnter() {
    m_unallocatedCount = 0;
    // Back here no scan, result or row uses a disk any more: none is held
    // open, so that one detached meanwhile goes at once. The next listing
    // opens again those still there.
    m_enumerator.ReleaseDisks();
}

void CScanModeSelectPage::Reset() {}

int CScanModeSelectPage::SaveState(IRSData*, iCallback*) { return 1; }

int CScanModeSelectPage::LoadState(IRSData*, iCallback*) { return 1; }

void CScanModeSelectPage::OnLostPartitionRecovery() { ListDevices(SCAN_MODE_LOST_PARTITION); }

void CScanModeSelectPage::OnLostFileRecovery() { ListDevices(SCAN_MODE_LOST_FILE); }

void CScanModeSelectPage::OnScanResultList() { ListDevices(SCAN_MODE_RESULT_LIST); }

void CScanModeSelectPage::RefreshList() {
    switch (CDataBase::GetInstance()->m_scanMode) {
    case SCAN_MODE_LOST_PARTITION: OnLostPartitionRecovery(); break;
    case SCAN_MODE_LOST_FILE: OnLostFileRecovery(); break;
    case SCAN_MODE_RESULT_LIST: break;
    }
}

void CScanModeSelectPage::EnumThreadProc(CScanModeSelectPage* page) {
    page->m_enumerator.EnumDevices();
}

void CScanModeSelectPage::EnableModeButtons(bool enable) {
    for (CButtonEx* button : {m_btnLostPartition, m_btnLostFile, m_btnScanResultList}) button->setEnabled(enable);
}

void CScanModeSelectPage::ListDevices(ScanMode mode) {
    Cpage* host = Cpage::GetInstance();
    CDataBase* db = CDataBase::GetInstance();
    CDeviceDisplayCtrl* display = host->m_deviceDisplay;
    CSearchingDeviceDlg* strip = host->m_searchingStrip;

    EnableModeButtons(false);
    // The lists below go; a save still reading the last scan's records ends first.
    Cpage::StopBackgroundSave();
    if (mode != SCAN_MODE_RESULT_LIST) {
        db->m_scanMode = mode;
        display->SetColumnMode(mode);
    }
    // The rows go before the disk records they point at, and so does the
    // selection.
    m_enumerator.ClearLists();
    m_devices.clear();
    display->RemoveAll();
    db->m_selectedDevice = nullptr;
    host->m_disks.clear();

    strip->show();
    strip->raise();
    strip->m_running = 1;
    strip->m_progress->setValue(0);
    {
        // Nothing stops the enumeration: a quit waits for it.
        CWorkScope work;
        (void)TryRunWorkerAndWait([this] { EnumThreadProc(this); }, 0);
        strip->m_progress->setValue(100);
        WaitWithEvents(mode == SCAN_MODE_LOST_FILE ? s_fullStripLostFileMs : s_fullStripMs);
        strip->m_running = 0;
        strip->hide();
        if (work.QuitRequested()) {
            EnableModeButtons(true);
            return;
        }
    }
    if (m_enumerator.WasAccessDenied() && !m_accessWarningShown) {
        m_accessWarningShown = true;
        CMessageBoxPlus(MSGBOX_WARNING, QString::fromUtf8(kAccessWarning)).exec();
    }

    m_devices = *m_enumerator.GetDeviceList();
    for (CDevice* disk : m_devices) {
        DiskGeometry geometry;
        if (mode != SCAN_MODE_RESULT_LIST && disk->GetGeometry(&geometry))
            db->m_bytesPerSector = geometry.bytesPerSector;
        StorageDescriptor descriptor;
        disk->GetDescriptor(&descriptor);
        DeviceStruct* stored = AddDiskRecord(disk, descriptor);
        if (mode == SCAN_MODE_LOST_PARTITION) {
            const uint64_t sectors = disk->GetSectorCount();
            const std::string name =
                CDeviceEnumerator::MakeDiskName(descriptor.vendor, descriptor.product, descriptor.busName);
            const std::string size = FormatSectorSize(sectors);
            CDeviceRowInfo row;
            row.m_kind = descriptor.busType == platform::kBusUsb ? DEVICE_ROW_USB : DEVICE_ROW_DISK;
            row.m_name = name.c_str();
            row.m_sizeText = size.c_str();
            row.m_resultKind = 2;
            row.m_sectorCount = sectors;
            row.m_device = stored;
            display->AddDevice(row);
        } else if (mode == SCAN_MODE_LOST_FILE) {
            AddPartitionRows(disk);
            AddUnallocatedRows(disk, stored);
        }
    }
    if (mode == SCAN_MODE_RESULT_LIST) {
        db->m_scanMode = SCAN_MODE_RESULT_LIST;
        ListSavedScans();
        db->m_backgroundSaveStarted = 1;
    }
    EnableModeButtons(true);
    // From page 0 this goes on to the list; on the list (Refresh) no row is
    // selected any more, so it stays there.
    host->OnNextCommand();
    if (s_reportListings) std::fprintf(stderr, "listing done: %d rows\n", display->GetList()->GetRowCount());
}

DeviceStruct* CScanModeSelectPage::AddDiskRecord(CDevice* disk, const StorageDescriptor& descriptor) {
    Cpage* host = Cpage::GetInstance();
    DeviceStruct record;
    record.m_device = disk;
    record.m_disk = disk;
    record.SetText(CDeviceEnumerator::MakeDiskText(descriptor.vendor, descriptor.product, descriptor.busName));
    host->m_disks.push_back(record);
    return &host->m_disks.back();
}

bool CScanModeSelectPage::ListDisksAgain() {
    Cpage* host = Cpage::GetInstance();
    // The saved-scan rows stay: they point at files, not at these records.
    m_enumerator.ClearLists();
    m_devices.clear();
    CDataBase::GetInstance()->m_selectedDevice = nullptr;
    host->m_disks.clear();
    {
        CWorkScope work;
        (void)TryRunWorkerAndWait([this] { EnumThreadProc(this); }, 0);
        if (work.QuitRequested()) return false;
    }
    m_devices = *m_enumerator.GetDeviceList();
    for (CDevice* disk : m_devices) {
        StorageDescriptor descriptor;
        disk->GetDescriptor(&descriptor);
        AddDiskRecord(disk, descriptor);
    }
    return true;
}

void CScanModeSelectPage::AddPartitionRows(CDevice* disk) {
    CDeviceDisplayCtrl* display = Cpage::GetInstance()->m_deviceDisplay;
    for (PartitionStruct* p : CDataBase::GetInstance()->m_partitions) {
        if (!p || p->m_members[0].m_disk != disk) continue;
        const int code = p->m_fileSystem;
        const std::string name = FormatPartitionName(p);
        char fileSystem[kFileSystemTextSize] = {};
        if (code != FS_UNKNOWN && code != FS_RAW) CDeviceEnumerator::GetFileSystemName(code, fileSystem, sizeof fileSystem);
        const uint64_t sectors = p->m_volumeDevice ? p->m_volumeDevice->GetSectorCount() : 0;
        // A dynamic volume counts 512-byte sectors, whatever its disks have.
        const std::string size = sectors == 0  ? std::string()
                                 : p->m_dynamic ? FormatByteSize(sectors * kDynamicSectorSize)
                                                : FormatSectorSize(sectors);
        CDeviceRowInfo row;
        row.m_kind = p->m_bitLocker ? DEVICE_ROW_BITLOCKER : p->m_usb ? DEVICE_ROW_USB : DEVICE_ROW_PARTITION;
        row.m_name = name.c_str();
        row.m_fileSystem = fileSystem;
        row.m_sizeText = size.c_str();
        row.m_fileSystemCode = code;
        row.m_resultKind = 2;
        row.m_sectorCount = sectors;
        row.m_details = p->m_diskText;
        row.m_device = p;
        display->AddDevice(row);
    }
}

void CScanModeSelectPage::AddUnallocatedRows(CDevice* disk, DeviceStruct* record) {
    CDeviceDisplayCtrl* display = Cpage::GetInstance()->m_deviceDisplay;
    for (const UnallocatedArea& area : m_enumerator.GetUnallocatedAreas(disk)) {
        const std::string name = "(Unallocated" + std::to_string(++m_unallocatedCount) + ")";
        const std::string size = FormatSectorSize(area.m_sectorCount);
        CDeviceRowInfo row;
        row.m_kind = DEVICE_ROW_UNALLOCATED;
        row.m_name = name.c_str();
        row.m_fileSystem = "UNKONWN";
        row.m_sizeText = size.c_str();
        row.m_details = record->m_text;
        row.m_device = record;
        row.m_isUnallocated = 1;
        row.m_areaStart = area.m_firstSector;
        row.m_areaLength = area.m_sectorCount;
        display->AddDevice(row);
    }
}

void CScanModeSelectPage::ListSavedScans() {
    CDeviceDisplayCtrl* display = Cpage::GetInstance()->m_deviceDisplay;
    // ts199 down to ts0; higher numbers are never listed.
    for (const SavedScanEntry& entry : ListSavedScanFiles()) {
        const SavedScanDescription& d = entry.m_description;
        CDeviceRowInfo row;
        row.m_kind = DEVICE_ROW_SAVED_SCAN;
        row.m_name = d.m_info.c_str();
        row.m_fileSystem = d.m_date.c_str();
        row.m_sizeText = d.m_modeText.c_str();
        row.m_path = entry.m_path.c_str();
        row.m_resultKind = d.m_resultKind;
        display->AddDevice(row);
    }
    display->SetColumnMode(SCAN_MODE_RESULT_LIST);
}
