/*
 * Keeps a Qt widget and a window record in step in both directions. attach() builds the widget
 * with its content and registers it as the record's peer; changes to the record then arrive
 * through windowChanged(), while moves, resizes and closing by the user go back from the Qt events
 * to the record. applying_ separates the two, so that applying a record is not taken for a user's
 * move. The host owns the widgets, keyed by the record's address.
 */
#include "platform/app/desktop/QtWindowHost.hpp"

#include <QCloseEvent>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/app/Window.hpp"
#include "platform/app/desktop/QtGeometry.hpp"
#include "platform/system/Preferences.hpp"

namespace platform::app::desktop {

// One shown window: the widget and the record's peer.
class QtHostedWindow final : public QWidget, public WindowPeer {
 public:
  QtHostedWindow(QtWindowHost& host, Window& window, std::unique_ptr<QWidget> content)
      : host_(host), window_(&window), record_(&window), fade_(this, "windowOpacity") {
    if (window.isPanel) {
      Qt::WindowFlags flags =
          Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;
      if (window.floatingPanel || window.level > 0) flags |= Qt::WindowStaysOnTopHint;
      if (window.ignoresMouseEvents) flags |= Qt::WindowTransparentForInput;
      setWindowFlags(flags);
      setAttribute(Qt::WA_ShowWithoutActivating);
      setAttribute(Qt::WA_TranslucentBackground, !window.opaque);
    } else {
      // CustomizeWindowHint drops the default decorations, so the title bar and buttons are those
      // the style mask asks for.
      Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
      if (window.styleMask & Window::titled) flags |= Qt::WindowTitleHint;
      if (window.styleMask & Window::closable) flags |= Qt::WindowCloseButtonHint;
      if (window.styleMask & Window::miniaturizable) flags |= Qt::WindowMinimizeButtonHint;
      if (window.styleMask & Window::resizable) flags |= Qt::WindowMaximizeButtonHint;
      setWindowFlags(flags);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
      // Keeps a plain pointer for later updates; adding the widget to this window's layout makes
      // the window its parent and owner.
      content_ = content.get();
      layout->addWidget(content.release());
    }
    window.setPeer(this);
    windowChanged(window);
  }

  ~QtHostedWindow() override {
    if (window_ != nullptr) window_->setPeer(nullptr);
  }

  void windowChanged(const Window& window) override {
    applying_ = true;
    setWindowTitle(QString::fromStdString(window.title));
    setMinimumSize(static_cast<int>(window.minSize.width), static_cast<int>(window.minSize.height));
    if (!(window.styleMask & Window::resizable) && !window.isPanel) {
      // Moves both size limits to the record's size before setGeometry(), which would otherwise be
      // held to the previous ones.
      setFixedSize(static_cast<int>(window.frame.size.width), static_cast<int>(window.frame.size.height));
    }
    auto target = toQt(window.frame, mainScreenBottom());
    if (target.isValid() && target != geometry()) setGeometry(target);
    if (window.isPanel && !window.opaque) {
      // A capsule-shaped window also where no compositor draws translucency.
      QPainterPath shape;
      // The radius is half the height, so a 200 by 40 window gets ends of radius 20. This relies
      // on the geometry set above.
      shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
      setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    applyAlpha(window);
    if (window.visible && !isVisible()) show();
    if (!window.visible && isVisible()) hide();
    if (window.visible && window.isKey && !window.isPanel) {
      raise();
      activateWindow();
    }
    if (content_ != nullptr) content_->update();
    applying_ = false;
  }

  // Ends this object: the host lets go of it.
  void windowDestroyed() override {
    // Cleared first because the erase below destroys this object, and its destructor would
    // otherwise call setPeer() on a record that is ending. No member may be touched after the
    // erase.
    window_ = nullptr;
    host_.hosted_.erase(record_);
  }

 protected:
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    userChangedFrame();
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    userChangedFrame();
  }
  void closeEvent(QCloseEvent* event) override {
    // Closing hides: the record stays and can be shown again.
    event->ignore();
    if (window_ == nullptr) return;
    window_->userClosed();
    hide();
  }

 private:
  void applyAlpha(const Window& window) {
    double target = std::clamp(window.alpha, 0.0, 1.0);
    // A matching opacity is not enough while a fade runs, since the fade would carry it on to its
    // old end value.
    if (std::abs(windowOpacity() - target) < 1e-6 && fade_.state() != QAbstractAnimation::Running) return;
    fade_.stop();
    // windowChanged() applies alpha before show(), so a window being shown starts at its alpha
    // without a fade. On a visible window, fadeSeconds of 0.25 gives a 250 ms fade.
    if (window.fadeSeconds <= 0 || !isVisible()) {
      setWindowOpacity(target);
      return;
    }
    fade_.setDuration(static_cast<int>(window.fadeSeconds * 1000));
    fade_.setStartValue(windowOpacity());
    fade_.setEndValue(target);
    fade_.start();
  }

  // The window manager or the user moved or resized the window: the record and the saved frame follow.
  void userChangedFrame() {
    // Skips frames set by windowChanged(), events on a hidden window, and panels, whose position
    // is not written back.
    if (applying_ || window_ == nullptr || !isVisible() || window_->isPanel) return;
    window_->frame = fromQt(geometry(), mainScreenBottom());
    if (window_->frameAutosaveName.empty()) return;
    const auto& frame = window_->frame;
    std::ostringstream saved;
    saved << frame.origin.x << ' ' << frame.origin.y << ' ' << frame.size.width << ' ' << frame.size.height;
    host_.preferences_.set("NSWindow Frame " + window_->frameAutosaveName, saved.str());
  }

  QtWindowHost& host_;
  Window* window_;
  const Window* const record_;  // the key under which the host keeps this
  QWidget* content_ = nullptr;  // owned by this widget
  QPropertyAnimation fade_;
  bool applying_ = false;
};

QtWindowHost::QtWindowHost(system::Preferences& preferences) : preferences_(preferences) {}

QtWindowHost::~QtWindowHost() = default;

void QtWindowHost::setContent(const std::string& contentName, ContentFactory factory) {
  contents_[contentName] = std::move(factory);
}

void QtWindowHost::attach(Window& window) {
  // Must come before the new widget is built: its constructor registers the new peer, and
  // destroying the old widget afterwards would clear that peer again.
  detach(window);
  std::unique_ptr<QWidget> content;
  if (auto factory = contents_.find(window.contentName); factory != contents_.end()) content = factory->second(window);
  hosted_[&window] = std::make_unique<QtHostedWindow>(*this, window, std::move(content));
}

void QtWindowHost::detach(Window& window) {
  if (window.peer() != nullptr && hosted_.contains(&window)) window.setPeer(nullptr);
  hosted_.erase(&window);
}

QWidget* QtWindowHost::widget(const Window& window) const {
  auto found = hosted_.find(&window);
  return found != hosted_.end() ? found->second.get() : nullptr;
}

}  // namespace platform::app::desktop
