#pragma once
#include <chrono>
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
// while it owns the selection, so the Qt event loop must run. A clear followed by a
// write replaces the contents in one change of owner: the clipboard is never empty
// in between, where a clipboard manager would put its copy back (a clear alone takes
// effect for other programs at the next turn of the event loop). A paste's watch
// hears of each read of the text it serves (XcbClipboardReaders tells who reads).
// Main thread.
class QtPasteboard final : public Pasteboard {
 public:
  QtPasteboard();
  ~QtPasteboard() override;

  void clearContents() override;
  std::vector<PasteboardItem> items() const override;
  bool writeItems(const std::vector<PasteboardItem>& items) override;
  std::int64_t changeCount() const override { return changeCount_; }
  std::unique_ptr<PasteTargetWatch> watchPasteTarget(std::function<void(PasteTaker)> onTaken) override;
  // Whether this process serves the clipboard now, as the X server says: what it holds
  // leaves with it, unless a clipboard manager takes it over as the application goes
  // (Qt asks the manager to save the contents while the QApplication is destroyed).
  bool ownsClipboard() const;
  // Whether the clipboard manager, where one runs, is still copying what this process
  // serves now. A manager that copies each content as it comes (one that has read a
  // content this process served, as a clipboard history holding CLIPBOARD_MANAGER does)
  // is until it has read this one, in several requests, and no program has read it for
  // `quiet`. One that copies only when asked to as the owner goes (Xfce's settings daemon)
  // never is. False where this process serves nothing or no manager runs.
  bool managerStillCopying(std::chrono::milliseconds quiet) const;

  // How handOverToManager went.
  struct HandOver {
    enum class Outcome {
      notHeld,      // this process served nothing: nothing to hand over
      noManager,    // no program holds CLIPBOARD_MANAGER
      taken,        // the manager answered that it has copied the contents
      refused,      // the manager answered that it took nothing
      notAnswered,  // the manager did not answer in time
    } outcome;
    // The manager had read the contents before it was asked (a clipboard history copies
    // each content as it comes): it holds a copy whatever it answers.
    bool managerHadACopy = false;
    std::chrono::milliseconds waited{};
  };
  // Hands what this process serves to the clipboard manager, as an owner that goes does
  // (the X11 convention, which Qt follows as the QApplication goes: a SAVE_TARGETS request
  // to the owner of CLIPBOARD_MANAGER, which reads the contents and then answers), running
  // Qt's events meanwhile so that the manager's reads are served; then gives the clipboard
  // up unless the manager has taken it already, so that the QApplication has nothing left
  // to hand over and waits for nothing. A manager busy on a loaded machine has `patience`
  // to answer; one that holds a copy already has `patienceWithACopy`: a clipboard history
  // that holds CLIPBOARD_MANAGER but answers no hand-over (Xfce's clipman without Xfce's
  // settings daemon) puts its copy back once the clipboard is empty.
  HandOver handOverToManager(std::chrono::milliseconds patience, std::chrono::milliseconds patienceWithACopy);

 private:
  // What the served contents report their reads to; they may outlive this object
  // (Qt keeps them to hand to the clipboard manager at quit).
  struct Reads;
  class ServedData;
  class Watch;
  // A clear not yet followed by a write: other programs still see the contents until
  // giveUpIfCleared runs.
  void giveUpIfCleared();
  std::unique_ptr<QObject> context_;
  std::shared_ptr<Reads> reads_;
  std::int64_t changeCount_ = 0;
  bool cleared_ = false;
};

}  // namespace platform::app::desktop
