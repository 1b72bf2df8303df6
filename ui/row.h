// One row of the device display: up to three cells of text, a picture of
// the device kind in the first, and what the pages read back when the user
// goes on (the disk or volume record, the saved-scan path, an unallocated
// area's sectors, the file-system code). CDeviceRowInfo is what a page fills
// to make one.
//
// A row keeps its record pointer opaque and never reads through it. The
// records belong to the page host (disks) and to the enumerator (volumes),
// so the rows go first: the display is emptied before either list is.
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QPainter;
class QFont;

enum DeviceRowKind : int {
    DEVICE_ROW_DISK = 1,
    DEVICE_ROW_PARTITION = 3,
    DEVICE_ROW_UNALLOCATED = 4,
    DEVICE_ROW_SAVED_SCAN = 5,
    DEVICE_ROW_USB = 6,
    DEVICE_ROW_BITLOCKER = 7,
};

// A row as a page describes it; a null text counts as empty.
struct CDeviceRowInfo {
    int m_kind = 0;
    const char* m_name = nullptr;
    // Saved scan: its date; partition: the file-system name.
    const char* m_fileSystem = nullptr;
    // Size text, or a saved scan's recovery mode.
    const char* m_sizeText = nullptr;
    const char* m_path = nullptr;
    int m_fileSystemCode = 0;
    // Saved scan: 1 lost partition recovery, 0 lost file recovery.
    int m_resultKind = 0;
    uint64_t m_sectorCount = 0;
    // The disk's text, for lost file recovery's third column.
    const char* m_details = nullptr;
    void* m_device = nullptr;
    int m_isUnallocated = 0;
    uint64_t m_areaLength = 0;
    uint64_t m_areaStart = 0;
};

class CRow {
public:
    // One cell.
    struct ITEM_INFO {
        int m_showPicture = 0;
        int m_kind = 0;
        std::string m_text;
        int m_width = 0;
    };

    static constexpr int kMinHeight = 60;
    static constexpr int kPictureWidth = 54;
    static constexpr int kPictureHeight = 32;

    CRow();

    void AddItem(const ITEM_INFO& item);
    void SetDevice(void* device) { m_device = device; }
    void SetPath(const char* path) { m_path = path ? path : ""; }
    // Returns the previous flag.
    int SetSelected(int selected);
    // A bad cell index is a caller's error and changes nothing.
    void SetItemWidth(int index, int width);
    [[nodiscard]] int GetWidth() const;
    // Whether the content point lies in the row.
    [[nodiscard]] bool OnClick(int x, int y) const;
    [[nodiscard]] QRect GetRect() const { return QRect(0, m_top, GetWidth(), m_height); }
    // The tallest cell text in the font it is drawn in, at least kMinHeight.
    void CalcHeight();
    void Draw(QPainter& painter);
    void DrawItem(QPainter& painter, const ITEM_INFO& item, const QRect& rect);

    // The "res" picture of a device kind; empty for a kind without one.
    [[nodiscard]] static QString PictureName(int kind);
    // The font cell texts are drawn and measured in.
    [[nodiscard]] static QFont TextFont();

    int m_resultKind = 2;
    std::string m_name;
    int m_top = 0;
    int m_height = 0;
    int m_selected = 0;
    void* m_device = nullptr;
    std::string m_path;
    int m_isUnallocated = 0;
    uint64_t m_areaStart = 0;
    uint64_t m_areaLength = 0;
    int m_fileSystemCode = 0;
    std::vector<ITEM_INFO> m_items;

private:
    // Selected cells drawn so far in this row: the first draws the left end
    // of the frame, the third the right end.
    int m_selectedCells = 0;
};
