// The QApplication the window tests share, on the offscreen platform, and UI
// services that record what they were asked.
#pragma once

#include <QApplication>
#include <string>
#include <vector>

#include "platform/data/ui_services.h"

namespace qvt::testing {

// Created on the first call and never deleted, so it lasts until the process ends.
inline QApplication& TestApplication() {
  static QApplication* app = [] {
    // Must come before the constructor, which reads this variable to choose the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they are static to outlive this lambda.
    static int argc = 1;
    static char name[] = "tests_platform_ui";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Each object installs itself when constructed and puts the earlier services back when destroyed,
// so nested ones must go in reverse order.
class TRecordingUiServices : public THeadlessUiServices {
 public:
  TRecordingUiServices() : FPrevious(SetUiServices(this)) {}
  ~TRecordingUiServices() override { SetUiServices(FPrevious); }
  void ShowError(const std::string& Text) override { Errors.push_back(Text); }
  bool Confirm(const std::string& Text) override {
    Questions.push_back(Text);
    return Answer;
  }
  void HandleException(const std::exception& Error) override { Errors.push_back(Error.what()); }

  std::vector<std::string> Errors;
  std::vector<std::string> Questions;
  bool Answer = true;

 private:
  IUiServices* FPrevious;
};

}  // namespace qvt::testing
