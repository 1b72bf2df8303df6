// Page 0 of the wizard: the choice of a scan mode, which lists the disks,
// partitions or saved scans the mode offers and goes on to the device list.
#pragma once

#include "app/pageplus.h"

class CScanModeSelectPage : public CPagePlus {
    Q_OBJECT

public:
    explicit CScanModeSelectPage(QWidget* parent = nullptr);
    ~CScanModeSelectPage() override;

    void OnNext() override;
    void OnBack() override;
    void OnEnter() override;
    void Reset() override;
    int SaveState(IRSData* store, iCallback* progress) override;
    int LoadState(IRSData* store, iCallback* progress) override;

    // Lists the current scan mode's rows again (Refresh on the device list).
    void RefreshList();

    // Drawn after the page's pictures; nothing here.
    virtual void DrawExtra(QPainter& dc);
};
