// The node picker sheet's view model: the picker controller's decisions as properties, its
// actions as invokables, and the rows as a list model for QML.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/state_cell.h"
#include "app/screens/node/node_picker_controller.h"

namespace korvix::screens {

// The nation icons of the rows, fetched by the app (the physical-network image cache in
// production), never by QML itself. A null image means the icon could not be loaded.
using NationImageSource = std::function<QImage(const QString& url)>;

// Serves "image://nation/<percent-encoded URL>" from a NationImageSource.
class NationImageProvider : public QQuickImageProvider {
 public:
  static constexpr const char* kId = "nation";
  explicit NationImageProvider(NationImageSource source);
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  NationImageSource source_;
};

class NodeRowsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    KeyRole = Qt::UserRole + 1,
    TitleRole,
    RowIdRole,
    RateRole,
    VipRole,
    NationIconRole,
    LatencyKindRole,
    LatencyMsRole,
    LatencyCappedRole,
    SelectedRole,
    PendingRole,
  };

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Replaces the rows; rows appended to the end are inserted, so that the view keeps its place.
  void setRows(std::vector<NodeSummary> rows);
  void setDecorations(const NodeLatencyUiState* latency, std::string selectedKey,
                      std::optional<std::string> pendingKey);
  const std::vector<NodeSummary>& rows() const { return rows_; }

 private:
  std::vector<NodeSummary> rows_;
  NodeLatencyUiState latency_;
  std::string selectedKey_;
  std::optional<std::string> pendingKey_;
};

class NodePickerVm : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool globalMode READ globalMode NOTIFY changed)
  Q_PROPERTY(bool recovering READ recovering NOTIFY changed)
  Q_PROPERTY(bool spinning READ spinning NOTIFY changed)
  Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool errorGeneric READ errorGeneric NOTIFY changed)
  Q_PROPERTY(bool showResetNetwork READ showResetNetwork NOTIFY changed)
  Q_PROPERTY(QString footerKind READ footerKind NOTIFY changed)
  Q_PROPERTY(QString footerText READ footerText NOTIFY changed)
  Q_PROPERTY(bool footerGeneric READ footerGeneric NOTIFY changed)
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

 public:
  NodePickerVm(NodePickerController::Deps deps, bool vipAtOpen, std::optional<NodeSummary> selected,
               QObject* parent = nullptr);
  ~NodePickerVm() override;

  bool globalMode() const;
  bool recovering() const;
  bool spinning() const;
  QString bodyKind() const;
  QString errorText() const;
  bool errorGeneric() const;
  bool showResetNetwork() const;
  QString footerKind() const;
  QString footerText() const;
  bool footerGeneric() const;
  QObject* rows() { return &rows_; }
  bool dark() const { return dark_; }
  void setDark(bool dark);

  // The node picked, once the sheet closed with one.
  const std::optional<NodeSummary>& result() const { return result_; }
  NodePickerController& controller() { return *controller_; }

  Q_INVOKABLE void open();
  Q_INVOKABLE void manualRefresh();
  Q_INVOKABLE void toggleProxy(bool global);
  Q_INVOKABLE void select(int row);
  Q_INVOKABLE void reload();
  Q_INVOKABLE void loadMoreRetry();
  Q_INVOKABLE void resetNetwork();
  // The list view's scroll position: its offset from the top and the largest offset.
  Q_INVOKABLE void reportScroll(double offset, double maxExtent);
  Q_INVOKABLE void dismiss();

 signals:
  void changed();
  void darkChanged();
  void picked(const QString& key);
  void vipRefused();
  // A choice could not be saved; the shell shows the generic error toast.
  void failed();

 private:
  void sync();
  void run(async::Task<void> task);

  std::optional<PickerScrollMetrics> metrics_;
  std::unique_ptr<NodePickerController> controller_;
  NodeRowsModel rows_;
  PickerBody body_;
  NodeLatencyController* latency_ = nullptr;
  NodeListController* list_ = nullptr;
  async::Subscription listWatch_;
  async::Subscription latencyWatch_;
  async::Subscription uiWatch_;
  std::optional<NodeSummary> result_;
  bool dark_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvix::screens
