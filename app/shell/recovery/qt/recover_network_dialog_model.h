// The network recovery dialog for QML: the dialog's texts, flags and actions, adapted from
// RecoverNetworkDialog. QML shows what this says and decides nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/shell/recovery/recover_network_dialog.h"

namespace korvix::shell {

// All properties share one notify signal, so any change makes QML read them all again. They are
// computed from the dialog's state at each read; only the open question and its text are kept in
// the model itself.
class RecoverNetworkDialogModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString step READ step NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(bool proxySectionVisible READ proxySectionVisible NOTIFY changed)
  Q_PROPERTY(bool proxyBusy READ proxyBusy NOTIFY changed)
  Q_PROPERTY(QString inspectFailedText READ inspectFailedText NOTIFY changed)
  Q_PROPERTY(bool proxyVisible READ proxyVisible NOTIFY changed)
  Q_PROPERTY(QString proxyHeading READ proxyHeading NOTIFY changed)
  Q_PROPERTY(QString proxyText READ proxyText NOTIFY changed)
  Q_PROPERTY(QString clearLabel READ clearLabel NOTIFY changed)
  Q_PROPERTY(QString backupText READ backupText NOTIFY changed)
  Q_PROPERTY(QString clearFailedText READ clearFailedText NOTIFY changed)
  Q_PROPERTY(QString runningText READ runningText NOTIFY changed)
  Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)
  Q_PROPERTY(QString resetLabel READ resetLabel NOTIFY changed)
  Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)
  Q_PROPERTY(bool buttonsEnabled READ buttonsEnabled NOTIFY changed)
  Q_PROPERTY(bool dismissible READ dismissible NOTIFY changed)
  Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY changed)
  Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
  Q_PROPERTY(QString confirmBody READ confirmBody NOTIFY changed)
  Q_PROPERTY(QString confirmCancelLabel READ cancelLabel NOTIFY changed)
  Q_PROPERTY(QString confirmClearLabel READ clearLabel NOTIFY changed)

 public:
  // `dialog` is built with a confirmClear that calls askClear() of this model (see create()).
  static std::unique_ptr<RecoverNetworkDialogModel> create(RecoverNetworkDialogDeps deps,
                                                           QObject* parent = nullptr);
  ~RecoverNetworkDialogModel() override;

  // One of "confirm", "running", "done" or "failed"; QML compares against these names, so they
  // must change together.
  QString step() const;
  QString icon() const;
  QString title() const;
  QString body() const;
  // False only during the running step.
  bool proxySectionVisible() const;
  bool proxyBusy() const;
  // Empty when there is no failure to show, as with the backup and clear-failed texts.
  QString inspectFailedText() const;
  // True only when a finished, successful look found a proxy.
  bool proxyVisible() const;
  QString proxyHeading() const;
  QString proxyText() const;
  QString clearLabel() const;
  QString backupText() const;
  QString clearFailedText() const;
  QString runningText() const;
  QString cancelLabel() const;
  QString resetLabel() const;
  QString closeLabel() const;
  QString retryLabel() const;
  bool buttonsEnabled() const;
  bool dismissible() const;
  // Derived from the promise, so the flag cannot disagree with whether an answer is awaited.
  bool confirmOpen() const { return confirm_ != nullptr; }
  QString confirmTitle() const;
  QString confirmBody() const { return confirmBody_; }

  // create() only wires the dialog; the host calls this to start it.
  Q_INVOKABLE void open();
  Q_INVOKABLE void reset();
  Q_INVOKABLE void clearProxy();
  // Settles the open question; calling it when none is open is harmless.
  Q_INVOKABLE void answerConfirm(bool yes);
  // Cancel, Close, or the system's back action while dismissible.
  Q_INVOKABLE void requestClose();

  RecoverNetworkDialog& dialog() { return *dialog_; }

 signals:
  // Raised for the question opening and closing too, not just for changes in the dialog's state.
  void changed();
  // The host closes the route; the dialog touches nothing afterwards.
  void closeRequested();

 private:
  // Private because texts_ and dialog_ are empty until create() fills them, and the getters use
  // both unchecked.
  explicit RecoverNetworkDialogModel(QObject* parent) : QObject(parent) {}
  // The task completes when the user answers, when another question replaces this one, or when the
  // model is destroyed.
  async::Task<bool> askClear(std::string body);
  // The texts are fetched at every read, so a new language appears the next time QML reads a
  // property.
  const l10n::Translations& t() const { return texts_(); }

  std::function<const l10n::Translations&()> texts_;
  std::shared_ptr<RecoverNetworkDialog> dialog_;
  // Declared after dialog_, so it is dropped before the model lets go of the dialog it listens to.
  async::Subscription sub_;
  // Set while a question awaits its answer, null otherwise.
  std::shared_ptr<async::Promise<bool>> confirm_;
  // Cleared together with the question it belongs to.
  QString confirmBody_;
};

}  // namespace korvix::shell
