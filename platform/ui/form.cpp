/*
 * Connects Qt's show, close and click events to optional handlers. Creation and clicks share
 * RunHandler, which skips an empty handler; the close query is called directly because its answer
 * decides the event.
 */
#include "platform/ui/form.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <exception>

#include "platform/data/ui_services.h"

namespace qvt {

void RunHandler(const std::function<void()>& Handler) {
  if (!Handler) return;
  try {
    Handler();
  } catch (const std::exception& Error) {
    UiServices().HandleException(Error);
  }
}

TForm::TForm(QWidget* Parent) : QWidget(Parent) {}

void TForm::SetCaption(const std::string& Caption) {
  setWindowTitle(QString::fromUtf8(Caption.data(), static_cast<qsizetype>(Caption.size())));
}

void TForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (FCreated) return;
  // Set before the handler runs, so showing the form again from inside OnCreate does not start it
  // twice.
  FCreated = true;
  RunHandler(OnCreate);
}

void TForm::closeEvent(QCloseEvent* Event) {
  bool allow = true;
  if (OnCloseQuery) {
    try {
      allow = OnCloseQuery();
    } catch (const std::exception& Error) {
      UiServices().HandleException(Error);
    }
  }
  if (allow)
    Event->accept();
  else
    Event->ignore();
}

TButton::TButton(const std::string& Caption, QWidget* Parent)
    : QPushButton(QString::fromUtf8(Caption.data(), static_cast<qsizetype>(Caption.size())),
                  Parent) {
  // OnClick is looked up at each click, so a handler assigned later takes effect without
  // reconnecting.
  connect(this, &QPushButton::clicked, this, [this] { RunHandler(OnClick); });
}

}  // namespace qvt
