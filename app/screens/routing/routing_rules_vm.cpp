/*
 * Connects the routing page's QML to the rule controller, the proxy mode and the page controller.
 * A user's change goes to `page_` as a task that run() detaches; its effect comes back through the
 * two subscriptions made in the constructor, which sync the list model and emit the change
 * signals. Editing has a step in between: openEditor makes a RuleEditorVm with its own copy of the
 * rule, and its saved signal passes the finished rule to `page_`. The failure callback and the
 * delete task look at `alive_` before they touch the view model.
 */
#include "app/screens/routing/routing_rules_vm.h"

#include <QVariantMap>

#include "app/async/combinators.h"

namespace korvix::screens {

int RoutingRuleListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RoutingRuleListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const RoutingRule& r = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case ruleId:
      return QString::fromStdString(r.id);
    case ruleName:
      // QML gets an empty string for an unnamed rule, so it can't tell a missing name from an
      // empty one.
      return QString::fromStdString(r.name.value_or(""));
    case ruleEnabled:
      return r.enabled;
    case ruleMode:
      return QString::fromUtf8(business::ruleModeName(r.mode).data());
    case ruleTarget:
      return QString::fromStdString(r.target);
    case ruleOutbound:
      return QString::fromUtf8(business::ruleOutboundName(r.outbound).data());
    default:
      return {};
  }
}

// These are the names under which QML delegates read the fields, so renaming one breaks the page
// without a compile error.
QHash<int, QByteArray> RoutingRuleListModel::roleNames() const {
  return {{ruleId, "ruleId"},     {ruleName, "ruleName"},     {ruleEnabled, "ruleEnabled"},
          {ruleMode, "ruleMode"}, {ruleTarget, "ruleTarget"}, {ruleOutbound, "ruleOutbound"}};
}

// Finds the longest run of equal ids at the start, then at the end, and replaces only what lies
// between. From a,b,c to a,c: head is 1, tail is 1, one old row is left in the middle and no new
// one, so row 1 is removed.
void RoutingRuleListModel::sync(const std::vector<RoutingRule>& next) {
  const size_t oldSize = rows_.size();
  const size_t newSize = next.size();
  size_t head = 0;
  while (head < oldSize && head < newSize && rows_[head].id == next[head].id) ++head;
  size_t tail = 0;
  // Counting only rows outside the head keeps the two runs from overlapping. From a,a to a the
  // head takes the single new row, tail stays 0 and row 1 is removed.
  while (tail < oldSize - head && tail < newSize - head &&
         rows_[oldSize - 1 - tail].id == next[newSize - 1 - tail].id) {
    ++tail;
  }
  // Rows kept at both ends whose fields changed (a toggle, an edit).
  std::vector<int> changed;
  for (size_t i = 0; i < head; ++i) {
    if (!(rows_[i] == next[i])) changed.push_back(static_cast<int>(i));
  }
  for (size_t k = 0; k < tail; ++k) {
    if (!(rows_[oldSize - 1 - k] == next[newSize - 1 - k])) {
      // Tail rows are noted by their index in `next`, because they are updated after the middle
      // was replaced and have shifted by then.
      changed.push_back(static_cast<int>(newSize - 1 - k));
    }
  }
  const int first = static_cast<int>(head);
  const int oldMiddle = static_cast<int>(oldSize - head - tail);
  const int newMiddle = static_cast<int>(newSize - head - tail);
  if (oldMiddle > 0) {
    // The bounds are inclusive, hence the -1, and the vector may change only between the begin and
    // end calls, as views rely on them to keep their indexes right.
    beginRemoveRows({}, first, first + oldMiddle - 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + first + oldMiddle);
    endRemoveRows();
  }
  if (newMiddle > 0) {
    beginInsertRows({}, first, first + newMiddle - 1);
    rows_.insert(rows_.begin() + first, next.begin() + first, next.begin() + first + newMiddle);
    endInsertRows();
  }
  // The kept rows take their new fields.
  for (int row : changed) {
    rows_[static_cast<size_t>(row)] = next[static_cast<size_t>(row)];
    emit dataChanged(index(row), index(row));
  }
}

RuleEditorVm::RuleEditorVm(std::optional<RoutingRule> existing, std::function<std::string()> newId,
                           QObject* parent)
    : QObject(parent),
      model_(RuleEditorModel::forRule(std::move(existing))),
      newId_(std::move(newId)) {}

QString RuleEditorVm::modeName() const {
  return QString::fromUtf8(business::ruleModeName(model_.mode).data());
}

void RuleEditorVm::setName(const QString& v) {
  model_.name = v.toStdString();
  emit changed();
}
void RuleEditorVm::setTarget(const QString& v) {
  model_.target = v.toStdString();
  emit changed();
}
void RuleEditorVm::setMode(int v) {
  // QML passes plain integers, so a value outside the enum is dropped here, without a signal,
  // before the cast.
  if (v < 0 || v > static_cast<int>(RuleMode::processName)) return;
  model_.mode = static_cast<RuleMode>(v);
  emit changed();
}
void RuleEditorVm::setOutbound(int v) {
  if (v < 0 || v > static_cast<int>(RuleOutbound::block)) return;
  model_.outbound = static_cast<RuleOutbound>(v);
  emit changed();
}
void RuleEditorVm::setEnabled(bool v) {
  model_.enabled = v;
  emit changed();
}

