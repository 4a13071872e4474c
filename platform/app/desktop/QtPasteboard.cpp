#include "platform/app/desktop/QtPasteboard.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "platform/app/desktop/XcbClipboardReaders.hpp"

namespace platform::app::desktop {
namespace {

constexpr const char* qtPlainText = "text/plain";

QString formatOf(const std::string& type) {
  return type == Pasteboard::plainTextType ? QString(qtPlainText) : QString::fromStdString(type);
}

// Targets of the X selection protocol itself, which Qt lists among another program's
// formats: they describe the selection and hold no data of its own.
bool isProtocolTarget(const QString& format) {
  static const QStringList targets = {"TARGETS", "MULTIPLE",         "TIMESTAMP",      "SAVE_TARGETS",
                                      "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};
  return targets.contains(format);
}

std::string typeOf(const QString& format) {
  return format == qtPlainText ? std::string(Pasteboard::plainTextType) : format.toStdString();
}

}  // namespace

struct QtPasteboard::Reads {
  XcbClipboardReaders readers;
  // While this process reads the contents it serves for items(): no paste.
  bool selfReading = false;
  std::set<Watch*> watches;
  // Where reports are queued, to run after Qt has answered the request being handled.
  QObject reports;
  // The contents written last (counted), the clients that have read them and when the
  // last read of them was; every client that has read any contents.
  std::uint64_t contents = 0;
  std::set<XcbClipboardReaders::Client> contentsReaders;
  std::chrono::steady_clock::time_point contentsLastRead;
  std::set<XcbClipboardReaders::Client> everRead;

  void read(std::uint64_t readContents, bool text);
};

// The contents this process serves, telling each read.
class QtPasteboard::ServedData final : public QMimeData {
 public:
  ServedData(std::weak_ptr<Reads> reads, std::uint64_t contents) : reads_(std::move(reads)), contents_(contents) {}

 protected:
  QVariant retrieveData(const QString& format, QMetaType preferredType) const override {
    QVariant data = QMimeData::retrieveData(format, preferredType);
    if (auto reads = reads_.lock(); reads && !data.isNull()) reads->read(contents_, format.startsWith(qtPlainText));
    return data;
  }

 private:
  std::weak_ptr<Reads> reads_;
  std::uint64_t contents_;
};

class QtPasteboard::Watch final : public PasteTargetWatch {
 public:
  Watch(std::shared_ptr<Reads> reads, std::function<void(PasteTaker)> onTaken)
      : reads_(std::move(reads)),
        target_(reads_->readers.focusedClient()),
        manager_(reads_->readers.managerClient()),
        onTaken_(std::move(onTaken)) {
    reads_->watches.insert(this);
  }
  ~Watch() override { reads_->watches.erase(this); }
  bool keysWentToAWindow() const override { return target_.has_value(); }

  void heard(XcbClipboardReaders::Client reader) {
    if (!onTaken_ || reader == manager_) return;
    PasteTaker taker = PasteTaker::keyedWindow;
    if (target_ && reader != *target_) {
      // Another window asks: a paste only where the user has moved the focus to it.
      if (reads_->readers.focusedClient() != reader) return;
      taker = PasteTaker::focusedWindow;
    }
    QMetaObject::invokeMethod(
        &reads_->reports,
        [alive = std::weak_ptr<const char>(alive_), onTaken = std::exchange(onTaken_, nullptr), taker] {
          if (!alive.expired()) onTaken(taker);
        },
        Qt::QueuedConnection);
  }

