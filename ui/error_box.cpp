/*
 * Shows what a handler throws in a modal box, captioned with one process-wide title and worded as
 * a closed sentence.
 */
#include "ui/error_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <exception>

namespace vantrel {
namespace {

// Built on first use; the reference lets the setter assign to the same string the getter reads.
QString& Title() {
    static QString title;
    return title;
}

}  // namespace

QString ApplicationTitle() {
    if (Title().isEmpty()) {
        return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    }
    return Title();
}

void SetApplicationTitle(const QString& title) {
    Title() = title;
}

QString ErrorBoxText(const QString& message) {
    // The empty test must come first, because back() needs at least one character. "Stop!" stays
    // as it is ("!" is 33, "." is 46), while "Port 3" gains a period ("3" is 51).
    if (message.isEmpty() || message.back().unicode() <= u'.') {
        return message;
    }
    return message + QLatin1Char('.');
}

void ShowStandardErrorBox(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                    QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

bool RunHandler(QWidget* parent, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        ShowStandardErrorBox(parent, QString::fromStdString(error.what()));
    } catch (...) {
        ShowStandardErrorBox(parent, QStringLiteral("Unknown error"));
    }
    return false;
}

}  // namespace vantrel
