// The notify window of the result browser's panes: the window that handled
// their private messages now has slots of the same names, and a pane's
// signal is connected to the slot the window has.
#pragma once

#include <QMetaMethod>
#include <QMetaObject>

class QObject;

// Connects signal of sender to window's slot with the given signature
// ("OnCheckStateChanged()"); a window without such a slot gets nothing.
// The previous connection, if any, is cut first.
void ConnectNotifyWnd(QMetaObject::Connection& connection, QObject* sender, const QMetaMethod& signal,
                      QObject* window, const char* slot);
