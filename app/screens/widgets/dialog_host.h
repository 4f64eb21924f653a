// The app's modal dialogs above every screen. A flow opens a dialog, a QML component drawn with
// its view model, and awaits the value the dialog closed with; the layer in the root window
// (Korvix.Widgets' DialogLayer) draws whatever the host holds, bottom first.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/screens/widgets/dialog_guard.h"

namespace korvix::screens {

// The base of every hosted dialog's view model. `open` turns false for good when the dialog
// closes, which is what an action that waited checks before it touches the dialog again.
// Subclasses name it with its namespace: the QML type tools know base classes only by their full
// names.
class DialogVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
  // How the dialog may be dismissed, as the host was asked to show it.
  Q_PROPERTY(bool barrierDismissible READ barrierDismissible CONSTANT)
  Q_PROPERTY(bool escapeCloses READ escapeCloses CONSTANT)
 public:
  using QObject::QObject;

  bool barrierDismissible() const { return barrierDismissible_; }
  bool escapeCloses() const { return escapeCloses_; }

  bool isOpen() const { return *open_; }
  // A token that outlives the view model: true while the dialog is on screen.
  std::shared_ptr<const bool> openToken() const { return open_; }
  // Closes the dialog with `value`; an invalid QVariant is "none". Later calls do nothing.
  Q_INVOKABLE void close(const QVariant& value = QVariant());

 signals:
  void openChanged();
  void closeRequested(const QVariant& value);

 private:
  friend class DialogHostVm;
  void markClosed();
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
  bool barrierDismissible_ = false;
  bool escapeCloses_ = true;
};

// The open dialogs as rows, bottom first, with the roles "dialogId", "source" and "vm". Rows are
// inserted and removed one at a time, so a dialog below keeps its state when another opens.
class DialogListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  struct Row {
    int id = 0;
    QUrl source;
    DialogVm* vm = nullptr;
  };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void append(Row row);
  void removeId(int id);

 private:
  std::vector<Row> rows_;
};

class DialogHostVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QAbstractItemModel* dialogs READ dialogs CONSTANT)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
 public:
  struct Options {
    // The guard's name; empty: the dialog is not guarded.
    std::string guardName;
    // A tap on the barrier closes the dialog with none.
    bool barrierDismissible = false;
    // The escape key (and a back request) closes the dialog with none.
    bool escapeCloses = true;
    // Dialogs with a route name listed in closeAllExcept stay open.
    std::string routeName;

    // (Designated initialisers that leave members out trip -Wmissing-field-initializers.)
    static Options guarded(std::string name) {
      Options o;
      o.guardName = std::move(name);
      return o;
    }
    Options& dismissibleByBarrier() {
      barrierDismissible = true;
      return *this;
    }
    Options& forced(std::string route) {
      barrierDismissible = false;
      escapeCloses = false;
      routeName = std::move(route);
      return *this;
    }
  };

  explicit DialogHostVm(QObject* parent = nullptr);
  ~DialogHostVm() override;

  // Shows `source` (a QML component whose root takes the properties `vm`, `dark` and `host`;
  // Korvix.Widgets' HostedDialog is the usual frame) drawn with `vm`, and answers the value it
  // closed with (an invalid QVariant for none). A guarded dialog whose name is open answers none at
  // once and shows nothing. The host owns the view model until the dialog closes and deletes it
  // once the loop has moved on.
  async::Task<QVariant> show(QUrl source, std::unique_ptr<DialogVm> vm, Options options);

  // Every open dialog except those whose route name is in `keep` closes with none.
  void closeAllExcept(const std::set<std::string>& keep);
  // Every open dialog closes with none (the window's teardown).
  void closeAll() { closeAllExcept({}); }

  // Told of every dialog as it opens: its route name, how to close it (with none) and a task that
  // completes once it has gone; answers what to run when it has gone. The session expiry keeps
  // its list of open pop-ups this way.
  using OpenListener = std::function<std::function<void()>(
      const std::string& routeName, std::function<void()> close, async::Task<void> closed)>;
  void setOpenListener(OpenListener listener) { openListener_ = std::move(listener); }

  DialogGuard& guard() { return guard_; }
  bool isOpen(const std::string& guardName) const { return guard_.isOpen(guardName); }
  int openCount() const { return static_cast<int>(entries_.size()); }

  QAbstractItemModel* dialogs() { return &model_; }
  bool dark() const { return dark_; }
  void setDark(bool dark);

 signals:
  void darkChanged();

 private:
  struct Entry;
  void finish(int id, const QVariant& value);

  DialogGuard guard_;
  DialogListModel model_;
  std::vector<std::unique_ptr<Entry>> entries_;
  int nextId_ = 1;
  bool dark_ = false;
  OpenListener openListener_;
};

}  // namespace korvix::screens
