// The routing rules page's and the rule editor's view models.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/async/state_cell.h"
#include "app/screens/routing/routing_page_controller.h"
#include "app/screens/routing/rule_editor.h"
#include "app/screens/widgets/widgets_vm.h"

namespace korvix::screens {

class RuleEditorVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool editing READ editing CONSTANT)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY changed)
  Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
  Q_PROPERTY(QString modeName READ modeName NOTIFY changed)
  Q_PROPERTY(int outbound READ outbound WRITE setOutbound NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

 public:
  RuleEditorVm(std::optional<RoutingRule> existing, std::function<std::string()> newId,
               QObject* parent = nullptr);

  bool editing() const { return model_.existing.has_value(); }
  QString name() const { return QString::fromStdString(model_.name); }
  QString target() const { return QString::fromStdString(model_.target); }
  int mode() const { return static_cast<int>(model_.mode); }
  QString modeName() const;
  int outbound() const { return static_cast<int>(model_.outbound); }
  bool enabled() const { return model_.enabled; }
  bool canSave() const { return model_.canSave(); }
  void setName(const QString& v);
  void setTarget(const QString& v);
  void setMode(int v);
  void setOutbound(int v);
  void setEnabled(bool v);

  // Closes the editor with the rule; does nothing unless canSave.
  Q_INVOKABLE void save();
  Q_INVOKABLE void close();

 signals:
  void changed();
  void saved(const korvix::screens::RoutingRule& rule);
  void closed();

 private:
  RuleEditorModel model_;
  std::function<std::string()> newId_;
};

// The user's rules as the page's list shows them, one row per rule in list order. A change of the
// list is applied as the rows it touches (changed, removed or inserted), so the list view keeps
// its place and makes only the cards it shows.
class RoutingRuleListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the routing page")
 public:
  enum Role {
    ruleId = Qt::UserRole + 1,
    ruleName,
    ruleEnabled,
    ruleMode,
    ruleTarget,
    ruleOutbound
  };

  explicit RoutingRuleListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Brings the rows to `next`: the rows of equal ids at both ends are kept (and reported changed
  // where their fields differ), the rows between are removed and the new ones inserted.
  void sync(const std::vector<RoutingRule>& next);

 private:
  std::vector<RoutingRule> rows_;
};

class RoutingRulesVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool globalMode READ globalMode NOTIFY modeChanged)
  // The user's rules, for a list view; the list is kept in step with the controller's.
  Q_PROPERTY(korvix::screens::RoutingRuleListModel* ruleList READ ruleList CONSTANT)
  Q_PROPERTY(int ruleCount READ ruleCount NOTIFY rulesChanged)
  Q_PROPERTY(QVariantList builtIn READ builtIn NOTIFY modeChanged)
  Q_PROPERTY(korvix::screens::RuleEditorVm* editor READ editor NOTIFY editorChanged)
  // The delete question (the shared confirmation dialog).
  Q_PROPERTY(korvix::screens::ConfirmDialogVm* confirm READ confirm CONSTANT)
  Q_PROPERTY(bool damagedNotice READ damagedNotice NOTIFY noticeChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

 public:
  RoutingRulesVm(RoutingRulesController& rules, ProxyModeStore& proxyMode,
                 ConnectionHooks& connection, QObject* parent = nullptr);
  ~RoutingRulesVm() override;

  bool globalMode() const;
  RoutingRuleListModel* ruleList() { return &ruleList_; }
  int ruleCount() const { return ruleList_.rowCount(); }
  QVariantList builtIn() const;
  RuleEditorVm* editor() const { return editor_.get(); }
  ConfirmDialogVm* confirm() { return &confirm_; }
  bool damagedNotice() const { return damagedNotice_; }
  bool dark() const { return dark_; }
  void setDark(bool dark);

  // After the first frame.
  Q_INVOKABLE void open();
  Q_INVOKABLE void setGlobal(bool on);
  Q_INVOKABLE void addRule();
  Q_INVOKABLE void editRule(const QString& id);
  Q_INVOKABLE void toggleRule(const QString& id);
  // Asks first, titled and confirmed with `label` (the page's "Delete"), with the rule's name,
  // or its target when it has none, as the message; removes the rule once confirmed.
  Q_INVOKABLE void deleteRule(const QString& id, const QString& label);
  Q_INVOKABLE void dismissNotice();

 signals:
  void modeChanged();
  void rulesChanged();
  void noticeChanged();
  void editorChanged();
  void darkChanged();
  // A change could not be saved and was undone; the shell shows the generic error toast.
  void failed();

 private:
  void openEditor(std::optional<RoutingRule> existing);
  void run(async::Task<void> task);
  async::Task<void> askDelete(std::string id, QString message, QString label);

  RoutingRulesController& rules_;
  std::unique_ptr<RoutingPageController> page_;
  RoutingRuleListModel ruleList_;
  async::Subscription rulesWatch_;
  async::Subscription modeWatch_;
  std::unique_ptr<RuleEditorVm> editor_;
  ConfirmDialogVm confirm_;
  bool damagedNotice_ = false;
  bool dark_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvix::screens

Q_DECLARE_METATYPE(korvix::screens::RoutingRule)
