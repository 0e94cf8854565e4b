/*
 * Implements the UI services with Qt's standard dialogs, parented to FParent and titled by
 * Title(). Messages, questions and the password prompt block in a nested event loop until
 * answered, so callers must expect repaints and other events meanwhile. The wait window does not
 * block; its calls process events so that it repaints and a click on Cancel is noticed.
 */
#include "platform/ui/qt_ui_services.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>

namespace qvt {

namespace {

QString ToQString(const std::string& Text) {
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

QString Title() {
  const QString name = QApplication::applicationDisplayName();
  return name.isEmpty() ? QStringLiteral("Quorvant Database") : name;
}

class TQtWaitWindow : public IWaitWindow {
 public:
  explicit TQtWaitWindow(QWidget* Parent) : FDialog(Parent) {
    FDialog.setWindowTitle(Title());
    FDialog.setRange(0, 100);
    // Zero makes the dialog appear without Qt's usual delay. With closing and resetting turned
    // off, it stays open at 100 until Close() is called.
    FDialog.setMinimumDuration(0);
    FDialog.setAutoClose(false);
    FDialog.setAutoReset(false);
  }
  void Show(const std::string& Text) override {
    FDialog.setLabelText(ToQString(Text));
    FDialog.show();
    QCoreApplication::processEvents();
  }
  void SetPosition(int PercentDone) override {
    // Values outside the range are clamped: -5 becomes 0 and 130 becomes 100.
    FDialog.setValue(PercentDone < 0 ? 0 : (PercentDone > 100 ? 100 : PercentDone));
    QCoreApplication::processEvents();
  }
  bool Terminated() const override { return FDialog.wasCanceled(); }
  void Close() override { FDialog.close(); }

 private:
  QProgressDialog FDialog;
};

}  // namespace

void TQtUiServices::ShowInfo(const std::string& Text) {
  QMessageBox::information(FParent, Title(), ToQString(Text));
}

void TQtUiServices::ShowWarning(const std::string& Text) {
  QMessageBox::warning(FParent, Title(), ToQString(Text));
}

void TQtUiServices::ShowError(const std::string& Text) {
  QMessageBox::critical(FParent, Title(), ToQString(Text));
}

bool TQtUiServices::Confirm(const std::string& Text) {
  // No is the default button, so pressing Enter by habit does not confirm.
  return QMessageBox::question(FParent, Title(), ToQString(Text),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool TQtUiServices::AskPassword(const std::string& Prompt, std::string& Password) {
  bool accepted = false;
  QString text = QInputDialog::getText(FParent, Title(), ToQString(Prompt), QLineEdit::Password,
                                       QString(), &accepted);
  // On cancel the caller's Password is left as it was. An empty text that was accepted still
  // counts as an answer.
  if (!accepted) return false;
  QByteArray bytes = text.toUtf8();
  Password.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  // The typed password does not stay behind in these copies.
  bytes.fill('\0');
  text.fill(QChar(u'\0'));
  return true;
}

std::unique_ptr<IWaitWindow> TQtUiServices::CreateWaitWindow() {
  return std::make_unique<TQtWaitWindow>(FParent);
}

void TQtUiServices::ProcessMessages() { QCoreApplication::processEvents(); }

void TQtUiServices::HandleException(const std::exception& Error) { ShowError(Error.what()); }

}  // namespace qvt
