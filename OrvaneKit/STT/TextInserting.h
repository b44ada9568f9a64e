#pragma once

#include <stop_token>
#include <string>

namespace orvane {

// Puts the final text into the application that has the keyboard focus.
// Blocks until done; called off the main thread.
class TextInserting {
public:
  virtual ~TextInserting() = default;
  TextInserting(const TextInserting&) = delete;
  TextInserting& operator=(const TextInserting&) = delete;

  // True when the text was delivered as if typed or pasted; false when it could
  // not be (the caller tells the user).
  virtual bool insert(const std::string& text, std::stop_token stop) = 0;

protected:
  TextInserting() = default;
};

}  // namespace orvane
