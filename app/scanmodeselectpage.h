// Page 0 of the wizard: the choice of a scan mode. Each of the three picture
// buttons enumerates the disks on a worker (the searching strip moves
// meanwhile), fills the device display with the rows of its mode and goes on
// to the device list:
//   lost partition recovery   one row per disk;
//   lost file recovery        per disk, a row per partition or volume and one
//                             per unallocated area, numbered across disks;
//   scan result list          one row per saved scan.
// Refresh on the device list runs the same listing again.
//
// The enumerator lives as long as the page, and so as long as the page host:
// the devices, windows and volume records it makes are kept for its life,
// since rows, selections and a paused scan point at them.
#pragma once

#include <QPixmap>

#include <atomic>
#include <vector>

#include "app/pageplus.h"
#include "device/database.h"
#include "device/deviceenumerator.h"

class CButtonEx;
class CDevice;
struct DeviceStruct;
struct StorageDescriptor;

constexpr int IDC_LOST_PARTITION_RECOVERY = 1007;
constexpr int IDC_LOST_FILE_RECOVERY = 1008;
constexpr int IDC_SCAN_RESULT_LIST = 1009;

class CScanModeSelectPage : public CPagePlus {
    Q_OBJECT

public:
    // How long the full strip stays on screen before the rows appear, in
    // lost partition recovery and the list of saved scans, and in lost file
    // recovery. Tests set both to 0.
    static inline int s_fullStripMs = 500;
    static inline int s_fullStripLostFileMs = 200;
    // Test runs only (disks named by a test setting): each listing that ends
    // with its rows made says so on stderr, "listing done: N rows", so a
    // test driving the program from outside waits for that and not for a
    // moment of the strip.
    static inline bool s_reportListings = false;

    static constexpr const char* kAccessWarning =
        "Some disks cannot be read without the right to read them. Run the program as root, or add your user to "
        "the disk group and log in again.";

    explicit CScanModeSelectPage(QWidget* parent = nullptr);
    ~CScanModeSelectPage() override;

    void DrawPage(QPainter& dc) override;
    void Layout() override;
    void OnNext() override;
    void OnBack() override;
    void OnEnter() override;
    void Reset() override;
    int SaveState(IRSData* store, iCallback* progress) override;
    int LoadState(IRSData* store, iCallback* progress) override;

    // Lists the current scan mode's rows again (Refresh on the device list).
    void RefreshList();
    // The disks listed again, without rows, for a resume: the store's lists
    // and the page host's disk records then hold the disks there now (one
    // detached and attached again since the last listing is found where it
    // is now; one that is gone is not among them). False when the user quit
    // meanwhile: the caller returns at once.
    bool ListDisksAgain();
    // The worker: the whole enumeration, then the done flag.
    static void EnumThreadProc(CScanModeSelectPage* page);
    // The rows of the partitions and volumes of one disk, in list order.
    void AddPartitionRows(CDevice* disk);
    // The rows of a disk's unallocated areas, numbered on from the last.
    void AddUnallocatedRows(CDevice* disk, DeviceStruct* record);
    // The rows of the saved scans.
    void ListSavedScans();

    // Drawn after the page's pictures; nothing here.
    virtual void DrawExtra(QPainter& dc);

    [[nodiscard]] CDeviceEnumerator& GetEnumerator() { return m_enumerator; }

    CButtonEx* m_btnLostPartition = nullptr;
    CButtonEx* m_btnLostFile = nullptr;
    CButtonEx* m_btnScanResultList = nullptr;

public slots:
    void OnLostPartitionRecovery();
    void OnLostFileRecovery();
    void OnScanResultList();

private:
    void OnCreate();
    // The procedure the three commands share.
    void ListDevices(ScanMode mode);
    // The page host's record of a listed disk.
    DeviceStruct* AddDiskRecord(CDevice* disk, const StorageDescriptor& descriptor);
    void EnableModeButtons(bool enable);

    CDeviceEnumerator m_enumerator;
    // The store's disk list as it was after the last enumeration.
    std::vector<CDevice*> m_devices;
    // Unallocated areas listed since page 0 was last entered.
    int m_unallocatedCount = 0;
    // The rights warning is given once per run of the program.
    bool m_accessWarningShown = false;
    QPixmap m_banner;
    QPixmap m_fileTypes;
};
