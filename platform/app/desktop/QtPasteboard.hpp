#pragma once
#include <cstdint>
#include <memory>

#include "platform/app/Pasteboard.hpp"

class QObject;

namespace platform::app::desktop {

// The desktop's clipboard (the X11 CLIPBOARD selection) through Qt. Plain text is
// offered as the usual text targets; every other type goes over as a target of
// its own name, so markers such as "org.nspasteboard.TransientType" reach the
// clipboard managers that look for them. The selection holds one item: what is
// written as several items is offered as one, the first item's entry winning
// where types repeat (what the clipboard already held comes first). Reading leaves out the
// targets of the selection protocol itself (TARGETS, TIMESTAMP, ...), which Qt
// lists among another program's formats. The contents are served by this process
// while it owns the selection, so the Qt event loop must run. Main thread.
class QtPasteboard final : public Pasteboard {
 public:
  QtPasteboard();
  ~QtPasteboard() override;

  void clearContents() override;
  std::vector<PasteboardItem> items() const override;
  void writeItems(const std::vector<PasteboardItem>& items) override;
  std::int64_t changeCount() const override { return changeCount_; }
  // Whether this process serves the clipboard now: what it holds leaves with it, unless
  // a clipboard manager takes it over as the application goes (Qt asks the manager to
  // save the contents while the QApplication is destroyed).
  bool ownsClipboard() const;

 private:
  std::unique_ptr<QObject> context_;
  std::int64_t changeCount_ = 0;
};

}  // namespace platform::app::desktop
