// The path a preview opens: the program's own pictures, named "res//name"
// as the file-found page names them, come from the compiled-in resources;
// every other path is a file of the machine.
#pragma once

#include <QString>

[[nodiscard]] QString ResolvePreviewPath(const QString& path);
