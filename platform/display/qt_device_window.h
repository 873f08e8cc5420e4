// A top-level window as the device draws it: the caption strip with the
// title and the round "ok" button, the client area, and the menu bar.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "platform/display/display.h"

namespace display {

class DeviceWindow : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> captionOk;
        std::function<void()> closeRequested;
        std::function<void(Key)> key;
        std::function<void(bool)> activation;
    };

    DeviceWindow(QWidget* owner, const QString& title, const QFont& font, bool captionStrip, Callbacks callbacks);

    QWidget* client() const { return client_; }
    int captionHeight() const;
    int menuBarHeight() const;
    void setCaptionOkButton(bool shown);
    void setMenuBar(bool shown, const QStringList& buttons);
    void setTitle(const QString& title);
    void setBandsEnabled(bool enabled);
    void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect deviceRect() const;
    void layoutBands();

    Callbacks callbacks_;
    QWidget* caption_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* ok_ = nullptr;
    QWidget* client_ = nullptr;
    QWidget* menuBar_ = nullptr;
};

}  // namespace display
