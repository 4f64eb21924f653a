// Byte messages between the app and native code, one handler per channel name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvix::toolkit {

// Answers one message; may be called later, but only on the platform thread. An empty reply
// means that nothing handles the message. The reply's bytes are handed over, so that the receiver
// can keep them instead of copying what it decodes from them.
using BinaryReply = std::function<void(std::vector<uint8_t> reply)>;
using BinaryMessageHandler =
    std::function<void(const uint8_t* message, size_t size, BinaryReply reply)>;

// Implemented by the host's engine; plug-ins reach it only through these virtual calls, so that a
// plug-in library never runs the host's copy of this code.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  // Sends a message to the handler of `channel`. Without a handler the reply is empty.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t size,
                    BinaryReply reply) const = 0;
  // Sets or (with an empty handler) removes the handler of `channel`.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace korvix::toolkit
