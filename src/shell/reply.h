#pragma once

#include <memory>
#include <string>

#include "support/result.h"

namespace shell {

// The answer to one page call: the JSON text of the value, or one message text.
using Answer = support::Result<std::string>;

// The way back to the page for exactly one call. Safe to use from any thread: the answer is
// handed to the GTK main loop, which delivers it to the page.
class Reply {
public:
  virtual ~Reply() = default;
  // Sends the answer; later calls are ignored.
  virtual void send(Answer answer) = 0;
};

using ReplyPtr = std::shared_ptr<Reply>;

}  // namespace shell
