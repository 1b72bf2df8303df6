// Page 2 of the wizard, in lost partition recovery: the partitions the scan
// found, to tick the ones whose files are wanted.
#pragma once

#include "app/pageplus.h"

class CSelectPartitionPage : public CPagePlus {
    Q_OBJECT

public:
    explicit CSelectPartitionPage(QWidget* parent = nullptr);
    ~CSelectPartitionPage() override;

    void OnNext() override;
    void OnBack() override;
    void OnEnter() override;
    void Reset() override;
    int SaveState(IRSData* store, iCallback* progress) override;
    int LoadState(IRSData* store, iCallback* progress) override;
    void ShowPage() override;

    // Empties the partitions offered in the list (their records belong to
    // the scan's controllers).
    void ClearCandidates();
};
