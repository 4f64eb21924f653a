// Standard streams of a console program.
#pragma once

namespace korvix::platform {

// Makes the standard output and error streams write bytes as given: no "\r" is added before
// "\n" on Windows. Nothing to do elsewhere.
void UseBinaryStdio();

}  // namespace korvix::platform
