#include "files/platform_objects.h"

namespace quorix {

ObjectRef CreateFileSystemObject() { ThrowNotImplemented("Scripting.FileSystemObject", "create"); }
ObjectRef CreateTextStream() { ThrowNotImplemented("ADODB.Stream", "create"); }

}  // namespace quorix