 private:
  std::shared_ptr<Reads> reads_;
  // The window the keys go to; without one, anyone but the clipboard manager pastes.
  std::optional<XcbClipboardReaders::Client> target_;
  std::optional<XcbClipboardReaders::Client> manager_;
  std::function<void(PasteTaker)> onTaken_;
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

void QtPasteboard::Reads::read(std::uint64_t readContents, bool text) {
  if (selfReading) return;
  const auto reader = readers.reader();
  everRead.insert(reader);
  if (readContents == contents) {
    contentsReaders.insert(reader);
    contentsLastRead = std::chrono::steady_clock::now();
  }
  if (!text) return;
  for (auto* watch : watches) watch->heard(reader);
}

QtPasteboard::QtPasteboard() : context_(std::make_unique<QObject>()), reads_(std::make_shared<Reads>()) {
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, context_.get(), [this] { ++changeCount_; });
}

QtPasteboard::~QtPasteboard() { giveUpIfCleared(); }

bool QtPasteboard::ownsClipboard() const { return reads_->readers.ownsClipboard(); }

bool QtPasteboard::managerStillCopying(std::chrono::milliseconds quiet) const {
  if (!ownsClipboard()) return false;
  const auto manager = reads_->readers.managerClient();
  if (!manager || !reads_->everRead.contains(*manager)) return false;
  return !reads_->contentsReaders.contains(*manager) ||
         std::chrono::steady_clock::now() - reads_->contentsLastRead < quiet;
}

QtPasteboard::HandOver QtPasteboard::handOverToManager(std::chrono::milliseconds patience,
                                                       std::chrono::milliseconds patienceWithACopy) {
  using Clock = std::chrono::steady_clock;
  using Outcome = HandOver::Outcome;
  if (!ownsClipboard()) return {Outcome::notHeld};
  const auto manager = reads_->readers.managerClient();
  if (!manager) return {Outcome::noManager};
  const bool hadACopy = reads_->contentsReaders.contains(*manager);
  const auto limit = hadACopy ? std::min(patience, patienceWithACopy) : patience;
  const auto asked = Clock::now();
  if (reads_->readers.askManagerToSave()) {
    while (!reads_->readers.managerAnswered() && Clock::now() - asked < limit) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  const bool taken = reads_->readers.managerTook();
  // Only while this process still serves it: the manager that took the contents, or another
  // program, may own the clipboard by now, and anyone may set a selection's owner to none.
  // (Qt has handled the change of owner among the events run above.)
  if (ownsClipboard()) QGuiApplication::clipboard()->clear();
  if (!reads_->readers.managerAnswered()) return {Outcome::notAnswered, hadACopy, waited};
  return {taken ? Outcome::taken : Outcome::refused, hadACopy, waited};
}

// On X11 a clear gives the selection up, and a clipboard manager puts its copy back
// into an emptied clipboard within a fraction of a millisecond: a write right after
// the clear would then be refused (the server takes the manager's claim, newer than
// the time Qt claims with) or would add to the manager's copy.
void QtPasteboard::clearContents() {
  if (!cleared_) QTimer::singleShot(0, context_.get(), [this] { giveUpIfCleared(); });
  cleared_ = true;
  ++changeCount_;
}

// Only what this process serves is given up: a claim another program made since is newer.
void QtPasteboard::giveUpIfCleared() {
  if (std::exchange(cleared_, false) && ownsClipboard()) QGuiApplication::clipboard()->clear();
}

std::unique_ptr<PasteTargetWatch> QtPasteboard::watchPasteTarget(std::function<void(PasteTaker)> onTaken) {
  return std::make_unique<Watch>(reads_, std::move(onTaken));
}

std::vector<PasteboardItem> QtPasteboard::items() const {
  if (cleared_) return {};
  struct SelfReading {
    bool& flag;
    explicit SelfReading(bool& reading) : flag(reading) { flag = true; }
    ~SelfReading() { flag = false; }
  } selfReading(reads_->selfReading);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return {};
  PasteboardItem item;
  for (const auto& format : data->formats()) {
    if (isProtocolTarget(format)) continue;
    QByteArray bytes = data->data(format);
    // Text the owner offers only under other targets still reads as plain text.
    if (format == qtPlainText && bytes.isEmpty() && data->hasText()) bytes = data->text().toUtf8();
    item.setData(typeOf(format), std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  if (item.types().empty()) return {};
  return {item};
}

bool QtPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  reads_->contentsReaders.clear();
  auto data = std::make_unique<ServedData>(reads_, ++reads_->contents);
  std::set<std::string> written;
  auto all = std::exchange(cleared_, false) ? std::vector<PasteboardItem>{} : this->items();
  all.insert(all.end(), items.begin(), items.end());
  for (const auto& item : all) {
    for (const auto& type : item.types()) {
      auto bytes = item.data(type);
      if (!bytes || !written.insert(type).second) continue;
      data->setData(formatOf(type), QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    }
  }
  QGuiApplication::clipboard()->setMimeData(data.release());
  ++changeCount_;
  if (ownsClipboard()) return true;
  // Qt claims the selection with the time of the last X event it handled, and the server
  // refuses a claim older than one another program made meanwhile. Qt would still keep
  // the contents as if it served them, and offer them to the clipboard manager at quit:
  // a clear with the same time drops them, and is refused too, so the other program's
  // claim stands.
  QGuiApplication::clipboard()->clear();
  return false;
}

}  // namespace platform::app::desktop
