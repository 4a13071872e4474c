#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::app {

// One clipboard item: typed entries in the order the item reports them. An entry
// without data stands for a type whose data could not be read.
class PasteboardItem {
 public:
  std::vector<std::string> types() const;
  std::optional<std::string> data(const std::string& type) const;
  // Text under a type; the same bytes as data().
  std::optional<std::string> string(const std::string& type) const { return data(type); }
  void setData(const std::string& type, std::optional<std::string> bytes);
  void setString(const std::string& type, const std::string& text) { setData(type, text); }
  bool operator==(const PasteboardItem&) const = default;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> entries_;
};

// Who took the text a paste's watch heard.
enum class PasteTaker {
  // The window the keys went to: the one with the keyboard focus as the watch began.
  keyedWindow,
  // Another window, one that had the keyboard focus when it asked: a Control-V the user
  // pressed there.
  focusedWindow,
};

// One paste's watch on who reads the clipboard; watching ends with the object.
class PasteTargetWatch {
 public:
  virtual ~PasteTargetWatch() = default;
  // Whether a window had the keyboard focus as the watch began: the window the keys went to.
  virtual bool keysWentToAWindow() const = 0;
};

// The general clipboard.
class Pasteboard {
 public:
  static constexpr const char* plainTextType = "public.utf8-plain-text";

  virtual ~Pasteboard() = default;
  virtual void clearContents() = 0;
  virtual std::vector<PasteboardItem> items() const = 0;
  // Adds the items after what the pasteboard holds; false when the pasteboard did not
  // take them, another program's claim on it being newer: it then holds what that
  // program put there.
  virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;
  // Rises at every change of the contents.
  virtual std::int64_t changeCount() const = 0;
  // For a paste about to be keyed: from now while the watch lives, `onTaken` runs on
  // the main thread, once, after the window that has the keyboard focus now has been
  // handed the plain text this process serves, or another window that has the focus
  // when it asks. Another program's read (a clipboard manager's or a clipboard
  // history's copy) is no paste and does not count; where no window has the focus, any
  // read but the clipboard manager's counts as the keyed window's.
  virtual std::unique_ptr<PasteTargetWatch> watchPasteTarget(std::function<void(PasteTaker)> onTaken) = 0;

  // Clears and puts one item holding the text as plain text.
  void setString(const std::string& text);
  // The plain text of the first item, if any.
  std::optional<std::string> string() const;
};

}  // namespace platform::app
