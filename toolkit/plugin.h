#pragma once

namespace korvix::toolkit {

// Base class of every plug-in object that a registrar owns.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

}  // namespace korvix::toolkit
