// For tests: another program on the same X display that takes the clipboard and serves a
// text from it, as a clipboard manager or the user's copy in another application would.
#pragma once
#include <memory>
#include <string>

namespace zv::platform::gtk_detail {

class OtherProgramClipboard {
 public:
  // Takes the clipboard of the display named by $DISPLAY with `text`; holds it until
  // destroyed, or until someone else takes it.
  explicit OtherProgramClipboard(std::string text);
  ~OtherProgramClipboard();
  OtherProgramClipboard(const OtherProgramClipboard&) = delete;
  OtherProgramClipboard& operator=(const OtherProgramClipboard&) = delete;

  // Whether it took the clipboard (false without an X display).
  bool holding() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::platform::gtk_detail
