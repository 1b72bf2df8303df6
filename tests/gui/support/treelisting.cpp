#include "gui/support/treelisting.h"

#include "filesystem/node.h"
#include "filesystem/profile.h"

QStringList TreeListing(const CNode* node, const QString& prefix) {
    QStringList out;
    for (const CNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        const QString path = prefix + "/" + QString::fromUtf8(c->GetProfile()->GetName());
        out << path + " " + QString::number(c->GetProfile()->GetSize());
        out << TreeListing(c, path);
    }
    out.sort();
    return out;
}
