// One result browser: the folder tree left and the file list pane right, in
// a splitter whose tree column starts 260 pixels wide and is held between
// 200 and 400 after a drag, in the page of the smallest window; in a wider
// window the tree takes the same share of it (and its maximum grows alike),
// so a maximised window does not cut its names at 260 pixels. The frame
// holds no result data: it makes its
// two panes, introduces them to each other and hands them to the page,
// which wires and drives them.
#pragma once

#include <QWidget>

class CExSplitterWnd;
class CFileNodeList;
class CFileTreeCtrl;

class CFileSelectCtrl : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTreeWidth = 260;
    static constexpr int kTreeMinimum = 200;
    static constexpr int kTreeMaximum = 400;
    // The browser's width in the file-found page of the smallest main
    // window (830 wide, the tabs 3 pixels in from each side): the tree keeps
    // its share above it.
    static constexpr int kShareAboveWidth = 824;

    explicit CFileSelectCtrl(QWidget* parent = nullptr);
    ~CFileSelectCtrl() override;

    [[nodiscard]] CFileTreeCtrl* GetTreePane() const;
    [[nodiscard]] CFileNodeList* GetListPane() const;
    [[nodiscard]] CExSplitterWnd* GetSplitter() const { return m_splitter; }
    // Empties both panes, so that nothing of a result tree is kept when the
    // page frees it.
    void Clear();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CExSplitterWnd* m_splitter;
};
