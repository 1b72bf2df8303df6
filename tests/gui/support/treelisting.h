// A result tree as text, to compare one tree with another: every entry
// below the node by its path from there ("/DOCS/A.TXT"), a space and its
// size, sorted.
#pragma once

#include <QString>
#include <QStringList>

class CNode;

QStringList TreeListing(const CNode* node, const QString& prefix = QString());
