#include "app/childview.h"

#include <QResizeEvent>

#include "app/page.h"
#include "device/database.h"

CChildView::CChildView(QWidget* parent) : QWidget(parent) {
    // The page host first, then the state store.
    m_page = Cpage::GetInstance();
    m_database = CDataBase::GetInstance();
    OnCreate();
}

CChildView::~CChildView() = default;

void CChildView::OnCreate() {
    m_page->setParent(this);
    m_page->setGeometry(rect());
    m_page->show();
    setFocusProxy(m_page);
}

void CChildView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_page->setGeometry(0, 0, width(), height());
}
