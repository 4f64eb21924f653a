#include "app/screens/routing/routing_rules_vm.h"

#include <QVariantMap>

#include "app/async/combinators.h"

namespace korvix::screens {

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
  std::optional<RoutingRule> rule = model_.save(model_.existing ? std::string() : newId_());
  if (rule) emit saved(*rule);
}

void RuleEditorVm::close() { emit closed(); }

RoutingRulesVm::RoutingRulesVm(RoutingRulesController& rules, ProxyModeStore& proxyMode,
                               ConnectionHooks connection, QObject* parent)
    : QObject(parent), rules_(rules) {
  std::weak_ptr<bool> alive = alive_;
  page_ = std::make_unique<RoutingPageController>(rules, proxyMode, std::move(connection),
                                                  [this, alive]() {
                                                    if (!alive.expired()) emit failed();
                                                  });
  rulesWatch_ =
      rules_.state().subscribe([this](const std::vector<RoutingRule>&) { emit changed(); });
  modeWatch_ = page_->mode().subscribe([this](const ProxyModeUi&) { emit changed(); });
  damagedNotice_ = rules_.takeDamagedNotice();
}

RoutingRulesVm::~RoutingRulesVm() {
  *alive_ = false;
  rulesWatch_.cancel();
  modeWatch_.cancel();
  page_->close();
}

bool RoutingRulesVm::globalMode() const { return page_->mode().value() == ProxyModeUi::global; }

QVariantList RoutingRulesVm::rules() const {
  QVariantList out;
  for (const auto& r : rules_.rules()) {
    QVariantMap m;
    m["id"] = QString::fromStdString(r.id);
    m["name"] = QString::fromStdString(r.name.value_or(""));
    m["enabled"] = r.enabled;
    m["mode"] = QString::fromUtf8(business::ruleModeName(r.mode).data());
    m["target"] = QString::fromStdString(r.target);
    m["outbound"] = QString::fromUtf8(business::ruleOutboundName(r.outbound).data());
    out.push_back(m);
  }
  return out;
}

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

void RoutingRulesVm::editRule(const QString& id) {
  for (const auto& r : rules_.rules()) {
    if (r.id == id.toStdString()) return openEditor(r);
  }
}

void RoutingRulesVm::toggleRule(const QString& id) { run(page_->toggle(id.toStdString())); }

void RoutingRulesVm::deleteRule(const QString& id, const QString& label) {
  for (const auto& r : rules_.rules()) {
    if (r.id != id.toStdString()) continue;
    const std::string name = r.name.value_or("");
    run(askDelete(r.id, QString::fromStdString(name.empty() ? r.target : name), label));
    return;
  }
}

async::Task<void> RoutingRulesVm::askDelete(std::string id, QString message, QString label) {
  std::weak_ptr<bool> alive = alive_;
  async::Task<bool> asked =
      confirm_.ask(label, std::move(message), label, QStringLiteral("#7864F6"));
  const bool confirmed = co_await asked;
  if (!confirmed || alive.expired() || !*alive.lock()) co_return;
  async::Task<void> removed = page_->remove(std::move(id));
  co_await removed;
}

void RoutingRulesVm::dismissNotice() {
  damagedNotice_ = false;
  emit changed();
}

}  // namespace korvix::screens
