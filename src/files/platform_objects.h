// The platform objects that Server.CreateObject offers: the file system object and the
// text stream object, our own small objects over std::filesystem.
#pragma once

#include "quorix/object.h"

namespace quorix {

ObjectRef CreateFileSystemObject();
ObjectRef CreateTextStream();

}  // namespace quorix
