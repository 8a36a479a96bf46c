// The floor of a dialog's start time: a bare Qt Widgets dialog with the send dialog's title and one
// label, nothing read, nothing checked. bench/send_dialog_start.sh times it beside `trnvl_cl /v`.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Abrechnung versenden"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Zum Versand bereitstehende Abrechnung")));
    dialog.show();
    return app.exec();
}
