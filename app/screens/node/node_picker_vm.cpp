/*
 * Puts the picker's decisions in front of QML: an image provider cuts country icons to circles, a
 * list model turns row updates into small change signals, and a view model ties the controller to
 * that list. A change of the list or ui cell leads to sync(), which takes a new body from the
 * controller, updates the rows and emits one changed(); a latency sample skips that and refreshes
 * a single row. In the other direction the view's taps and scroll reports go to the controller,
 * which reads the last reported position back through a function given to it at construction.
 */
#include "app/screens/node/node_picker_vm.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>

#include "app/async/combinators.h"

namespace korvix::screens {

NationImageProvider::NationImageProvider(NationImageSource source)
    : QQuickImageProvider(QQuickImageProvider::Image), source_(std::move(source)) {}

// `id` is the percent-encoded address of the icon. Qt Quick can call this from a loader thread, so
// the source has to work there. No source or a null image gives a null result, which the view sees
// as a failed image.
QImage NationImageProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
  QImage image = source_ ? source_(QUrl::fromPercentEncoding(id.toUtf8())) : QImage();
  if (image.isNull()) {
    if (size != nullptr) *size = QSize();
    return image;
  }
  // Cut to a circle here: the scene graph clips only to rectangles.
  const int side = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height())
                                           : std::min(image.width(), image.height());
  // Fills the square and then cuts the middle out of the longer side: a 60x40 image for side 48
  // becomes 72x48 and is copied from x = (72 - 48) / 2 = 12.
  const QImage scaled =
      image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QImage square =
      scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
  QImage round(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels and the corners outside the circle are not painted, so
  // they must be made transparent first.
  round.fill(Qt::transparent);
  QPainter p(&round);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath circle;
  circle.addEllipse(0, 0, side, side);
  p.setClipPath(circle);
  p.drawImage(0, 0, square);
  p.end();
  if (size != nullptr) *size = round.size();
  return round;
}

int NodeRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant NodeRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const NodeSummary& n = rows_[static_cast<std::size_t>(index.row())];
  auto label = [&] {
    return latencyLabel(latency_ != nullptr ? latency_->value().sampleFor(n.key) : nullptr);
  };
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
      switch (label().kind) {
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
      return static_cast<int>(label().ms);
    case LatencyCappedRole:
      return label().capped;
    case SelectedRole:
      // An empty selected key means that nothing is selected; without this check a row with an
      // empty key would show as selected.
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

// Splits an update into signals that let the view keep its delegates. A list that extends the old
// one is a plain insertion at the end. Otherwise the length is settled at the tail first and the
// shared rows are compared afterwards: from A B C D to A X Y, row 3 is removed and then rows 1 to
// 2 are reported as changed.
void NodeRowsModel::setRows(NodeRows rows) {
  const NodeRows old = rows_;
  if (rows.extends(old)) {
    if (rows.size() == old.size()) return;
    const int first = static_cast<int>(old.size());
    // Qt requires the begin call before the rows change and the end call after it, with the first
    // and last new row: growing from 20 to 40 gives 20 and 39.
    beginInsertRows({}, first, static_cast<int>(rows.size()) - 1);
    rows_ = std::move(rows);
    for (std::size_t i = old.size(); i < rows_.size(); ++i) {
      if (!rows_[i].key.empty()) rowOfKey_.emplace(rows_[i].key, static_cast<int>(i));
    }
    endInsertRows();
    return;
  }
  if (rows.size() < old.size()) {
    beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(old.size()) - 1);
    rows_ = rows;
    endRemoveRows();
  } else if (rows.size() > old.size()) {
    beginInsertRows({}, static_cast<int>(old.size()), static_cast<int>(rows.size()) - 1);
    rows_ = rows;
    endInsertRows();
  } else {
    rows_ = rows;
  }
  reindex();
  // The rows both lists have: each run of rows that differ is one change.
  const std::size_t common = std::min(old.size(), rows_.size());
  std::size_t i = 0;
  while (i < common) {
    if (old[i] == rows_[i]) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < common && !(old[j] == rows_[j])) ++j;
    emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(j) - 1));
    i = j;
  }
}

void NodeRowsModel::reindex() {
  rowOfKey_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // A repeated key keeps its first row, and an empty key is left out.
    if (!rows_[i].key.empty()) rowOfKey_.emplace(rows_[i].key, static_cast<int>(i));
  }
}

