// The main window's client view: its only content is the page host, which it
// takes as its child and keeps over its whole area.
#pragma once

#include <QWidget>

class CDataBase;
class Cpage;

class CChildView : public QWidget {
    Q_OBJECT

public:
    explicit CChildView(QWidget* parent = nullptr);
    ~CChildView() override;

    [[nodiscard]] Cpage* GetPageHost() const { return m_page; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnCreate();

    Cpage* m_page = nullptr;
    CDataBase* m_database = nullptr;
};
