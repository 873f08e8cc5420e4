// The device-style top-level window: bands laid out by hand so that the
// client area's geometry is exactly what the dialog manager computed.
#include "platform/display/qt_device_window.h"

#include "platform/display/window_bands.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>

namespace display {
namespace {

// The frame's buttons, named so that maximise is left out: every window
// here is a fixed layout. Owned windows (boxes) are not minimised alone.
Qt::WindowFlags FrameFlags(bool owned)
{
    Qt::WindowFlags flags =
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return owned ? flags | Qt::Dialog : flags | Qt::Window | Qt::WindowMinimizeButtonHint;
}

}  // namespace

DeviceWindow::DeviceWindow(QWidget* owner, const QString& title, const QFont& font, bool captionStrip,
                           Callbacks callbacks)
    : QWidget(owner, FrameFlags(owner != nullptr)),
      callbacks_(std::move(callbacks))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFont(font);
    setWindowTitle(title);
    setAutoFillBackground(true);
    setPalette(QPalette(Qt::white));
    if (owner)
        setWindowModality(Qt::WindowModal);

    if (captionStrip) {
        caption_ = new QWidget(this);
        caption_->setObjectName(QStringLiteral("caption"));
        caption_->setStyleSheet(QStringLiteral(
            "#caption { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2c5aa0, stop:1 #163a75); }"
            "QLabel { color: white; font-weight: bold; }"
            "QPushButton { color: white; background: #163a75; border: 2px solid white; border-radius: 10px;"
            " font-weight: bold; min-width: 20px; max-width: 20px; min-height: 16px; max-height: 16px; }"
            "QPushButton:pressed { background: #0b1f40; }"));
        auto* row = new QHBoxLayout(caption_);
        row->setContentsMargins(6, 2, kCaptionOkRightMargin, 2);
        title_ = new QLabel(title, caption_);
        ok_ = new QPushButton(QStringLiteral("ok"), caption_);
        ok_->setObjectName(QStringLiteral("captionOk"));
        ok_->setFocusPolicy(Qt::NoFocus);
        ok_->setToolTip(QStringLiteral("OK"));
        ok_->hide();
        row->addWidget(title_, 1);
        row->addWidget(ok_);
        connect(ok_, &QPushButton::clicked, this, [this] {
            if (callbacks_.captionOk)
                callbacks_.captionOk();
        });
    }
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    layoutBands();
}

int DeviceWindow::captionHeight() const
{
    return caption_ ? kCaptionHeight : 0;
}

int DeviceWindow::menuBarHeight() const
{
    return menuBar_ && !menuBar_->isHidden() ? kMenuBarHeight : 0;
}

void DeviceWindow::setCaptionOkButton(bool shown)
{
    if (ok_)
        ok_->setVisible(shown);
}

void DeviceWindow::setMenuBar(bool shown, const QStringList& buttons)
{
    delete menuBar_;
    menuBar_ = nullptr;
    if (shown) {
        menuBar_ = new QWidget(this);
        menuBar_->setObjectName(QStringLiteral("menuBar"));
        menuBar_->setStyleSheet(QStringLiteral(
            "#menuBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e8ecf4, stop:1 #b9c3d6);"
            " border-top: 1px solid #7f8ba3; }"));
        auto* row = new QHBoxLayout(menuBar_);
        row->setContentsMargins(4, 2, 4, 2);
        for (const QString& text : buttons)
            row->addWidget(new QPushButton(text, menuBar_));
        row->addStretch(1);
        menuBar_->show();
    }
    layoutBands();
}

void DeviceWindow::setTitle(const QString& title)
{
    setWindowTitle(title);
    if (title_)
        title_->setText(title);
}

void DeviceWindow::setBandsEnabled(bool enabled)
{
    for (QWidget* band : {caption_, client_, menuBar_})
        if (band)
            band->setEnabled(enabled);
}

void DeviceWindow::closeEvent(QCloseEvent* event)
{
    // Closing is the dialog's decision: the request becomes a message.
    event->ignore();
    if (callbacks_.closeRequested)
        callbacks_.closeRequested();
}

void DeviceWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (callbacks_.key)
            callbacks_.key(Key::Return);
        return;
    case Qt::Key_Escape:
        if (callbacks_.key)
            callbacks_.key(Key::Escape);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void DeviceWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && callbacks_.activation)
        callbacks_.activation(isActiveWindow());
    // The device's screen has one size: a request for full screen (a window
    // manager's key or menu, wmctrl) is answered by leaving it, once the
    // manager has finished carrying it out.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowFullScreen))
        QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~Qt::WindowFullScreen); });
    QWidget::changeEvent(event);
}

void DeviceWindow::resizeEvent(QResizeEvent* event)
{
    layoutBands();
    QWidget::resizeEvent(event);
}

void DeviceWindow::paintEvent(QPaintEvent* event)
{
    // Whatever lies around the device's screen is the device's dark casing.
    const QRect screen = deviceRect();
    if (screen != rect()) {
        QPainter painter(this);
        const QRegion casing = QRegion(rect()).subtracted(screen);
        for (const QRect& part : casing)
            painter.fillRect(part, QColor(0x20, 0x20, 0x20));
    }
    QWidget::paintEvent(event);
}

QRect DeviceWindow::deviceRect() const
{
    // The fixed size the window was given; a manager that forces a larger
    // one (full screen, maximised) gets the device's screen whole, centred.
    QSize device = minimumSize() == maximumSize() ? minimumSize() : size();
    device = device.boundedTo(size());
    return {QPoint((width() - device.width()) / 2, (height() - device.height()) / 2), device};
}

void DeviceWindow::layoutBands()
{
    const QRect screen = deviceRect();
    const int top = captionHeight();
    const int bottom = menuBarHeight();
    if (caption_)
        caption_->setGeometry(screen.x(), screen.y(), screen.width(), top);
    if (menuBar_)
        menuBar_->setGeometry(screen.x(), screen.bottom() + 1 - bottom, screen.width(), bottom);
    client_->setGeometry(screen.x(), screen.y() + top, screen.width(), std::max(0, screen.height() - top - bottom));
}

}  // namespace display
