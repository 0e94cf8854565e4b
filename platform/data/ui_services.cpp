/*
 * Gives callers the current user-interface object and supplies the fallback that stands in when
 * none is installed. Current holds one process-wide pointer; UiServices reads it on each call and
 * turns null into DefaultServices. The pointer has no lock, so an install must not run while other
 * threads look it up.
 */
#include "platform/data/ui_services.h"

#include <iostream>

namespace qvt {

namespace {

class THeadlessWaitWindow : public IWaitWindow {
 public:
  void Show(const std::string&) override {}
  void SetPosition(int) override {}
  bool Terminated() const override { return false; }
  void Close() override {}
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
THeadlessUiServices& DefaultServices() {
  static THeadlessUiServices services;
  return services;
}

IUiServices*& Current() {
  static IUiServices* current = nullptr;
  return current;
}

}  // namespace

THeadlessUiServices::THeadlessUiServices(std::ostream* Log) : FLog(Log) {}

void THeadlessUiServices::Log(const char* Kind, const std::string& Text) {
  std::ostream& out = FLog != nullptr ? *FLog : std::cerr;
  out << "qvt " << Kind << ": " << Text << "\n";
  // Flushed per message, so the line is out even if the process ends abruptly.
  out.flush();
}

void THeadlessUiServices::ShowInfo(const std::string& Text) { Log("info", Text); }
void THeadlessUiServices::ShowWarning(const std::string& Text) { Log("warning", Text); }
void THeadlessUiServices::ShowError(const std::string& Text) { Log("error", Text); }

bool THeadlessUiServices::Confirm(const std::string& Text) {
  Log("question (answered no)", Text);
  return false;
}

bool THeadlessUiServices::AskPassword(const std::string& Prompt, std::string& Password) {
  // Password stays as the caller passed it; only the result tells that none was given.
  Log("password request (refused)", Prompt);
  return false;
}

std::unique_ptr<IWaitWindow> THeadlessUiServices::CreateWaitWindow() {
  return std::make_unique<THeadlessWaitWindow>();
}

void THeadlessUiServices::HandleException(const std::exception& Error) {
  Log("exception", Error.what());
}

IUiServices& UiServices() {
  IUiServices* current = Current();
  return current != nullptr ? *current : DefaultServices();
}

IUiServices* SetUiServices(IUiServices* Services) {
  IUiServices* old = Current();
  Current() = Services;
  return old;
}

}  // namespace qvt
