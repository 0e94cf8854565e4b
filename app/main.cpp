// The demo program: the window of main_form.h.
//
//   quorvant-demo                     shows the window until it is closed
//   quorvant-demo --screenshot PNG    shows it, clicks Button1, saves a
//                                     picture of the window as PNG, prints
//                                     the path and the first rows of the
//                                     grid, closes the window and exits
//   quorvant-demo --create-database PATH
//                                     writes the demo database (the table
//                                     "customer" of invented rows) at PATH
//                                     unless a file is there, and exits
//
// The database file is "../QVTtest.qvt" from the current directory. With
// --screenshot no dialog is shown (messages go to standard error), so that
// it can run without anyone at the screen (QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "app/demo_database.h"
#include "app/main_form.h"
#include "components/runtime.h"
#include "platform/data/ui_services.h"
#include "platform/ui/qt_ui_services.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: quorvant-demo [--screenshot PNG | --create-database PATH]\n");
  return 2;
}

int CreateDatabase(const std::string& Path) {
  if (std::filesystem::exists(Path)) return 0;
  try {
    qvt::TQVTComponentsRuntime runtime;
    qvt::CreateDemoDatabase(Path);
    std::printf("%s\n", Path.c_str());
    return 0;
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "quorvant-demo: %s: %s\n", Path.c_str(), Error.what());
    std::filesystem::remove(Path);
    return 1;
  }
}

// Clicks the button, saves the picture and prints what the grid shows.
int RunScripted(qvt::TForm1& Form, const std::string& Png) {
  Form.Button1->click();
  QApplication::processEvents();
  const qvt::TDataGridModel& model = Form.DBGrid1->Model();
  if (model.rowCount() == 0) {
    std::fprintf(stderr, "quorvant-demo: the grid shows no rows\n");
    return 1;
  }
  if (!Form.grab().save(QString::fromStdString(Png), "PNG")) {
    std::fprintf(stderr, "quorvant-demo: cannot write %s\n", Png.c_str());
    return 1;
  }
  std::printf("%s\n", Png.c_str());
  std::string header;
  for (int c = 0; c < model.columnCount(); ++c)
    header += (c ? " | " : "") + model.headerData(c, Qt::Horizontal).toString().toStdString();
  std::printf("%s\n", header.c_str());
  for (int r = 0; r < model.rowCount() && r < 5; ++r) {
    std::string line;
    for (int c = 0; c < model.columnCount(); ++c)
      line += (c ? " | " : "") + model.data(model.index(r, c)).toString().toStdString();
    std::printf("%s\n", line.c_str());
  }
  Form.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
      screenshot = argv[++i];
    else if (std::strcmp(argv[i], "--create-database") == 0 && i + 1 < argc && argc == 3)
      return CreateDatabase(argv[++i]);
    else
      return Usage();
  }
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Quorvant Database");
  try {
    qvt::TQVTComponentsRuntime runtime;
    qvt::TQtUiServices qtServices;
    if (screenshot.empty()) qvt::SetUiServices(&qtServices);
    int code = 0;
    {
      qvt::TForm1 form;
      qtServices.SetParent(&form);
      form.show();
      code = screenshot.empty() ? app.exec() : RunScripted(form, screenshot);
      qvt::SetUiServices(nullptr);
    }
    return code;
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "quorvant-demo: %s\n", Error.what());
    return 1;
  }
}
