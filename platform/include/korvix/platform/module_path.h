// The file of the module (program or shared library) that this code was linked into.
#pragma once

#include <string>

#include "support/error/error.h"

namespace korvix::platform {

// The path of the module holding the platform library's code: the engine plug-in's own library
// when the platform library is linked into it, as the system reports it.
Result<std::string> OwnModulePath();

}  // namespace korvix::platform
