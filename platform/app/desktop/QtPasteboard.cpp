#include "platform/app/desktop/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <functional>
#include <memory>
#include <optional>
#include <set>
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

  void textRead();
};

// The contents this process serves, telling each read of their text.
class QtPasteboard::ServedData final : public QMimeData {
 public:
  explicit ServedData(std::weak_ptr<Reads> reads) : reads_(std::move(reads)) {}

 protected:
  QVariant retrieveData(const QString& format, QMetaType preferredType) const override {
    QVariant data = QMimeData::retrieveData(format, preferredType);
    if (!data.isNull() && format.startsWith(qtPlainText)) {
      if (auto reads = reads_.lock()) reads->textRead();
    }
    return data;
  }

 private:
  std::weak_ptr<Reads> reads_;
};

class QtPasteboard::Watch final : public PasteTargetWatch {
 public:
  Watch(std::shared_ptr<Reads> reads, std::function<void()> onTaken)
      : reads_(std::move(reads)),
        target_(reads_->readers.focusedClient()),
        manager_(reads_->readers.managerClient()),
        onTaken_(std::move(onTaken)) {
    reads_->watches.insert(this);
  }
  ~Watch() override { reads_->watches.erase(this); }

  void heard(XcbClipboardReaders::Client reader) {
    if (!onTaken_ || !(target_ ? reader == *target_ : reader != manager_)) return;
    QMetaObject::invokeMethod(
        &reads_->reports,
        [alive = std::weak_ptr<const char>(alive_), onTaken = std::exchange(onTaken_, nullptr)] {
          if (!alive.expired()) onTaken();
        },
        Qt::QueuedConnection);
  }

 private:
  std::shared_ptr<Reads> reads_;
  // The window the keys go to; without one, anyone but the clipboard manager pastes.
  std::optional<XcbClipboardReaders::Client> target_;
  std::optional<XcbClipboardReaders::Client> manager_;
  std::function<void()> onTaken_;
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

void QtPasteboard::Reads::textRead() {
  if (selfReading) return;
  const auto reader = readers.reader();
  for (auto* watch : watches) watch->heard(reader);
}

QtPasteboard::QtPasteboard() : context_(std::make_unique<QObject>()), reads_(std::make_shared<Reads>()) {
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, context_.get(), [this] { ++changeCount_; });
}

QtPasteboard::~QtPasteboard() = default;

bool QtPasteboard::ownsClipboard() const { return QGuiApplication::clipboard()->ownsClipboard(); }

void QtPasteboard::clearContents() {
  QGuiApplication::clipboard()->clear();
  ++changeCount_;
}

std::unique_ptr<PasteTargetWatch> QtPasteboard::watchPasteTarget(std::function<void()> onTaken) {
  return std::make_unique<Watch>(reads_, std::move(onTaken));
}

std::vector<PasteboardItem> QtPasteboard::items() const {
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

void QtPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  auto data = std::make_unique<ServedData>(reads_);
  std::set<std::string> written;
  auto all = this->items();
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
}

}  // namespace platform::app::desktop
