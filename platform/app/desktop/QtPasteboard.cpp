#include "platform/app/desktop/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <set>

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

QtPasteboard::QtPasteboard() : context_(std::make_unique<QObject>()) {
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, context_.get(), [this] { ++changeCount_; });
}

QtPasteboard::~QtPasteboard() = default;

bool QtPasteboard::ownsClipboard() const { return QGuiApplication::clipboard()->ownsClipboard(); }

void QtPasteboard::clearContents() {
  QGuiApplication::clipboard()->clear();
  ++changeCount_;
}

std::vector<PasteboardItem> QtPasteboard::items() const {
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
  auto data = std::make_unique<QMimeData>();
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
