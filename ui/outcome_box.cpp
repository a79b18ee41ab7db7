/*
 * Reports a transaction outcome in a modal box whose icon and caption both follow from one
 * classification, so they cannot disagree.
 */
#include "ui/outcome_box.h"

#include <QMessageBox>

namespace vantrel {

DialogKind OutcomeDialogKind(TransactionOutcome outcome) {
    // ReplyAccepted is the one value tested for, so an outcome added to the enum later shows as an
    // error.
    return outcome == TransactionOutcome::ReplyAccepted ? DialogKind::Information
                                                        : DialogKind::Error;
}

void ShowOutcomeBox(QWidget* parent, TransactionOutcome outcome, const QString& portLabel) {
    const bool error = OutcomeDialogKind(outcome) == DialogKind::Error;
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                    error ? QStringLiteral("Error") : QStringLiteral("Information"),
                    OutcomeText(outcome, portLabel), QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace vantrel