void RuleEditorVm::save() {
  if (!model_.canSave()) return;
  // A new id is drawn only for a new rule; for an existing one the model keeps the old id and
  // ignores the argument.
  std::optional<RoutingRule> rule = model_.save(model_.existing ? std::string() : newId_());
  if (rule) emit saved(*rule);
}

void RuleEditorVm::close() { emit closed(); }

RoutingRulesVm::RoutingRulesVm(RoutingRulesController& rules, ProxyModeStore& proxyMode,
                               ConnectionHooks& connection, QObject* parent)
    : QObject(parent), rules_(rules) {
  std::weak_ptr<bool> alive = alive_;
  page_ = std::make_unique<RoutingPageController>(rules, proxyMode, connection, [this, alive]() {
    if (!alive.expired()) emit failed();
  });
  // Filled before the subscription, so the first rows are there when the page binds to the list.
  ruleList_.sync(rules_.rules());
  rulesWatch_ = rules_.state().subscribe([this](const std::vector<RoutingRule>& next) {
    const int before = ruleList_.rowCount();
    ruleList_.sync(next);
    // Only ruleCount depends on this signal; changes within rows reach the view through the
    // model's own signals.
    if (ruleList_.rowCount() != before) emit rulesChanged();
  });
  // Serves both globalMode and builtIn, which are computed from the mode on each read.
  modeWatch_ = page_->mode().subscribe([this](const ProxyModeUi&) { emit modeChanged(); });
  damagedNotice_ = rules_.takeDamagedNotice();
}

// The flag is cleared first, so a delete task that resumes from here on stops. The watches are
// cancelled because their callbacks use this object's members.
RoutingRulesVm::~RoutingRulesVm() {
  *alive_ = false;
  rulesWatch_.cancel();
  modeWatch_.cancel();
  page_->close();
}

bool RoutingRulesVm::globalMode() const { return page_->mode().value() == ProxyModeUi::global; }

QVariantList RoutingRulesVm::builtIn() const {
  QVariantList out;
  for (const auto& row : productRoutingRows(page_->mode().value())) {
    QVariantMap m;
    m["number"] = row.number;
    m["match"] = QString::fromStdString(row.match);
    m["outbound"] = QString::fromStdString(row.outbound);
    out.push_back(m);
  }
  return out;
}

void RoutingRulesVm::setDark(bool dark) {
  if (dark_ == dark) return;
  dark_ = dark;
  emit darkChanged();
}

void RoutingRulesVm::run(async::Task<void> task) {
  // Failed writes are reported through the page controller; a failed reconnect is the
  // connection controller's to report.
  async::detach(std::move(task), nullptr);
}

void RoutingRulesVm::open() { page_->open(); }
void RoutingRulesVm::setGlobal(bool on) { run(page_->setMode(on)); }

void RoutingRulesVm::openEditor(std::optional<RoutingRule> existing) {
  const bool editing = existing.has_value();
  editor_ =
      std::make_unique<RuleEditorVm>(std::move(existing), [this]() { return rules_.newRuleId(); });
  // The signal comes from within the editor's own save(), so the editor can't be destroyed here:
  // it is released and deleted later by the event loop. `editor_` is null before editorChanged, so
  // QML never reads the outgoing editor.
  connect(editor_.get(), &RuleEditorVm::saved, this, [this, editing](const RoutingRule& rule) {
    editor_.release()->deleteLater();
    emit editorChanged();
    run(editing ? page_->edit(rule) : page_->add(rule));
  });
  connect(editor_.get(), &RuleEditorVm::closed, this, [this]() {
    editor_.release()->deleteLater();
    emit editorChanged();
  });
  emit editorChanged();
}

void RoutingRulesVm::addRule() { openEditor(std::nullopt); }

// The editor works on a copy, so the stored rule stays as it is until saved. An unknown id opens
// nothing.
void RoutingRulesVm::editRule(const QString& id) {
  for (const auto& r : rules_.rules()) {
    if (r.id == id.toStdString()) return openEditor(r);
  }
}

void RoutingRulesVm::toggleRule(const QString& id) { run(page_->toggle(id.toStdString())); }

void RoutingRulesVm::deleteRule(const QString& id, const QString& label) {
  for (const auto& r : rules_.rules()) {
    if (r.id != id.toStdString()) continue;
    // An absent name and an empty one are treated alike: both show the target.
    const std::string name = r.name.value_or("");
    run(askDelete(r.id, QString::fromStdString(name.empty() ? r.target : name), label));
    return;
  }
}

// Takes its strings by value, since the coroutine goes on after deleteRule has returned.
async::Task<void> RoutingRulesVm::askDelete(std::string id, QString message, QString label) {
  std::weak_ptr<bool> alive = alive_;
  async::Task<bool> asked =
      confirm_.ask(label, std::move(message), label, QStringLiteral("#7864F6"));
  const bool confirmed = co_await asked;
  // The view model may be gone once the answer arrives, so the weak pointer, which lives in the
  // coroutine's frame, is tested before `page_` is used.
  if (!confirmed || alive.expired() || !*alive.lock()) co_return;
  async::Task<void> removed = page_->remove(std::move(id));
  co_await removed;
}

void RoutingRulesVm::dismissNotice() {
  damagedNotice_ = false;
  emit noticeChanged();
}

}  // namespace korvix::screens
