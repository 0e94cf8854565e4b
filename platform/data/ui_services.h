// How the framework and the components reach the user.
//
// Message boxes, confirmations, the password prompt, the wait window and the
// application's exception handler go through IUiServices. The process has one
// current implementation: the headless default answers "no" to every
// question, shows nothing, never terminates a wait, and logs each message to
// standard error; a window layer installs its own with SetUiServices.
#pragma once

#include <exception>
#include <memory>
#include <ostream>
#include <string>

namespace qvt {

// The progress window of a long operation.
class IWaitWindow {
 public:
  virtual ~IWaitWindow() = default;
  virtual void Show(const std::string& Text) = 0;
  virtual void SetPosition(int PercentDone) = 0;
  // True once the user asked to stop.
  virtual bool Terminated() const = 0;
  virtual void Close() = 0;
};

class IUiServices {
 public:
  virtual ~IUiServices() = default;
  virtual void ShowInfo(const std::string& Text) = 0;
  virtual void ShowWarning(const std::string& Text) = 0;
  virtual void ShowError(const std::string& Text) = 0;
  // A yes/no question; true for yes.
  virtual bool Confirm(const std::string& Text) = 0;
  // Asks for a password; true (with Password set) when the user gave one.
  virtual bool AskPassword(const std::string& Prompt, std::string& Password) = 0;
  virtual std::unique_ptr<IWaitWindow> CreateWaitWindow() = 0;
  // Lets the window layer handle pending input (nothing when headless).
  virtual void ProcessMessages() = 0;
  // The application's exception handler: reports an exception nobody caught.
  virtual void HandleException(const std::exception& Error) = 0;
};

class THeadlessUiServices : public IUiServices {
 public:
  // Log: where messages go (standard error by default; not owned).
  explicit THeadlessUiServices(std::ostream* Log = nullptr);
  void ShowInfo(const std::string& Text) override;
  void ShowWarning(const std::string& Text) override;
  void ShowError(const std::string& Text) override;
  bool Confirm(const std::string& Text) override;
  bool AskPassword(const std::string& Prompt, std::string& Password) override;
  std::unique_ptr<IWaitWindow> CreateWaitWindow() override;
  void ProcessMessages() override {}
  void HandleException(const std::exception& Error) override;

 private:
  void Log(const char* Kind, const std::string& Text);
  std::ostream* FLog;
};

// The current services (the headless default unless one was installed).
IUiServices& UiServices();
// Installs Services (not owned; it must outlive its use); nullptr restores the
// headless default. Returns the previous one.
IUiServices* SetUiServices(IUiServices* Services);

}  // namespace qvt
