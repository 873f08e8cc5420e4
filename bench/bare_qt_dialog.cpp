// The start-up baseline: a bare Qt 6 dialog of the device window's size,
// whose one button sits where Sendwick's caption OK sits and closes it.
#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include "platform/display/window_bands.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    dialog.setFixedSize(240, 320);
    auto* ok = new QPushButton(QStringLiteral("ok"), &dialog);
    // Centred where the caption's OK is, so the timer's one click serves both.
    constexpr int kWidth = 24, kHeight = 20;
    ok->setGeometry(240 - display::kCaptionOkFromRight - kWidth / 2, display::kCaptionHeight / 2 - kHeight / 2, kWidth,
                    kHeight);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
