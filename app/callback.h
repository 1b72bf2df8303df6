// The progress of loading a saved scan, as the loader reports it on its
// worker, forwarded to the loading pane. Never cancels.
#pragma once

#include "filesystem/callback.h"

class CSaveResultDlg;

class CCallback : public iCallback {
public:
    explicit CCallback(CSaveResultDlg* pane) : m_pane(pane) {}

    void Begin(const std::string& text, int total) override;
    void Step(int count) override;
    void SetPos(int position, int force) override;
    void End() override;
    int Poll() override { return 0; }

private:
    CSaveResultDlg* m_pane;
};
