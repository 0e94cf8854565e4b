// The window and its push button.
//
// TForm is a top-level window with a caption and a client size; OnCreate runs
// once, the first time it is shown; OnCloseQuery is asked when the user
// closes it (false keeps it open). TButton is a push button with an OnClick
// handler; an exception escaping a handler goes to the UI services'
// exception handler instead of the event loop.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

namespace qvt {

class TForm : public QWidget {
 public:
  explicit TForm(QWidget* Parent = nullptr);

  void SetCaption(const std::string& Caption);
  void SetClientSize(int Width, int Height) { resize(Width, Height); }

  std::function<void()> OnCreate;
  std::function<bool()> OnCloseQuery;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  bool FCreated = false;
};

class TButton : public QPushButton {
 public:
  explicit TButton(const std::string& Caption, QWidget* Parent = nullptr);

  std::function<void()> OnClick;
};

// Runs Handler; an exception goes to the UI services' handler.
void RunHandler(const std::function<void()>& Handler);

}  // namespace qvt
