// Page 3 of the wizard: what a scan found, in the Path, Type and Search
// views, to tick and recover.
#pragma once

#include <QString>

#include "app/pageplus.h"

class CRootNode;

class CFileFoundPage : public CPagePlus {
    Q_OBJECT

public:
    explicit CFileFoundPage(QWidget* parent = nullptr);
    ~CFileFoundPage() override;

    void OnNext() override;
    void OnBack() override;
    void OnEnter() override;
    void Reset() override;
    int SaveState(IRSData* store, iCallback* progress) override;
    int LoadState(IRSData* store, iCallback* progress) override;
    void ShowPage() override;

    // The result to show, owned from now on; OnDataReady follows.
    void SetRootNode(CRootNode* root);

    // The status line, which the page host draws in its bottom band in the
    // page's font.
    QString m_statusText;
    // The result shown; freed by Reset.
    CRootNode* m_root = nullptr;
};
