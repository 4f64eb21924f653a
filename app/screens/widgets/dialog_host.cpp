/*
 * Keeps each open dialog twice under one id: an entry holding its view model and promises, and a
 * model row from which QML draws it. show() adds both and hands back the task of the entry's
 * promise. A close asked for by the view model, by the open listener's callback or by
 * closeAllExcept() ends in finish(), which takes both away and completes that task. An id whose
 * entry has gone is ignored, so a late close does nothing.
 */
#include "app/screens/widgets/dialog_host.h"

#include <algorithm>
#include <utility>

namespace korvix::screens {

// Only asks: `open` stays true until the host's finish() calls markClosed().
void DialogVm::close(const QVariant& value) {
  if (*open_) emit closeRequested(value);
}

void DialogVm::markClosed() {
  if (!*open_) return;
  *open_ = false;
  emit openChanged();
}

namespace {
enum Role { kIdRole = Qt::UserRole + 1, kSourceRole, kVmRole };
}  // namespace

int DialogListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DialogListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows_.size()))
    return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case kIdRole:
      return row.id;
    case kSourceRole:
      return row.source;
    case kVmRole:
      return QVariant::fromValue<QObject*>(row.vm);
    default:
      return {};
  }
}

QHash<int, QByteArray> DialogListModel::roleNames() const {
  return {{kIdRole, "dialogId"}, {kSourceRole, "source"}, {kVmRole, "vm"}};
}

void DialogListModel::append(Row row) {
  const int at = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
}

void DialogListModel::removeId(int id) {
  auto it = std::find_if(rows_.begin(), rows_.end(), [id](const Row& r) { return r.id == id; });
  if (it == rows_.end()) return;
  const int at = static_cast<int>(it - rows_.begin());
  beginRemoveRows(QModelIndex(), at, at);
  rows_.erase(it);
  endRemoveRows();
}

// `gone` completes just before `promise`; `forget` stays empty when no open listener is set.
struct DialogHostVm::Entry {
  int id = 0;
  Options options;
  std::unique_ptr<DialogVm> vm;
  async::Promise<QVariant> promise;
  async::Promise<void> gone;
  std::function<void()> forget;
};

DialogHostVm::DialogHostVm(QObject* parent) : QObject(parent), model_(this) {}

DialogHostVm::~DialogHostVm() { closeAll(); }

async::Task<QVariant> DialogHostVm::show(QUrl source, std::unique_ptr<DialogVm> vm,
                                         Options options) {
  // Checked before the guard is asked, so a call without a view model leaves no name taken.
  if (!vm) return async::Task<QVariant>::fromValue(QVariant());
  if (!options.guardName.empty() && !guard_.tryOpen(options.guardName))
    return async::Task<QVariant>::fromValue(QVariant());
  auto entry = std::make_unique<Entry>();
  entry->id = nextId_++;
  entry->options = std::move(options);
  // QML reads these as CONSTANT properties, so they are set before the row is drawn.
  vm->barrierDismissible_ = entry->options.barrierDismissible;
  vm->escapeCloses_ = entry->options.escapeCloses;
  entry->vm = std::move(vm);
  const int id = entry->id;
  connect(entry->vm.get(), &DialogVm::closeRequested, this,
          [this, id](const QVariant& value) { finish(id, value); });
  async::Task<QVariant> closed = entry->promise.task();
  DialogVm* shown = entry->vm.get();
  if (openListener_) {
    entry->forget = openListener_(
        entry->options.routeName, [this, id] { finish(id, QVariant()); }, entry->gone.task());
  }
  // The entry goes in before the row, so a close sent while QML builds the dialog finds it.
  entries_.push_back(std::move(entry));
  model_.append({id, std::move(source), shown});
  return closed;
}

void DialogHostVm::finish(int id, const QVariant& value) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [id](const std::unique_ptr<Entry>& e) { return e->id == id; });
  if (it == entries_.end()) return;
  // Out of the list before outside code runs: a second close set off from here finds no entry, and
  // the promise is set once.
  std::unique_ptr<Entry> entry = std::move(*it);
  entries_.erase(it);
  // The drawing goes first, then the name is free again and the flow hears the answer.
  model_.removeId(id);
  if (!entry->options.guardName.empty()) guard_.release(entry->options.guardName);
  entry->vm->disconnect(this);
  entry->vm->markClosed();
  // QML may still be finishing the frame that drew it.
  entry->vm.release()->deleteLater();
  if (entry->forget) entry->forget();
  entry->gone.setValue();
  entry->promise.setValue(value);
}

void DialogHostVm::closeAllExcept(const std::set<std::string>& keep) {
  // Ids are gathered first because finish() erases from entries_, which would break the loop over
  // it. With dialogs 1, 2 and 3 open and 2 kept, 3 closes and then 1.
  std::vector<int> closing;
  for (const auto& e : entries_) {
    if (e->options.routeName.empty() || keep.count(e->options.routeName) == 0)
      closing.push_back(e->id);
  }
  // Top first, as a user would close them.
  for (auto it = closing.rbegin(); it != closing.rend(); ++it) finish(*it, QVariant());
}

void DialogHostVm::setDark(bool dark) {
  if (dark_ == dark) return;
  dark_ = dark;
  emit darkChanged();
}

}  // namespace korvix::screens