// A key the list does not hold, such as that of a node dropped by a refresh, is ignored.
void NodeRowsModel::rowChanged(const std::string& key, const QList<int>& roles) {
  if (key.empty()) return;
  auto it = rowOfKey_.find(key);
  if (it == rowOfKey_.end()) return;
  const QModelIndex at = index(it->second);
  emit dataChanged(at, at, roles);
}

// Marks the row as changed; the value itself comes from the latency cell when the view reads it
// through data().
void NodeRowsModel::latencyChanged(const NodeLatencyUiState& state) {
  rowChanged(state.activeNodeKey, {LatencyKindRole, LatencyMsRole, LatencyCappedRole});
}

void NodeRowsModel::setSelectedKey(std::string key) {
  if (key == selectedKey_) return;
  // The new key is stored before either signal, since a view may call data() during the signal and
  // the old row must already read as not selected.
  std::string old = std::exchange(selectedKey_, std::move(key));
  rowChanged(old, {SelectedRole});
  rowChanged(selectedKey_, {SelectedRole});
}

void NodeRowsModel::setPendingKey(std::optional<std::string> key) {
  if (key == pendingKey_) return;
  std::optional<std::string> old = std::exchange(pendingKey_, std::move(key));
  if (old) rowChanged(*old, {PendingRole});
  if (pendingKey_) rowChanged(*pendingKey_, {PendingRole});
}

NodePickerVm::NodePickerVm(NodePickerController::Deps deps, bool vipAtOpen,
                           std::optional<NodeSummary> selected, QObject* parent)
    : QObject(parent), latency_(&deps.latency), list_(&deps.list) {
  // Set before `deps` is moved, so that the controller gets the position last reported by the
  // view. There is none until the first report.
  deps.scroll = [this]() { return metrics_; };
  controller_ = std::make_unique<NodePickerController>(std::move(deps), vipAtOpen, selected);
  controller_->onPicked = [this](const NodeSummary& n) {
    result_ = n;
    emit picked(QString::fromStdString(n.key));
  };
  controller_->onVipRefused = [this]() { emit vipRefused(); };
  rows_.setLatency(&latency_->stateCell());
  // The callbacks use controller_ and rows_, so they are registered after both are ready. The
  // closing sync() fills the body for the view's first reading.
  listWatch_ = list_->stateCell().subscribe([this](const NodeListState&) { sync(); });
  // A sample changes one row's label and nothing else of the sheet.
  latencyWatch_ = latency_->stateCell().subscribe(
      [this](const NodeLatencyUiState& s) { rows_.latencyChanged(s); });
  uiWatch_ = controller_->ui().subscribe([this](const NodePickerUiState&) { sync(); });
  sync();
}

NodePickerVm::~NodePickerVm() {
  *alive_ = false;
  // The watches end before close(), which can change the ui state and would then call sync() on an
  // object being destroyed.
  listWatch_.cancel();
  latencyWatch_.cancel();
  uiWatch_.cancel();
  controller_->close();
}

void NodePickerVm::sync() {
  body_ = controller_->body();
  // New rows change the list's extent: the last reported position no longer holds until the
  // view reports again after laying them out.
  if (!(body_.rows == rows_.rows())) metrics_.reset();
  // Has to follow the comparison above, which needs the rows shown so far.
  rows_.setRows(body_.rows);
  const NodePickerUiState& ui = controller_->ui().value();
  const auto& selected = controller_->selected();
  rows_.setSelectedKey(selected ? selected->key : std::string());
  rows_.setPendingKey(ui.pending ? std::optional<std::string>(ui.pendingKey) : std::nullopt);
  emit changed();
}

// A task can outlive this object. The captured weak pointer expires with alive_, so `this` is
// touched just while the object exists; a failure then reaches the view as failed().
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
// Test, reload and the footer's retry do nothing while a network reset runs. With the check here
// it holds however the view makes the call.
void NodePickerVm::manualRefresh() {
  if (!recovering()) run(controller_->manualRefresh());
}
void NodePickerVm::toggleProxy(bool global) { run(controller_->toggleProxy(global)); }
void NodePickerVm::select(int row) {
  const NodeRows& rows = rows_.rows();
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  // A copy, because picking closes the sheet, and that can replace the rows through sync() while
  // the node is still in use.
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
  // Stored before onScroll(), so that the controller's scroll function returns this position. A
  // short list can report a negative extent, such as 174 - 400 = -226 for three rows of 58 in a
  // view of 400, and that counts as 0.
  metrics_ = PickerScrollMetrics{offset, std::max(0.0, maxExtent)};
  controller_->onScroll();
}
void NodePickerVm::dismiss() { controller_->close(); }

}  // namespace korvix::screens
