// Page 1 of the wizard: the disks, partitions, unallocated areas or saved
// scans of the chosen mode; Scan starts a scan of the chosen row, Resume
// loads a saved scan.
#pragma once

#include "app/pageplus.h"

class CSearchMachine;

class CDeviceListPage : public CPagePlus {
    Q_OBJECT

public:
    explicit CDeviceListPage(QWidget* parent = nullptr);
    ~CDeviceListPage() override;

    void OnNext() override;
    void OnBack() override;
    void OnEnter() override;
    void Reset() override;
    int SaveState(IRSData* store, iCallback* progress) override;
    int LoadState(IRSData* store, iCallback* progress) override;

    // Frees the scan driver, when there is one, and forgets it.
    void DeleteSearchMachine();

    // The scan driver of the last scan; owned.
    CSearchMachine* m_searchMachine = nullptr;
};
