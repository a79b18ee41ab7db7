// The standard error box: how an error raised inside an event handler reaches the operator.
//
// Qt must not let an exception cross its event loop, so every handler that may throw runs
// through RunHandler, and no handler catches for itself.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace vantrel {

// The caption of the standard error box: the executable's name until the window sets its
// title ("Vantrel v0.2").
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The message as the box shows it: "." appended unless the message is empty or ends with a
// character whose code is at most that of ".".
QString ErrorBoxText(const QString& message);

// A modal box with the stop icon, one OK button and the application title as caption.
void ShowStandardErrorBox(QWidget* parent, const QString& message);

// Runs handler; an error it raises is shown in the standard error box. False when it raised.
bool RunHandler(QWidget* parent, const std::function<void()>& handler);

}  // namespace vantrel
