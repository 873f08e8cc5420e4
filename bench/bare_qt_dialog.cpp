// The start-up baseline: a bare Qt 6 dialog of the device window's size,
// whose one button sits where Sendwick's caption OK sits and closes it.
#include <QApplication>
#include <QDialog>
#include <QPushButton>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    dialog.setFixedSize(240, 320);
    auto* ok = new QPushButton(QStringLiteral("ok"), &dialog);
    // Centred 16 px from the right edge and 13 px down, like the caption OK.
    ok->setGeometry(240 - 16 - 12, 13 - 10, 24, 20);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
