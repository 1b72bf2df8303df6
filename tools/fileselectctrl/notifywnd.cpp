#include "tools/fileselectctrl/notifywnd.h"

#include <QObject>

void ConnectNotifyWnd(QMetaObject::Connection& connection, QObject* sender, const QMetaMethod& signal,
                      QObject* window, const char* slot) {
    if (connection) QObject::disconnect(connection);
    connection = {};
    if (!sender || !window) return;
    const QMetaObject* meta = window->metaObject();
    const int index = meta->indexOfSlot(QMetaObject::normalizedSignature(slot).constData());
    if (index < 0) return;
    connection = QObject::connect(sender, signal, window, meta->method(index));
}
