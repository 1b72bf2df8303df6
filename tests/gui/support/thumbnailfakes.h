// What the thumbnail tests share: pictures made in memory in a given
// format, and extractors to hand a file list pane in place of the disk.
//
//   ScriptedExtractor disk;                       // before the pane
//   disk.Hold();                                  // the next call waits
//   pane.SetThumbnailExtractor(disk.Extractor());
//   ... disk.WaitEntered(); ... disk.Release();
//
// An extractor writes the bytes set for an entry (or the default bytes) to
// the path it is given. Held, it blocks inside the call until released, so
// a test can act while the worker is inside an extraction without any
// sleep. It must outlive every pane it was handed to.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/fileselectctrl/filenodelist.h"

class CNode;

// A picture of one colour in the format ("JPEG", "PNG", "BMP", "GIF", "ICO").
QByteArray PictureBytes(const QSize& size, const QColor& colour, const char* format = "PNG");
// A picture whose left half is one colour and right half another.
QByteArray TwoColourPicture(const QSize& size, const QColor& left, const QColor& right, const char* format);
// A CMYK JPEG as libjpeg writes one (with Adobe's marker): inks that vary
// across the picture.
QByteArray CmykJpeg(const QSize& size);

class ScriptedExtractor {
public:
    ScriptedExtractor() = default;
    ScriptedExtractor(const ScriptedExtractor&) = delete;
    ScriptedExtractor& operator=(const ScriptedExtractor&) = delete;

    [[nodiscard]] ThumbnailExtractor Extractor();

    void SetDefaultBytes(QByteArray bytes);
    void SetBytes(CNode* node, QByteArray bytes);
    // Calls fail (write nothing, answer false).
    void SetFailing(bool failing);
    // The node's bytes are written all but not whole, for this reason (the
    // tree guessed where they lie, a disk in doubt gave them).
    void SetNotWhole(CNode* node, std::string reason);
    // The next calls wait inside until Release (all of them) or ReleaseOne
    // (the one held now, or the next).
    void Hold();
    void Release();
    void ReleaseOne();
    // Waits until the nth held call (counted from 1) is inside; its entry.
    CNode* WaitEntered(int nth = 1);
    // Waits until `count` calls have returned.
    void WaitReturned(int count);

    [[nodiscard]] int Calls();
    [[nodiscard]] int Returned();
    [[nodiscard]] std::vector<CNode*> Order();
    [[nodiscard]] std::vector<std::string> Paths();
    // Called from the extractor after it wrote, before it returns: what a
    // test wants to do with the entry while the worker holds it.
    void SetAfterWrite(std::function<void(CNode*)> action);

private:
    ExtractOutcome Run(CNode* node, const std::string& path);

    std::mutex m_lock;
    std::condition_variable m_changed;
    QByteArray m_default;
    std::map<CNode*, QByteArray> m_bytes;
    std::map<CNode*, std::string> m_notWhole;
    bool m_failing = false;
    bool m_held = false;
    int m_permits = 0;
    int m_heldCalls = 0;
    CNode* m_entered = nullptr;
    int m_calls = 0;
    int m_returned = 0;
    std::vector<CNode*> m_order;
    std::vector<std::string> m_paths;
    std::function<void(CNode*)> m_afterWrite;
};
