#include "app/screens/node/node_picker_vm.h"

#include <QUrl>

#include "app/async/combinators.h"

namespace korvix::screens {

NationImageProvider::NationImageProvider(NationImageSource source)
    : QQuickImageProvider(QQuickImageProvider::Image), source_(std::move(source)) {}

QImage NationImageProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
  QImage image = source_ ? source_(QUrl::fromPercentEncoding(id.toUtf8())) : QImage();
  if (!image.isNull() && requestedSize.isValid()) {
    image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  }
  if (size != nullptr) *size = image.size();
  return image;
}

int NodeRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant NodeRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const NodeSummary& n = rows_[static_cast<std::size_t>(index.row())];
  const LatencyLabel label = latencyLabel(latency_.sampleFor(n.key));
  switch (role) {
    case KeyRole:
      return QString::fromStdString(n.key);
    case TitleRole:
      return QString::fromStdString(n.title);
    case RowIdRole:
      return QString::fromStdString(nodeRowId(n.key));
    case RateRole:
      return static_cast<int>(n.rate);
    case VipRole:
      return n.type == 1;
    case NationIconRole:
      return QString::fromStdString(n.nationIcon.value_or(""));
    case LatencyKindRole:
      switch (label.kind) {
        case LatencyLabel::Kind::ms:
          return QStringLiteral("ms");
        case LatencyLabel::Kind::timeout:
          return QStringLiteral("timeout");
        case LatencyLabel::Kind::failed:
          return QStringLiteral("failed");
        case LatencyLabel::Kind::untested:
          return QStringLiteral("untested");
      }
      return {};
    case LatencyMsRole:
      return static_cast<int>(label.ms);
    case LatencyCappedRole:
      return label.capped;
    case SelectedRole:
      return !selectedKey_.empty() && n.key == selectedKey_;
    case PendingRole:
      return pendingKey_ && n.key == *pendingKey_;
    default:
      return {};
  }
}

QHash<int, QByteArray> NodeRowsModel::roleNames() const {
  return {{KeyRole, "nodeKey"},
          {TitleRole, "title"},
          {RowIdRole, "rowId"},
          {RateRole, "rate"},
          {VipRole, "vip"},
          {NationIconRole, "nationIcon"},
          {LatencyKindRole, "latencyKind"},
          {LatencyMsRole, "latencyMs"},
          {LatencyCappedRole, "latencyCapped"},
          {SelectedRole, "selected"},
          {PendingRole, "pending"}};
}

void NodeRowsModel::setRows(std::vector<NodeSummary> rows) {
  if (rows == rows_) return;
  const bool appended =
      rows.size() > rows_.size() && std::equal(rows_.begin(), rows_.end(), rows.begin());
  if (appended) {
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
    rows_ = std::move(rows);
    endInsertRows();
    return;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void NodeRowsModel::setDecorations(const NodeLatencyUiState* latency, std::string selectedKey,
                                   std::optional<std::string> pendingKey) {
  if (latency != nullptr) latency_ = *latency;
  selectedKey_ = std::move(selectedKey);
  pendingKey_ = std::move(pendingKey);
  if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

NodePickerVm::NodePickerVm(NodePickerController::Deps deps, bool vipAtOpen,
                           std::optional<NodeSummary> selected, QObject* parent)
    : QObject(parent), latency_(&deps.latency), list_(&deps.list) {
  deps.scroll = [this]() { return metrics_; };
  controller_ = std::make_unique<NodePickerController>(std::move(deps), vipAtOpen, selected);
  controller_->onPicked = [this](const NodeSummary& n) {
    result_ = n;
    emit picked(QString::fromStdString(n.key));
  };
  controller_->onVipRefused = [this]() { emit vipRefused(); };
  listWatch_ = list_->stateCell().subscribe([this](const NodeListState&) { sync(); });
  latencyWatch_ = latency_->stateCell().subscribe([this](const NodeLatencyUiState&) { sync(); });
  uiWatch_ = controller_->ui().subscribe([this](const NodePickerUiState&) { sync(); });
  sync();
}

NodePickerVm::~NodePickerVm() {
  *alive_ = false;
  listWatch_.cancel();
  latencyWatch_.cancel();
  uiWatch_.cancel();
  controller_->close();
}

void NodePickerVm::sync() {
  body_ = controller_->body();
  rows_.setRows(body_.rows);
  const NodePickerUiState& ui = controller_->ui().value();
  const auto& selected = controller_->selected();
  rows_.setDecorations(&latency_->state(), selected ? selected->key : std::string(),
                       ui.pending ? std::optional<std::string>(ui.pendingKey) : std::nullopt);
  emit changed();
}

void NodePickerVm::run(async::Task<void> task) {
  std::weak_ptr<bool> alive = alive_;
  async::detach(std::move(task), [this, alive](std::exception_ptr) {
    if (!alive.expired()) emit failed();
  });
}

bool NodePickerVm::globalMode() const { return controller_->ui().value().globalMode; }
bool NodePickerVm::recovering() const { return controller_->ui().value().recovering; }
bool NodePickerVm::spinning() const { return controller_->ui().value().spinning; }

QString NodePickerVm::bodyKind() const {
  switch (body_.kind) {
    case PickerBody::Kind::loading:
      return QStringLiteral("loading");
    case PickerBody::Kind::rows:
      return QStringLiteral("rows");
    case PickerBody::Kind::empty:
      return QStringLiteral("empty");
    case PickerBody::Kind::error:
      return QStringLiteral("error");
  }
  return {};
}
QString NodePickerVm::errorText() const { return QString::fromStdString(body_.errorText); }
bool NodePickerVm::errorGeneric() const { return body_.errorGeneric; }
bool NodePickerVm::showResetNetwork() const { return body_.showResetNetwork; }
QString NodePickerVm::footerKind() const {
  switch (body_.footer) {
    case PickerBody::Footer::none:
      return QStringLiteral("none");
    case PickerBody::Footer::loading:
      return QStringLiteral("loading");
    case PickerBody::Footer::error:
      return QStringLiteral("error");
  }
  return {};
}
QString NodePickerVm::footerText() const { return QString::fromStdString(body_.footerText); }
bool NodePickerVm::footerGeneric() const { return body_.footerGeneric; }

void NodePickerVm::setDark(bool dark) {
  if (dark_ == dark) return;
  dark_ = dark;
  emit darkChanged();
}

void NodePickerVm::open() { run(controller_->open()); }
void NodePickerVm::manualRefresh() {
  if (!recovering()) run(controller_->manualRefresh());
}
void NodePickerVm::toggleProxy(bool global) { run(controller_->toggleProxy(global)); }
void NodePickerVm::select(int row) {
  const auto& rows = rows_.rows();
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  NodeSummary node = rows[static_cast<std::size_t>(row)];
  controller_->select(node);
}
void NodePickerVm::reload() {
  if (!recovering()) run(controller_->refreshList());
}
void NodePickerVm::loadMoreRetry() {
  if (!recovering()) run(controller_->loadMore());
}
void NodePickerVm::resetNetwork() { run(controller_->recoverNetwork()); }
void NodePickerVm::reportScroll(double offset, double maxExtent) {
  metrics_ = PickerScrollMetrics{offset, std::max(0.0, maxExtent)};
  controller_->onScroll();
}
void NodePickerVm::dismiss() { controller_->close(); }

}  // namespace korvix::screens
