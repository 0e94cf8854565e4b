// The UI services on Qt: message and confirmation boxes, the password
// prompt and the wait window, for programs that show windows. Install it
// with SetUiServices once a QApplication exists.
#pragma once

#include <QWidget>

#include "platform/data/ui_services.h"

namespace qvt {

class TQtUiServices : public IUiServices {
 public:
  // Parent: the window the boxes belong to (not owned; may be nullptr).
  explicit TQtUiServices(QWidget* Parent = nullptr) : FParent(Parent) {}
  void SetParent(QWidget* Parent) { FParent = Parent; }

  void ShowInfo(const std::string& Text) override;
  void ShowWarning(const std::string& Text) override;
  void ShowError(const std::string& Text) override;
  bool Confirm(const std::string& Text) override;
  bool AskPassword(const std::string& Prompt, std::string& Password) override;
  std::unique_ptr<IWaitWindow> CreateWaitWindow() override;
  void ProcessMessages() override;
  void HandleException(const std::exception& Error) override;

 private:
  QWidget* FParent;
};

}  // namespace qvt
