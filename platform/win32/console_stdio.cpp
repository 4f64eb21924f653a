/*
 * Switches standard output and error to binary mode, so that newlines are written unchanged.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "korvix/platform/console_stdio.h"

namespace korvix::platform {

void UseBinaryStdio() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace korvix::platform
